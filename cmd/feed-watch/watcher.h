// Watcher: one feed's FeedMetrics and log lines, kept from the events of
// the fleet's vrs::FeedSet, which connects, reads, cuts and decodes every
// feed (with feed-probe's keep-alive, line cap and decoding budget) and
// reconnects after a failed dial or an ended connection with backoff, the
// backoff starting over after a connection that delivered a message.
//
// Handle() takes the feed's events in their order, on the fleet's one
// consumer thread: each change between up and down is logged once (a
// connection made, a connection ended, the first failed dial of a run of
// them). Bytes count as they are read, before any line ends. A line counts
// once its fate is known: a message when it decoded and carried an
// "acList" array (FeedEvent::carries_aclist), else one of the reasons to
// pass it over; a line over the line cap as soon as its bytes pass the cap
// (the set says so then), not when its newline comes (which may be never);
// a line that was decoded, well or not, adds its decode time to the
// histogram. With a FleetSky, the metrics join it and every message
// updates it; a message after the feed went stale logs its coming back.
//
// The logger and the sky must outlive the Watcher.
#ifndef FEEDPROBE_CMD_FEED_WATCH_WATCHER_H_
#define FEEDPROBE_CMD_FEED_WATCH_WATCHER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "cmd/feed-watch/fleet_sky.h"
#include "cmd/feed-watch/metrics.h"
#include "feedprobe/vrs/feed_set.h"
#include "support/limits/limits.h"
#include "support/log/logger.h"

namespace feed_watch {

// How every feed is watched; the fleet adds the address and the seed.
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

// The options of one feed of the set, as options say.
feedprobe::vrs::FeedOptions FeedOptionsOf(const WatchOptions& options);

class Watcher {
 public:
  // Joins the metrics to sky (when not null): once a feed, before its
  // first event and before it is published.
  Watcher(std::shared_ptr<FeedMetrics> metrics, FleetSky* sky,
          const feedprobe::log::Logger* log);
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // The feed's next event (a message is taken from it).
  void Handle(feedprobe::vrs::FeedEvent* e);

 private:
  void Log(const std::string& what) const;

  // Shared: an event may be handled while a reload drops the feed.
  const std::shared_ptr<FeedMetrics> metrics_;
  const feedprobe::log::Logger* const log_;
  bool connected_ = false;  // since its kConnected
  bool down_ = false;       // known to be down, and that was logged
};

}  // namespace feed_watch

#endif  // FEEDPROBE_CMD_FEED_WATCH_WATCHER_H_
