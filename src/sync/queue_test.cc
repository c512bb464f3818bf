/*
 * Exercises Queue as a bounded, ordered channel with two limits, a count of elements and an
 * optional budget of summed costs, plus closing and timed receives. Values are mostly consecutive
 * integers, so one running counter on the receiving side exposes a lost, repeated or reordered
 * element. Move-only elements show by a null or non-null pointer who owns a value after a call.
 * Cases that block put the other side in a Thread that captures the queue by reference, and join
 * it before the queue goes away.
 */
#include "feedprobe/sync/queue.h"

#include <chrono>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/thread.h"

namespace feedprobe::sync {
namespace {

TEST(QueueTest, KeepsOrderAcrossWrapAround) {
  Queue<int> q(3);
  int next_in = 0;
  int next_out = 0;
  // Each round leaves one element behind, so the start moves two places on in a ring of three:
  // round 0 takes 0 and 1 and leaves 2, round 1 adds 3 and 4. After five rounds 11 were sent and
  // 10 received.
  for (int round = 0; round < 5; ++round) {
    while (q.TrySend(next_in)) ++next_in;
    EXPECT_EQ(q.size(), 3u);
    EXPECT_EQ(q.Receive(), next_out++);
    EXPECT_EQ(q.Receive(), next_out++);
  }
  while (auto v = q.TryReceive()) EXPECT_EQ(*v, next_out++);
  EXPECT_EQ(next_out, next_in);
}

// The ring grows while elements wrap around it: with the oldest element
// in the middle of the ring, every element keeps its place in line and its
// cost, and the byte count stays right, up to the capacity and no further.
TEST(QueueTest, GrowingRingKeepsOrderCostsAndCapacity) {
  constexpr size_t kCapacity = 5 * Queue<int>::kFirstSlots + 3;
  Queue<std::unique_ptr<int>> q(kCapacity);
  int next_in = 0;
  int next_out = 0;
  // The value doubles as the cost, so a cost that parts from its element while the ring grows
  // shows up in receive().
  const auto send = [&](int n) {
    for (int i = 0; i < n; ++i, ++next_in) {
      ASSERT_TRUE(q.TrySend(std::make_unique<int>(next_in),
                            static_cast<size_t>(next_in)));
    }
  };
  const auto receive = [&](int n) {
    for (int i = 0; i < n; ++i, ++next_out) {
      size_t cost = 0;
      std::unique_ptr<int> v = q.Receive(&cost);
      ASSERT_NE(v, nullptr);
      ASSERT_EQ(*v, next_out);
      ASSERT_EQ(cost, static_cast<size_t>(next_out));
    }
  };
  send(Queue<int>::kFirstSlots - 2);
  // Leaves two elements queued, which is why the next send of kCapacity - 2 fills the queue
  // exactly.
  receive(Queue<int>::kFirstSlots - 4);   // the head well into the ring
  send(static_cast<int>(kCapacity) - 2);  // full: grown three times
  EXPECT_EQ(q.size(), kCapacity);
  EXPECT_FALSE(q.TrySend(std::make_unique<int>(-1)));
  // Leaves seven; with the five sent next, the last receive takes twelve.
  receive(static_cast<int>(kCapacity) - 7);
  send(5);  // wraps around the grown ring
  receive(static_cast<int>(q.size()));
  EXPECT_EQ(next_out, next_in);
  EXPECT_FALSE(q.TryReceive().has_value());
}

TEST(QueueTest, TrySendDropsWhenFull) {
  Queue<int> q(1);
  EXPECT_TRUE(q.TrySend(2));
  EXPECT_FALSE(q.TrySend(15));
  EXPECT_EQ(q.Receive(), 2);
  EXPECT_FALSE(q.TryReceive().has_value());
}

TEST(QueueTest, MovesOwnership) {
  Queue<std::unique_ptr<int>> q(2);
  q.Send(std::make_unique<int>(7));
  std::unique_ptr<int> p = q.Receive();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 7);
}

TEST(QueueTest, SendWaitsWhileFullAndReceiveWaitsWhileEmpty) {
  Queue<int> q(2);
  constexpr int kCount = 10000;
  Thread producer = feedprobe::testing::StartThread([&] {
    for (int i = 0; i < kCount; ++i) q.Send(i);
  });
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(q.Receive(), i);
    EXPECT_LE(q.size(), 2u);
  }
  producer.Join();
}

