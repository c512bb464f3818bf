/*
 * Draws each wait from the current base before doubling it, so the first wait comes from min_
 * itself.
 */
#include "src/net/backoff.h"

#include <algorithm>

namespace feedprobe::net {

Backoff::Backoff(std::chrono::nanoseconds min_wait,
                 std::chrono::nanoseconds max_wait, uint64_t seed)
    : min_(min_wait > std::chrono::nanoseconds(0)
               ? min_wait
               : std::chrono::milliseconds(1)),
      max_(std::max(max_wait, min_)),
      base_(min_),
      rng_(seed) {}

std::chrono::nanoseconds Backoff::Next() {
  const int64_t base = base_.count();
  // Halving rounds down, so the lower bound rounds up: base 5 gives 3 to 5, and base 1 gives
  // exactly 1.
  std::uniform_int_distribution<int64_t> jitter(base - base / 2, base);
  const std::chrono::nanoseconds wait(jitter(rng_));
  // Doubling stops at the cap, also where doubling would overflow.
  base_ = base_ > max_ / 2 ? max_ : std::min(max_, base_ * 2);
  return wait;
}

}  // namespace feedprobe::net
