// Backoff: the waits between reconnection attempts, exponential with a cap
// and with jitter.
//
// The k-th wait after a Reset() (k from 0) is drawn uniformly from
// [base/2, base], where base = min(min_wait * 2^k, max_wait): with 1 s and
// 60 s about 1 s, 2 s, 4 s and so on up to a minute. Jitter keeps clients
// that failed together from retrying in step; the lower half bound keeps
// every wait at least min_wait/2 long, so a feed that fails at once can
// never make its client spin.
//
// A Backoff is a plain value that belongs to one thread at a time; it
// allocates nothing and cannot fail.
#ifndef FEEDPROBE_SRC_NET_BACKOFF_H_
#define FEEDPROBE_SRC_NET_BACKOFF_H_

#include <chrono>
#include <cstdint>
#include <random>

namespace feedprobe::net {

/// Capped, jittered exponential backoff; see the file comment.
class Backoff {
 public:
  /// 0 < min_wait <= max_wait; seed drives the jitter. A min_wait of zero
  /// or less is taken as 1 ms (from zero the base could never grow, and the
  /// client would retry without pause for ever), and a max_wait below the
  /// min_wait so taken as that min_wait.
  Backoff(std::chrono::nanoseconds min_wait, std::chrono::nanoseconds max_wait,
          uint64_t seed);

  /// The next wait; each call doubles the base until it reaches max_wait.
  std::chrono::nanoseconds Next();
  /// Back to the first wait, after a connection that worked.
  void Reset() { base_ = min_; }

 private:
  std::chrono::nanoseconds min_;
  std::chrono::nanoseconds max_;
  std::chrono::nanoseconds base_;
  std::mt19937_64 rng_;
};

}  // namespace feedprobe::net

#endif  // FEEDPROBE_SRC_NET_BACKOFF_H_
