/*
 * Checks that a StopEvent wait reports false at its deadline and true once stopped, whether the
 * stop comes during the wait or before it.
 */
#include "feedprobe/sync/stop_event.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/testing/thread.h"

namespace feedprobe::sync {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(StopEventTest, WaitEndsAtTheDeadlineOrAtTheStop) {
  StopEvent stop;
  const auto before = steady_clock::now();
  EXPECT_FALSE(stop.WaitFor(milliseconds(30)));
  EXPECT_GE(steady_clock::now() - before, milliseconds(30));
  EXPECT_FALSE(stop.stopped());

  Thread stopper = feedprobe::testing::StartThread([&] {
    std::this_thread::sleep_for(milliseconds(20));
    stop.Stop();
  });
  // The hour is far beyond the helper's 20 ms, so the wait is ended by the stop and not by the
  // deadline.
  EXPECT_TRUE(stop.WaitUntil(steady_clock::now() + std::chrono::hours(1)));
  stopper.Join();
  EXPECT_TRUE(stop.stopped());
}

TEST(StopEventTest, StaysSetOnceStopped) {
  StopEvent stop;
  stop.Stop();
  stop.Stop();  // again: nothing changes
  EXPECT_TRUE(stop.stopped());
  EXPECT_TRUE(stop.Ready());
  // A deadline already passed does not matter once it is set.
  EXPECT_TRUE(stop.WaitUntil(steady_clock::now() - milliseconds(1)));
}

}  // namespace
}  // namespace feedprobe::sync
