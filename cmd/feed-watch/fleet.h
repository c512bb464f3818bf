// Fleet: the watchers running, one thread per feed, brought to a list of
// feeds at start-up and again at each reload.
//
// Apply() compares by name and address: a feed in both the running set and
// the new list keeps its watcher, connection and counters; a feed only in
// the list starts with fresh counters; a running feed not in the list (or
// now with another address) is stopped and joined, and its series leave
// the page, since the FeedSet it publishes to then lists the new set, in
// the list's order. Stopping waits for a connection attempt in progress,
// at most the connect time-out.
//
// One thread (the main one) uses a Fleet; the FeedSet and the log must
// outlive it. The destructor stops every watcher.
#ifndef FEEDPROBE_CMD_FEED_WATCH_FLEET_H_
#define FEEDPROBE_CMD_FEED_WATCH_FLEET_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "cmd/feed-watch/feeds.h"
#include "cmd/feed-watch/metrics.h"
#include "cmd/feed-watch/watcher.h"
#include "feedprobe/error.h"
#include "support/log/logger.h"
#include "support/sync/stop_event.h"
#include "support/sync/thread.h"

namespace feed_watch {

class Fleet {
 public:
  // base: the options of every watcher but the address; each watcher's
  // jitter seed is base.seed plus a count of the watchers started.
  Fleet(WatchOptions base, const feedprobe::log::Logger* log,
        FeedSet* published)
      : base_(std::move(base)), log_(log), published_(published) {}
  ~Fleet() { Stop(); }
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  // Brings the running set to feeds (names all different). Fails only when
  // a thread cannot be started; the feeds started until then keep running.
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
  void Publish();

  const WatchOptions base_;
  const feedprobe::log::Logger* const log_;
  FeedSet* const published_;
  uint64_t started_ = 0;
  std::vector<std::unique_ptr<Running>> running_;
};

}  // namespace feed_watch

#endif  // FEEDPROBE_CMD_FEED_WATCH_FLEET_H_
