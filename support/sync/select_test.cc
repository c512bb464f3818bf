/*
 * Checks a Selector's choice among ready sources, its wake-up from another thread and its
 * detaching on destruction. Queues and a Context serve as sources, and the numbers expected from
 * Wait() and Poll() are positions in the constructor's list.
 */
#include "support/sync/select.h"

#include <array>
#include <thread>

#include <gtest/gtest.h>

#include "feedprobe/sync/queue.h"
#include "support/sync/context.h"

namespace feedprobe::sync {
namespace {

TEST(SelectorTest, ChoosesAmongReadySourcesWithEqualChance) {
  Queue<int> a(1), b(1), idle(1);
  Context ctx;
  ctx.Cancel();
  ASSERT_TRUE(a.TrySend(1));
  ASSERT_TRUE(b.TrySend(2));
  Selector sel({&a, &idle, &b, &ctx}, /*seed=*/42);
  std::array<int, 4> picks{};
  constexpr int kTurns = 3000;
  // Nothing is received here, so a, b and ctx stay ready for every turn.
  for (int i = 0; i < kTurns; ++i) ++picks[sel.Wait()];
  EXPECT_EQ(picks[1], 0) << "an empty queue is never chosen";
  for (size_t i : {0, 2, 3}) {
    SCOPED_TRACE(i);
    // Three ready sources share 3000 turns, about 1000 each, and 851 to 1149 pass. The standard
    // deviation is about 26, so an even choice stays well inside.
    EXPECT_GT(picks[i], kTurns / 3 - 150);
    EXPECT_LT(picks[i], kTurns / 3 + 150);
  }
}

TEST(SelectorTest, WaitsUntilAnotherThreadMakesASourceReady) {
  Queue<int> msgs(4);
  Queue<int> errs(4);
  Selector sel({&msgs, &errs});
  std::thread sender([&] {
    for (int i = 0; i < 1000; ++i) msgs.Send(i);
    errs.Send(-1);
  });
  int next = 0;
  for (;;) {
    size_t i = sel.Wait();
    if (i == 1) {
      EXPECT_EQ(errs.Receive(), -1);
      break;
    }
    EXPECT_EQ(msgs.Receive(), next++);
  }
  // The error is sent after the last message, so the sender has no send left to block on.
  sender.join();
  // The error may overtake queued messages; those still queued come next.
  while (auto v = msgs.TryReceive()) EXPECT_EQ(*v, next++);
  EXPECT_EQ(next, 1000);
}

TEST(SelectorTest, CancelWakesTheWait) {
  Queue<int> q(1);
  Context ctx;
  Selector sel({&q, &ctx});
  std::thread canceller([&] { ctx.Cancel(); });
  // Holds whether Cancel() runs before or during the wait, because the done state stays set.
  EXPECT_EQ(sel.Wait(), 1u);
  canceller.join();
  ctx.Cancel();  // cancelling again changes nothing
  EXPECT_TRUE(ctx.Done());
}

TEST(SelectorTest, SendAfterSelectorIsGoneIsSafe) {
  Queue<int> q(2);
  {
    Selector sel({&q});
    q.Send(1);
    EXPECT_EQ(sel.Wait(), 0u);
  }
  q.Send(2);  // no notifier to touch any more
  EXPECT_EQ(q.size(), 2u);
}

}  // namespace
}  // namespace feedprobe::sync

namespace feedprobe::sync {
namespace {

TEST(SelectorTest, PollNeverWaits) {
  Queue<int> q(1);
  Context ctx;
  Selector sel({&q, &ctx});
  EXPECT_EQ(sel.Poll(), Selector::kNone);
  q.Send(1);
  EXPECT_EQ(sel.Poll(), 0u);
  (void)q.Receive();
  ctx.Cancel();
  EXPECT_EQ(sel.Poll(), 1u);
}

}  // namespace
}  // namespace feedprobe::sync
