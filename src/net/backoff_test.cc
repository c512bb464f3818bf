#include "feedprobe/net/backoff.h"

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
  Backoff huge(nanoseconds(1), cap, 7);
  nanoseconds last{};
  for (int i = 0; i < 200; ++i) last = huge.Next();
  EXPECT_GE(last, cap / 2);
  EXPECT_LE(last, cap);
}

}  // namespace
}  // namespace feedprobe::net
