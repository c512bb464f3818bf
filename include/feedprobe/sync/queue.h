// Queue<T>: a bounded first-in-first-out queue between threads.
//
// Send waits while the queue is full; Receive waits while it is empty;
// elements keep their order. Besides the element bound a queue may have a
// byte budget: each element is sent with a cost (for instance its decoded
// size), and a Send also waits while the queued elements' costs plus its own
// would exceed the budget, except that an empty queue always admits one
// element, however costly, so nothing that was sent is ever refused.
//
// Any number of threads may send and receive; a queue that a Selector
// (select.h) watches has the Selector's thread as its one receiver. Elements
// are moved in and out: a queue of std::unique_ptr hands ownership over.
// The queue must outlive every thread blocked in it.
//
// Cost: a send or receive takes the queue's lock once (SendAll once for a
// whole batch); the receiver's Ready() takes no lock, and a sender wakes a
// watching receiver only when the queue turns from empty to non-empty, so
// a receiver that is behind costs its senders no wake-ups.
#ifndef FEEDPROBE_SYNC_QUEUE_H_
#define FEEDPROBE_SYNC_QUEUE_H_

#include "feedprobe/export.h"

#include <atomic>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "feedprobe/sync/mutex.h"
#include "feedprobe/sync/selectable.h"
#include "feedprobe/sync/thread_annotations.h"

namespace feedprobe::sync {

template <typename T>
class Queue final : public Selectable {
 public:
  // capacity > 0 elements; byte_budget bounds the sum of the costs.
  explicit Queue(size_t capacity,
                 size_t byte_budget = std::numeric_limits<size_t>::max())
      : capacity_(capacity), budget_(byte_budget), slots_(capacity) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Appends v, waiting while the queue has no room for it.
  void Send(T v, size_t cost = 0) FP_EXCLUDES(mu_) {
    EventCount* wake;
    {
      MutexLock lock(&mu_);
      WaitForRoom(cost);
      Push(std::move(v), cost);
      wake = Published();
    }
    Notify(wake);
  }

  // Appends every element of values in order, as Send() would one by one
  // (costs[i] the cost of values[i], or 0 when costs is empty), but taking
  // the lock and waking the receiver once for as many as there is room
  // for. The elements are moved from.
  void SendAll(std::span<T> values, std::span<const size_t> costs = {})
      FP_EXCLUDES(mu_) {
    EventCount* wake;
    {
      MutexLock lock(&mu_);
      for (size_t i = 0; i < values.size(); ++i) {
        const size_t cost = costs.empty() ? 0 : costs[i];
        if (!Admits(cost)) {
          // Lets the receiver at what is there while we wait.
          Notify(Published());
          WaitForRoom(cost);
        }
        Push(std::move(values[i]), cost);
      }
      wake = Published();
    }
    Notify(wake);
  }

  // Appends v if there is room now; otherwise drops it and returns false.
  bool TrySend(T v, size_t cost = 0) FP_EXCLUDES(mu_) {
    EventCount* wake;
    {
      MutexLock lock(&mu_);
      if (!Admits(cost)) return false;
      Push(std::move(v), cost);
      wake = Published();
    }
    Notify(wake);
    return true;
  }

  // Appends values[0], values[1], ... while there is room now, as TrySend
  // would, under one lock; returns how many were taken (moved from). The
  // rest are left to the caller.
  size_t TrySendSome(std::span<T> values, std::span<const size_t> costs = {})
      FP_EXCLUDES(mu_) {
    EventCount* wake;
    size_t i = 0;
    {
      MutexLock lock(&mu_);
      for (; i < values.size(); ++i) {
        const size_t cost = costs.empty() ? 0 : costs[i];
        if (!Admits(cost)) break;
        Push(std::move(values[i]), cost);
      }
      wake = Published();
    }
    Notify(wake);
    return i;
  }

  // Removes and returns the oldest element, waiting while there is none;
  // with cost, also the cost it was sent with.
  T Receive(size_t* cost = nullptr) FP_EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    ++receive_waiters_;
    while (count_ == 0) not_empty_.Wait(&mu_);
    --receive_waiters_;
    if (cost != nullptr) *cost = slots_[head_].cost;
    return Pop();
  }

