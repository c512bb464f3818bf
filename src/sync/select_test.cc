#include "feedprobe/sync/select.h"

#include <array>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "feedprobe/sync/queue.h"
#include "feedprobe/sync/stop_event.h"
#include "support/testing/thread.h"

namespace feedprobe::sync {
namespace {

TEST(SelectorTest, ChoosesAmongReadySourcesWithEqualChance) {
  Queue<int> a(1), b(1), idle(1);
  StopEvent stop;
  stop.Stop();
  ASSERT_TRUE(a.TrySend(1));
  ASSERT_TRUE(b.TrySend(2));
  Selector sel({&a, &idle, &b, &stop}, /*seed=*/42);
  std::array<int, 4> picks{};
  constexpr int kTurns = 3000;
  for (int i = 0; i < kTurns; ++i) ++picks[sel.Wait()];
  EXPECT_EQ(picks[1], 0) << "an empty queue is never chosen";
  for (size_t i : {0, 2, 3}) {
    SCOPED_TRACE(i);
    EXPECT_GT(picks[i], kTurns / 3 - 150);
    EXPECT_LT(picks[i], kTurns / 3 + 150);
  }
}

TEST(SelectorTest, WaitsUntilAnotherThreadMakesASourceReady) {
  Queue<int> msgs(4);
  Queue<int> errs(4);
  Selector sel({&msgs, &errs});
  Thread sender = feedprobe::testing::StartThread([&] {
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
  sender.Join();
  // The error may overtake queued messages; those still queued come next.
  while (auto v = msgs.TryReceive()) EXPECT_EQ(*v, next++);
  EXPECT_EQ(next, 1000);
}

TEST(SelectorTest, StopWakesTheWait) {
  Queue<int> q(1);
  StopEvent stop;
  Selector sel({&q, &stop});
  Thread stopper = feedprobe::testing::StartThread([&] { stop.Stop(); });
  EXPECT_EQ(sel.Wait(), 1u);
  stopper.Join();
  stop.Stop();  // stopping again changes nothing
  EXPECT_TRUE(stop.stopped());
}

// A sender wakes the receiver after it let go of the queue's lock; a
// Selector that goes away meanwhile must wait for that wake-up to be done
// (AddressSanitizer reports it otherwise).
TEST(SelectorTest, SelectorMayGoWhileASenderIsWakingIt) {
  Queue<int> q(4);
  std::atomic<bool> done{false};
  Thread sender = feedprobe::testing::StartThread([&] {
    while (!done.load()) (void)q.TrySend(1);
  });
  for (int i = 0; i < 2000; ++i) {
    auto sel =
        std::make_unique<Selector>(std::initializer_list<Selectable*>{&q});
    while (q.TryReceive()) {
    }
    (void)sel->Poll();
  }
  done.store(true);
  sender.Join();
}

TEST(SelectorTest, SendAfterSelectorIsGoneIsSafe) {
  Queue<int> q(2);
  {
    Selector sel({&q});
    q.Send(1);
    EXPECT_EQ(sel.Wait(), 0u);
  }
  q.Send(2);  // no watcher to touch any more
  EXPECT_EQ(q.size(), 2u);
}

}  // namespace
}  // namespace feedprobe::sync

namespace feedprobe::sync {
namespace {

// Sources known only at run time; removing one leaves the others' indices
// and stops its offers, even when it is ready, and wake-ups still come.
TEST(SelectorTest, RunTimeListAndRemoveKeepIndices) {
  std::vector<std::unique_ptr<Queue<int>>> queues;
  std::vector<Selectable*> sources;
  for (int i = 0; i < 4; ++i) {
    queues.push_back(std::make_unique<Queue<int>>(2));
    sources.push_back(queues.back().get());
  }
  Selector sel(sources, /*seed=*/7);
  sources.clear();  // the Selector keeps its own copy
  ASSERT_TRUE(queues[1]->TrySend(1));
  ASSERT_TRUE(queues[2]->TrySend(2));
  EXPECT_TRUE(sel.Remove(1));
  EXPECT_FALSE(sel.watching(1));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(sel.Poll(), 2u);
  EXPECT_EQ(queues[2]->Receive(), 2);
  // A removed source is no longer touched: it may go, and be watched again.
  {
    Selector other({queues[1].get()});
    EXPECT_TRUE(other.watching(0));
    EXPECT_EQ(other.Wait(), 0u);
  }
  queues[1].reset();
  Thread sender = feedprobe::testing::StartThread([&] { queues[3]->Send(3); });
  EXPECT_EQ(sel.Wait(), 3u);
  sender.Join();
}

TEST(SelectorTest, PollNeverWaits) {
  Queue<int> q(1);
  StopEvent stop;
  Selector sel({&q, &stop});
  EXPECT_EQ(sel.Poll(), Selector::kNone);
  q.Send(1);
  EXPECT_EQ(sel.Poll(), 0u);
  (void)q.Receive();
  stop.Stop();
  EXPECT_EQ(sel.Poll(), 1u);
}

}  // namespace
}  // namespace feedprobe::sync
