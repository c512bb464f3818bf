// Fleet: the watchers running, one thread per feed, brought to a list of
// feeds at start-up and again at each reload.
//
// Apply() compares by name and address: a feed in both the running set and
// the new list keeps its watcher, connection and counters; a feed only in
// the list starts with fresh counters; a running feed not in the list (or
// now with another address) is stopped and joined first, so that its
// descriptor is free for the feeds that start. The FeedSet it publishes to
// changes once per Apply(), from the old set to the new one in the list's
// order: a reader sees one or the other, never a mixture. Stopping waits for
// a connection attempt in progress, at most the connect time-out.
//
// A feed that cannot run is still published, down, with the reason as its
// last error (and counted as a failed connection attempt): when the
// descriptor budget (FleetLimits::max_running, the feeds that may hold a
// connection at once) is spent, or when its thread cannot be started. Such a
// feed is tried again at the next Apply(). So /healthz and the page never
// leave out a feed that was asked for.
//
// Each Apply() but the first logs one line per feed added, removed or
// changed (same name, another address), and one per feed that cannot run.
//
// One thread (the main one) uses a Fleet; the FeedSet and the log must
// outlive it. The destructor stops every watcher.
#ifndef FEEDPROBE_CMD_FEED_WATCH_FLEET_H_
#define FEEDPROBE_CMD_FEED_WATCH_FLEET_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "cmd/feed-watch/feeds.h"
#include "cmd/feed-watch/metrics.h"
#include "cmd/feed-watch/watcher.h"
#include "feedprobe/error.h"
#include "support/log/logger.h"
#include "support/sync/stop_event.h"
#include "support/sync/thread.h"

namespace feed_watch {

// What a Fleet may take; see the file comment.
struct FleetLimits {
  // Starts a feed's thread; feedprobe::sync::Thread::Start unless a test
  // makes it fail.
  using StartThread = std::function<feedprobe::Result<feedprobe::sync::Thread>(
      std::function<void()> body)>;

  // Feeds that may run at once, each holding one descriptor; those past it
  // are down with "no file descriptor left".
  size_t max_running = std::numeric_limits<size_t>::max();
  StartThread start_thread;  // empty: Thread::Start
};

class Fleet {
 public:
  // base: the options of every watcher but the address; each watcher's
  // jitter seed is base.seed plus a count of the watchers started.
  Fleet(WatchOptions base, const feedprobe::log::Logger* log,
        FeedSet* published, FleetLimits limits = {});
  ~Fleet() { Stop(); }
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  // Brings the running set to feeds (names all different). Fails when some
  // feed of the list cannot run ("2 of 80 feeds not running: ..." with the
  // first reason); those feeds are published down all the same.
  feedprobe::Error Apply(const std::vector<FeedSpec>& feeds);

  // Stops and joins every watcher; the published set becomes empty.
  void Stop();

 private:
  struct Running {
    FeedSpec spec;
    std::shared_ptr<FeedMetrics> metrics;
    feedprobe::sync::StopEvent stop;
    std::unique_ptr<Watcher> watcher;
    feedprobe::sync::Thread thread;  // joined before the rest goes
  };
  // Sets their stop events, ends their connections, then joins them all.
  static void StopAll(std::vector<std::unique_ptr<Running>>* feeds);
  // Starts spec's watcher, or gives the reason it cannot run ("" when it
  // runs); *running counts the feeds with a thread.
  std::string Start(Running* f, size_t* running);
  void LogChanges(const std::vector<FeedSpec>& feeds) const;
  void Publish();

  const WatchOptions base_;
  const feedprobe::log::Logger* const log_;
  FeedSet* const published_;
  const FleetLimits limits_;
  uint64_t started_ = 0;
  bool applied_ = false;
  std::vector<std::unique_ptr<Running>> running_;
};

}  // namespace feed_watch

#endif  // FEEDPROBE_CMD_FEED_WATCH_FLEET_H_