  // Removes the oldest element if there is one.
  std::optional<T> TryReceive() FP_EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    if (count_ == 0) return std::nullopt;
    return Pop();
  }

  // Removes up to max of the oldest elements, in order, appending them to
  // *out under one lock; returns how many.
  size_t TryReceiveSome(std::vector<T>* out, size_t max) FP_EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    size_t n = 0;
    for (; n < max && count_ > 0; ++n) out->push_back(Pop());
    return n;
  }

  // The number of elements queued. Exact when only the calling thread
  // sends or receives; otherwise a value it had lately.
  size_t size() const {
    return published_count_.load(std::memory_order_acquire);
  }
  size_t capacity() const { return capacity_; }

  // Without taking the lock: the receiver polls this on every turn.
  bool Ready() override { return size() > 0; }
  void Watch(EventCount* watcher) override FP_EXCLUDES(mu_) {
    {
      MutexLock lock(&mu_);
      watcher_ = watcher;
    }
    // A sender may still be notifying the old watcher; it is not touched
    // again once that is done.
    while (notifying_.load(std::memory_order_acquire) != 0) {
      std::this_thread::yield();
    }
  }

 private:
  struct Slot {
    std::optional<T> value;
    size_t cost = 0;
  };

  bool Admits(size_t cost) const FP_REQUIRES(mu_) {
    if (count_ == capacity_) return false;
    return count_ == 0 || (bytes_ <= budget_ && cost <= budget_ - bytes_);
  }

  void WaitForRoom(size_t cost) FP_REQUIRES(mu_) {
    ++send_waiters_;
    while (!Admits(cost)) not_full_.Wait(&mu_);
    --send_waiters_;
  }

  void Push(T v, size_t cost) FP_REQUIRES(mu_) {
    Slot& slot = slots_[(head_ + count_) % capacity_];
    slot.value.emplace(std::move(v));
    slot.cost = cost;
    ++count_;
    bytes_ += cost;
  }

  // Makes what Push() added visible to Ready() and wakes whoever waits in
  // Receive(). Returns the watcher for Notify() to wake, or null: only when
  // the queue turned non-empty, since the one receiver that watches needs
  // waking only after it found the queue empty, and it alone takes from it.
  EventCount* Published() FP_REQUIRES(mu_) {
    const size_t before = published_count_.load(std::memory_order_relaxed);
    if (before == count_) return nullptr;
    published_count_.store(count_, std::memory_order_release);
    if (receive_waiters_ > 0) not_empty_.SignalAll();
    if (before != 0 || watcher_ == nullptr) return nullptr;
    notifying_.fetch_add(1, std::memory_order_relaxed);  // Watch() waits
    return watcher_;
  }

  // Wakes what Published() returned. Called once the lock is released, so
  // that the receiver it wakes does not find the lock still held and sleep
  // again, costing a second wake-up.
  void Notify(EventCount* watcher) {
    if (watcher == nullptr) return;
    watcher->Notify();
    notifying_.fetch_sub(1, std::memory_order_release);
  }

  T Pop() FP_REQUIRES(mu_) {
    Slot& slot = slots_[head_];
    T v = std::move(*slot.value);
    slot.value.reset();
    bytes_ -= slot.cost;
    head_ = (head_ + 1) % capacity_;
    --count_;
    published_count_.store(count_, std::memory_order_relaxed);
    // A budgeted send may fit only after several pops, so wake all senders.
    if (send_waiters_ > 0) not_full_.SignalAll();
    return v;
  }

  const size_t capacity_;
  const size_t budget_;
  mutable Mutex mu_;
  CondVar not_full_;
  CondVar not_empty_;
  std::vector<Slot> slots_ FP_GUARDED_BY(mu_);  // ring buffer
  size_t head_ FP_GUARDED_BY(mu_) = 0;
  size_t count_ FP_GUARDED_BY(mu_) = 0;
  // count_ as of the last Published() or Pop(); written under mu_, read
  // without it.
  std::atomic<size_t> published_count_{0};
  size_t bytes_ FP_GUARDED_BY(mu_) = 0;
  int send_waiters_ FP_GUARDED_BY(mu_) = 0;
  int receive_waiters_ FP_GUARDED_BY(mu_) = 0;
  EventCount* watcher_ FP_GUARDED_BY(mu_) = nullptr;
  std::atomic<int> notifying_{0};  // Notify() calls under way
};

}  // namespace feedprobe::sync

#endif  // FEEDPROBE_SYNC_QUEUE_H_