// The budget is inclusive: 60 + 40 = 100 is admitted. With the 60 gone, 40 + 61 = 101 is refused
// and 40 + 60 fits. Once an oversized element is in, even a cost of 0 is refused, as 1000 is
// already past the budget.
TEST(QueueTest, ByteBudgetHoldsSendersBackButAlwaysAdmitsIntoEmptyQueue) {
  Queue<int> q(10, /*byte_budget=*/100);
  EXPECT_TRUE(q.TrySend(1, 60));
  EXPECT_TRUE(q.TrySend(2, 40));
  EXPECT_FALSE(q.TrySend(3, 1)) << "budget of 100 is used up";
  EXPECT_EQ(q.Receive(), 1);
  EXPECT_FALSE(q.TrySend(3, 61));
  EXPECT_TRUE(q.TrySend(3, 60));
  EXPECT_EQ(q.Receive(), 2);
  EXPECT_EQ(q.Receive(), 3);
  EXPECT_TRUE(q.TrySend(4, 1000)) << "an empty queue takes anything";
  EXPECT_FALSE(q.TrySend(5, 0));
}

TEST(QueueTest, BudgetedSendWakesWhenEnoughHasDrained) {
  Queue<int> q(10, 100);
  q.Send(1, 50);
  q.Send(2, 50);
  // Needs the whole budget: after one receive 50 + 100 is still too much, so the sender can go on
  // only once both are out. The third Receive() hangs if that wake-up is lost.
  Thread producer = feedprobe::testing::StartThread([&] { q.Send(3, 100); });
  EXPECT_EQ(q.Receive(), 1);
  EXPECT_EQ(q.Receive(), 2);
  EXPECT_EQ(q.Receive(), 3);
  producer.Join();
}

TEST(QueueTest, SendAllKeepsOrderAndWaitsForRoomAsSendWould) {
  Queue<int> q(3, /*byte_budget=*/100);
  constexpr int kCount = 2000;
  std::vector<int> values(kCount);
  std::vector<size_t> costs(kCount);
  for (int i = 0; i < kCount; ++i) {
    values[i] = i;
    // Every seventh element gets in only when the queue is empty. Three of the others cost 90
    // together, so for them the limit of three elements binds first.
    costs[i] = i % 7 == 0 ? 150 : 30;  // some over the budget on their own
  }
  Thread producer = feedprobe::testing::StartThread([&] {
    for (int at = 0; at < kCount; at += 50) {
      q.SendAll(std::span(values).subspan(at, 50),
                std::span<const size_t>(costs).subspan(at, 50));
    }
  });
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(q.Receive(), i);
    EXPECT_LE(q.size(), 3u);
  }
  producer.Join();
}

TEST(QueueTest, TrySendSomeTakesWhatFitsAndTryReceiveSomeTakesInOrder) {
  Queue<std::unique_ptr<int>> q(4, /*byte_budget=*/100);
  std::vector<std::unique_ptr<int>> in;
  for (int i = 0; i < 6; ++i) in.push_back(std::make_unique<int>(i));
  // The tens at the end would fit, 80 + 10 = 90, but taking them would overtake the third element.
  const std::vector<size_t> costs = {40, 40, 40, 10, 10, 10};
  // 40 + 40 fit; the third 40 would pass the budget, so nothing after it
  // is taken either.
  EXPECT_EQ(q.TrySendSome(std::span(in), costs), 2u);
  // A taken element is moved out of the caller's span; a refused one stays there intact.
  EXPECT_EQ(in[0], nullptr);
  ASSERT_NE(in[2], nullptr);
  EXPECT_EQ(*in[2], 2);
  std::vector<std::unique_ptr<int>> out;
  EXPECT_EQ(q.TryReceiveSome(&out, 1), 1u);
  // Asking for more than is queued returns what there is, without waiting, and adds it after the
  // element already in out.
  EXPECT_EQ(q.TryReceiveSome(&out, 10), 1u);
  EXPECT_EQ(q.TryReceiveSome(&out, 10), 0u);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(*out[0], 0);
  EXPECT_EQ(*out[1], 1);
}

