// Fleet: every feed on one vrs::FeedSet (one event loop, a small decode
// pool, no thread per feed), and one consumer thread that hands each
// feed's events to its Watcher; brought to a list of feeds at start-up and
// again at each reload.
//
// Apply() compares by name and address: a feed in both the running set and
// the new list keeps its place in the set, its connection and counters; a
// feed only in the list is added with fresh counters; a running feed not in
// the list (or now with another address) is removed first (its connection
// or dial ends at once, and nothing more of it is counted). The list it
// publishes changes once per Apply(), from the old list to the new one in
// the list's order: a reader sees one or the other, never a mixture.
//
// A feed that cannot run is still published, down, with the reason as its
// last error (and counted as a failed connection attempt): when the
// descriptor budget (FleetLimits::max_running, the feeds that may hold a
// connection at once) is spent, or when the set refuses it. Such a feed is
// tried again at the next Apply(). So /healthz and the page never leave
// out a feed that was asked for.
//
// Each Apply() but the first logs one line per feed added, removed or
// changed (same name, another address), and one per feed that cannot run.
//
// One thread (the main one) uses a Fleet; the published list and the log
// must outlive it. Stop() and the destructor close the set, which ends
// every connection and dial at once, and join the consumer.
#ifndef FEEDPROBE_CMD_FEED_WATCH_FLEET_H_
#define FEEDPROBE_CMD_FEED_WATCH_FLEET_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "cmd/feed-watch/feeds.h"
#include "cmd/feed-watch/metrics.h"
#include "cmd/feed-watch/watcher.h"
#include "feedprobe/error.h"
#include "feedprobe/sync/mutex.h"
#include "feedprobe/sync/thread.h"
#include "feedprobe/sync/thread_annotations.h"
#include "feedprobe/vrs/feed_set.h"
#include "support/log/logger.h"

namespace feed_watch {

// What a Fleet may take; see the file comment.
struct FleetLimits {
  // Feeds that may run at once, each holding one descriptor; those past it
  // are down with "no file descriptor left".
  size_t max_running = std::numeric_limits<size_t>::max();
  // The set's decode threads.
  size_t decode_threads = 2;
};

class Fleet {
 public:
  // base: the options of every feed but the address; each feed's jitter
  // seed is base.seed plus a count of the feeds started.
  Fleet(WatchOptions base, const feedprobe::log::Logger* log,
        FeedSet* published, FleetLimits limits = {});
  ~Fleet() { Stop(); }
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  // Brings the running set to feeds (names all different). Fails when some
  // feed of the list cannot run ("2 of 80 feeds not running: ..." with the
  // first reason); those feeds are published down all the same.
  feedprobe::Error Apply(const std::vector<FeedSpec>& feeds);

  // The feeds' messages and lines passed over that the set's queue
  // refused so far, each feed's beyond its share; any thread, until Stop().
  uint64_t refused() const { return set_ != nullptr ? set_->refused() : 0; }

  // Closes the set and joins the consumer; the published list becomes
  // empty. Apply() afterwards runs no feed.
  void Stop();

 private:
  struct Running {
    FeedSpec spec;
    std::shared_ptr<FeedMetrics> metrics;
    uint64_t id = 0;  // in the set; 0 while not running
  };
  // The set's events, to their feeds' watchers, until it is closed.
  void Consume() FP_EXCLUDES(mu_);
  // Adds spec's feed to the set, or gives the reason it cannot run (""
  // when it runs); *running counts the feeds in the set.
  std::string Start(Running* f, size_t* running) FP_EXCLUDES(mu_);
  void Remove(const Running& f) FP_EXCLUDES(mu_);
  void LogChanges(const std::vector<FeedSpec>& feeds) const;
  void Publish();

  const WatchOptions base_;
  const feedprobe::log::Logger* const log_;
  FeedSet* const published_;
  const FleetLimits limits_;
  uint64_t started_ = 0;
  bool applied_ = false;
  std::vector<std::unique_ptr<Running>> running_;

  // The set (null, with why, when it could not start) and its consumer.
  std::unique_ptr<feedprobe::vrs::FeedSet> set_;
  std::string no_set_;
  feedprobe::sync::Mutex mu_;
  // The feeds of the set by their number, for the consumer.
  std::unordered_map<uint64_t, std::shared_ptr<Watcher>> watchers_
      FP_GUARDED_BY(mu_);
  feedprobe::sync::Thread consumer_;
};

}  // namespace feed_watch

#endif  // FEEDPROBE_CMD_FEED_WATCH_FLEET_H_
