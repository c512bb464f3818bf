// Watcher: keeps one feed connected and its FeedMetrics up to date.
//
// Run() is the whole life of the feed's thread: dial (feed-probe's dialer,
// with its keep-alive), read the feed until end of stream or a read error,
// cutting and decoding lines under feed-probe's rules and bounds (the line
// cap, the decoding budget), count everything into the metrics, and after a
// failed dial or an ended connection wait for the next Backoff wait before
// dialling again. The backoff starts over after a connection that delivered
// a message. Each change between up and down is logged once: a connection
// made, a connection ended, the first failed dial of a run of them.
//
// Bytes count as they are read, before any line ends. A line counts once
// its fate is known: a message when it decoded and carried an "acList"
// array (see CarriesAcList), else one of the reasons to pass it over; a
// line over the line cap as soon as its bytes pass the cap, not when its
// newline comes (which may be never). With a FleetSky in the options, the
// metrics join it and every message updates it; a message after the feed
// went stale logs its coming back.
//
// Stop(): from any thread, once the StopEvent is set, ends the current
// connection so that Run() returns promptly (a dial in progress still takes
// up to its time-out). The Watcher must outlive Run(); the metrics, the
// stop event and the logger must outlive the Watcher.
#ifndef FEEDPROBE_CMD_FEED_WATCH_WATCHER_H_
#define FEEDPROBE_CMD_FEED_WATCH_WATCHER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "cmd/feed-watch/fleet_sky.h"
#include "cmd/feed-watch/metrics.h"
#include "feedprobe/sync/mutex.h"
#include "feedprobe/sync/thread_annotations.h"
#include "support/limits/limits.h"
#include "support/log/logger.h"
#include "support/net/conn.h"
#include "support/sync/stop_event.h"

namespace feed_watch {

struct WatchOptions {
  std::string addr;  // HOST:PORT
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds(10);
  std::chrono::nanoseconds backoff_min = std::chrono::seconds(1);
  std::chrono::nanoseconds backoff_max = std::chrono::seconds(60);
  uint64_t seed = 1;  // of the backoff's jitter
  // Memory bounds of one line and one message, feed-probe's.
  size_t max_line_bytes = feedprobe::limits::kMaxLineBytes;
  size_t max_decoded_bytes = feedprobe::limits::kMessageBudget;
  // The fleet's sky, which must outlive the watcher; null for none.
  FleetSky* sky = nullptr;
};

class Watcher {
 public:
  Watcher(FeedMetrics* metrics, WatchOptions options,
          feedprobe::sync::StopEvent* stop, const feedprobe::log::Logger* log);
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Until the stop event is set.
  void Run() FP_EXCLUDES(mu_);
  // Ends the current connection; call after setting the stop event.
  void Stop() FP_EXCLUDES(mu_);

 private:
  // Reads conn until it ends; whether it delivered a message, and how it
  // ended.
  bool Read(feedprobe::net::Conn* conn, feedprobe::Error* err);
  void Log(const std::string& what) const;

  FeedMetrics* const metrics_;
  const WatchOptions options_;
  feedprobe::sync::StopEvent* const stop_;
  const feedprobe::log::Logger* const log_;

  feedprobe::sync::Mutex mu_;
  // The connection being read, shared so that Stop() may close it while
  // Run() reads it.
  std::shared_ptr<feedprobe::net::Conn> conn_ FP_GUARDED_BY(mu_);
};

}  // namespace feed_watch

#endif  // FEEDPROBE_CMD_FEED_WATCH_WATCHER_H_
