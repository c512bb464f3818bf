// Backoff: the waits between a feed's reconnection attempts, exponential
// with a cap and with jitter.
//
// The k-th wait after a Reset() (k from 0) is drawn uniformly from
// [base/2, base], where base = min(min_wait * 2^k, max_wait): with the
// defaults of feed-watch (1 s, 60 s) about 1 s, 2 s, 4 s and so on up to a
// minute. Jitter keeps feeds that failed together from retrying in step; the
// lower half bound keeps every wait at least min_wait/2 long, so a feed that
// fails at once can never make its watcher spin.
//
// A Backoff belongs to one thread at a time.
#ifndef FEEDPROBE_CMD_FEED_WATCH_BACKOFF_H_
#define FEEDPROBE_CMD_FEED_WATCH_BACKOFF_H_

#include <chrono>
#include <cstdint>
#include <random>

namespace feed_watch {

class Backoff {
 public:
  // 0 < min_wait <= max_wait; seed drives the jitter.
  Backoff(std::chrono::nanoseconds min_wait, std::chrono::nanoseconds max_wait,
          uint64_t seed);

  // The next wait; each call doubles the base until it reaches max_wait.
  std::chrono::nanoseconds Next();
  // Back to the first wait, after a connection that worked.
  void Reset() { base_ = min_; }

 private:
  const std::chrono::nanoseconds min_;
  const std::chrono::nanoseconds max_;
  std::chrono::nanoseconds base_;
  std::mt19937_64 rng_;
};

}  // namespace feed_watch

#endif  // FEEDPROBE_CMD_FEED_WATCH_BACKOFF_H_