// Close: what is queued still comes out in order, then every kind of
// receive learns that the queue is closed; every kind of send fails.
TEST(QueueTest, CloseDrainsThenTellsClosedAndSendsFail) {
  Queue<std::unique_ptr<int>> q(4);
  ASSERT_TRUE(q.Send(std::make_unique<int>(1)));
  ASSERT_TRUE(q.TrySend(std::make_unique<int>(2)));
  q.Close();
  q.Close();  // again: no change
  EXPECT_TRUE(q.closed());
  EXPECT_TRUE(q.Ready());
  EXPECT_FALSE(q.Send(std::make_unique<int>(3)));
  EXPECT_FALSE(q.TrySend(std::make_unique<int>(3)));
  std::vector<std::unique_ptr<int>> more;
  more.push_back(std::make_unique<int>(3));
  EXPECT_EQ(q.SendAll(std::span(more)), 0u);
  EXPECT_EQ(q.TrySendSome(std::span(more)), 0u);
  ASSERT_NE(more[0], nullptr) << "what was not taken stays the caller's";
  EXPECT_EQ(*q.Receive(), 1);
  std::unique_ptr<int> v;
  // The ten seconds are not meant to pass: a queued element, and below the closed state, both
  // answer at once.
  EXPECT_EQ(q.ReceiveFor(std::chrono::seconds(10), &v),
            ReceiveStatus::kReceived);
  EXPECT_EQ(*v, 2);
  v.reset();
  EXPECT_EQ(q.ReceiveFor(std::chrono::seconds(10), &v), ReceiveStatus::kClosed);
  EXPECT_EQ(v, nullptr);
  // Plain Receive() has no status to return, so a closed and drained queue gives an empty value:
  // null here, 0 for an int.
  EXPECT_EQ(q.Receive(), nullptr);
  EXPECT_FALSE(q.TryReceive().has_value());
  EXPECT_TRUE(q.Ready()) << "a drained closed queue stays ready";
}

// Close wakes whoever waits: a sender held by a full queue (SendAll keeping
// what it could send), and receivers waiting on an empty one.
TEST(QueueTest, CloseWakesBlockedSendersAndReceivers) {
  Queue<int> full(2);
  std::vector<int> values = {1, 2, 3, 4};
  size_t sent = 0;
  Thread sender = feedprobe::testing::StartThread(
      [&] { sent = full.SendAll(std::span(values)); });
  Queue<int> empty(2);
  // These start with values other than the expected ones, so a thread that ends without storing
  // its result fails the test.
  ReceiveStatus waited = ReceiveStatus::kReceived;
  int plain = -1;
  Thread receiver = feedprobe::testing::StartThread([&] {
    int v = 0;
    waited =
        empty.ReceiveUntil(std::chrono::steady_clock::time_point::max(), &v);
  });
  Thread plain_receiver =
      feedprobe::testing::StartThread([&] { plain = empty.Receive(); });
  while (full.size() < 2) std::this_thread::yield();
  // Gives the threads time to block. The expected results don't depend on it: a call that comes
  // after Close() ends the same way.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  full.Close();
  empty.Close();
  // The threads write sent, waited and plain without a lock; joining first makes those writes
  // visible to the checks.
  sender.Join();
  receiver.Join();
  plain_receiver.Join();
  EXPECT_EQ(sent, 2u);
  EXPECT_EQ(waited, ReceiveStatus::kClosed);
  EXPECT_EQ(plain, 0);
  EXPECT_EQ(full.Receive(), 1);
  EXPECT_EQ(full.Receive(), 2);
}

TEST(QueueTest, ReceiveWithADeadlineTimesOutOrTakesWhatComes) {
  Queue<int> q(1);
  int v = -1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(q.ReceiveFor(std::chrono::milliseconds(30), &v),
            ReceiveStatus::kTimedOut);
  // Just the lower bound is checked, since a busy machine may wake the thread much later.
  EXPECT_GE(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(30));
  EXPECT_EQ(v, -1) << "left alone";
  // This deadline has passed by the time it is looked at, so an empty queue times out at once.
  EXPECT_EQ(q.ReceiveUntil(std::chrono::steady_clock::now(), &v),
            ReceiveStatus::kTimedOut);
  Thread sender = feedprobe::testing::StartThread([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    q.Send(7, 5);
  });
  size_t cost = 0;
  // The sender delivers after about 30 ms; twenty seconds is slack for a slow machine, not a wait
  // to expect.
  EXPECT_EQ(q.ReceiveFor(std::chrono::seconds(20), &v, &cost),
            ReceiveStatus::kReceived);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(cost, 5u);
  sender.Join();
}

}  // namespace
}  // namespace feedprobe::sync
