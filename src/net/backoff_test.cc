/*
 * Checks the range of the waits rather than exact values, since each is a random draw: a wait must
 * lie between half its base and the base. Fixed seeds drive the draws, and long runs of Next bring
 * the base to its cap before the last wait is checked.
 */
#include "src/net/backoff.h"

#include <chrono>
#include <cstdint>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace feedprobe::net {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(BackoffTest, DoublesToTheCapWithinHalfOfEachBase) {
  for (uint64_t seed : {1, 2, 3, 1000}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Backoff b(seconds(1), seconds(60), seed);
    // 16 is not above half the cap, 30, so it doubles to 32; 32 is above it, so the next base is
    // 60 itself, not 64.
    const int64_t bases[] = {1, 2, 4, 8, 16, 32, 60, 60, 60};
    for (int round = 0; round < 2; ++round) {
      for (int64_t base : bases) {
        const nanoseconds wait = b.Next();
        EXPECT_GE(wait, seconds(base) / 2) << "base " << base;
        EXPECT_LE(wait, seconds(base)) << "base " << base;
      }
      b.Reset();  // and the schedule starts over
    }
  }
}

TEST(BackoffTest, JitterSpreadsFeedsThatFailTogether) {
  std::set<int64_t> firsts;
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    firsts.insert(Backoff(seconds(1), seconds(60), seed).Next().count());
  }
  // The first waits spread over half a second counted in nanoseconds, so repeats are unlikely; the
  // bound still allows a few.
  EXPECT_GT(firsts.size(), 15u);
}

TEST(BackoffTest, EqualBoundsAndHugeCapsStayInRange) {
  Backoff fixed(milliseconds(50), milliseconds(50), 7);
  for (int i = 0; i < 10; ++i) {
    const nanoseconds wait = fixed.Next();
    EXPECT_GE(wait, milliseconds(25));
    EXPECT_LE(wait, milliseconds(50));
  }
  // Doubling never overflows past the cap.
  const nanoseconds cap = hours(24 * 365 * 200);
  // The cap is about 6.3e18 ns. The base climbs to 2^62, about 4.6e18, which is past half the cap,
  // so it moves to the cap; one more doubling would not fit in 64 bits.
  Backoff huge(nanoseconds(1), cap, 7);
  nanoseconds last{};
  for (int i = 0; i < 200; ++i) last = huge.Next();
  EXPECT_GE(last, cap / 2);
  EXPECT_LE(last, cap);
}

TEST(BackoffTest, BoundsOutsideTheContractStillBackOff) {
  // From a zero base doubling gets nowhere: the client would retry without
  // pause for ever. Such bounds start at 1 ms instead, and a cap below that
  // is raised to it.
  const struct {
    nanoseconds min, max;
    nanoseconds first_max, last_min;
  } cases[] = {
      {nanoseconds(0), seconds(60), milliseconds(1), seconds(30)},
      {nanoseconds(0), nanoseconds(0), milliseconds(1), milliseconds(1) / 2},
      {-seconds(1), -seconds(1), milliseconds(1), milliseconds(1) / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("min " + std::to_string(c.min.count()) + " ns, max " +
                 std::to_string(c.max.count()) + " ns");
    Backoff b(c.min, c.max, 7);
    const nanoseconds first = b.Next();
    EXPECT_GE(first, milliseconds(1) / 2);
    EXPECT_LE(first, c.first_max);
    nanoseconds last{};
    for (int i = 0; i < 40; ++i) last = b.Next();
    // From 1 ms the base passes 30 s at 2^15 ms and is 60 s from the 17th wait on, well within
    // these calls; half of that is the least wait.
    EXPECT_GE(last, c.last_min);
    b.Reset();
    // Reset returns to the corrected 1 ms, not to the bound passed in.
    EXPECT_GE(b.Next(), milliseconds(1) / 2);
  }
}

}  // namespace
}  // namespace feedprobe::net
