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
//
// Memory: the elements live in a ring that grows (doubling, under the lock,
// never beyond the capacity) as more are queued at once than it holds, and
// keeps the size it reached; a queue's memory follows the most it held,
// not its capacity, so a capacity meant as "no bound in practice" (1 << 62)
// costs nothing up front. A receive destroys nothing but moves the element
// out, and the slot lets go of what it held at once.
//
// Closing: Close() (any thread, any time, any number of times) ends the
// sending. Every send after it, and every send waiting for room when it
// comes, fails and says so (false, or fewer elements taken than given); the
// elements it did not take are dropped, or left to the caller (SendAll,
// TrySendSome). Receivers still get what is queued, in order; once it is
// drained, ReceiveUntil and ReceiveFor return ReceiveStatus::kClosed at
// once, TryReceive returns nothing and closed() tells why, and Receive
// returns a value-initialised T. A closed queue is Ready() for a Selector,
// and Finished() once drained: the Selector offers it once more, then lets
// it go.
// A queue that is never closed behaves exactly as one without Close().
//
// Undefined, not detected: destroying a queue while a thread is blocked in
// it or a Selector watches it (it must outlive both). A thread other than
// the Selector's that receives from a watched queue breaks no memory, but
// the Selector's offers: the queue it offers may be empty by then.
//
// Cost: a send or receive takes the queue's lock once (SendAll once for a
// whole batch); the receiver's Ready() takes no lock, and a sender wakes a
// watching receiver only when the queue turns from empty to non-empty, so
// a receiver that is behind costs its senders no wake-ups.
#ifndef FEEDPROBE_SYNC_QUEUE_H_
#define FEEDPROBE_SYNC_QUEUE_H_

#include "feedprobe/export.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "feedprobe/sync/deadline.h"
#include "feedprobe/sync/mutex.h"
#include "feedprobe/sync/selectable.h"
#include "feedprobe/sync/thread_annotations.h"

namespace feedprobe::sync {

/// What a receive with a deadline found.
enum class ReceiveStatus {
  /// An element was taken.
  kReceived,
  /// The queue is closed and drained: no element will come.
  kClosed,
  /// The deadline passed with the queue empty (and not closed).
  kTimedOut,
};

/// A bounded FIFO queue between threads; see the file comment.
template <typename T>
class Queue : public Selectable {
 public:
  /// At most capacity elements (a capacity of 0 is taken as 1: a queue
  /// that holds nothing could never hand anything over); byte_budget bounds
  /// the sum of the costs. Allocates room for at most kFirstSlots elements;
  /// the rest as they come (see the file comment).
  explicit Queue(size_t capacity,
                 size_t byte_budget = std::numeric_limits<size_t>::max())
      : capacity_(capacity == 0 ? 1 : capacity),
        budget_(byte_budget),
        slots_(std::min(capacity_, kFirstSlots)),
        ring_(slots_.size()) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  /// Appends v, waiting while the queue has no room for it. False, and v
  /// dropped, when the queue is closed (before or while it waits).
  bool Send(T v, size_t cost = 0) FP_EXCLUDES(mu_) {
    EventCount* wake;
    {
      MutexLock lock(&mu_);
      if (!WaitForRoom(cost)) return false;
      Push(std::move(v), cost);
      wake = Published();
    }
    Notify(wake);
    return true;
  }

  /// Appends every element of values in order, as Send() would one by one
  /// (costs[i] the cost of values[i], or 0 when costs is empty), but taking
  /// the lock and waking the receiver once for as many as there is room
  /// for. The elements taken are moved from. Returns how many were taken:
  /// all of them unless the queue was closed, which leaves the rest to the
  /// caller.
  size_t SendAll(std::span<T> values, std::span<const size_t> costs = {})
      FP_EXCLUDES(mu_) {
    EventCount* wake;
    size_t i = 0;
    {
      MutexLock lock(&mu_);
      for (; i < values.size(); ++i) {
        const size_t cost = costs.empty() ? 0 : costs[i];
        if (!Admits(cost)) {
          // Lets the receiver at what is there while we wait.
          Notify(Published());
          if (!WaitForRoom(cost)) break;
        }
        if (closed_) break;
        Push(std::move(values[i]), cost);
      }
      wake = Published();
    }
    Notify(wake);
    return i;
  }

  /// Appends v if there is room now and the queue is open; otherwise drops
  /// it and returns false.
  bool TrySend(T v, size_t cost = 0) FP_EXCLUDES(mu_) {
    EventCount* wake;
    {
      MutexLock lock(&mu_);
      if (closed_ || !Admits(cost)) return false;
      Push(std::move(v), cost);
      wake = Published();
    }
    Notify(wake);
    return true;
  }

  /// Appends values[0], values[1], ... while there is room now, as TrySend
  /// would, under one lock; returns how many were taken (moved from). The
  /// rest are left to the caller.
  size_t TrySendSome(std::span<T> values, std::span<const size_t> costs = {})
      FP_EXCLUDES(mu_) {
    EventCount* wake;
    size_t i = 0;
    {
      MutexLock lock(&mu_);
      for (; i < values.size() && !closed_; ++i) {
        const size_t cost = costs.empty() ? 0 : costs[i];
        if (!Admits(cost)) break;
        Push(std::move(values[i]), cost);
      }
      wake = Published();
    }
    Notify(wake);
    return i;
  }

  /// Removes and returns the oldest element, waiting while there is none;
  /// with cost, also the cost it was sent with. On a closed queue that is
  /// drained, returns a value-initialised T at once (and cost 0): receivers
  /// of a queue that may be closed use ReceiveUntil.
  T Receive(size_t* cost = nullptr) FP_EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    ++receive_waiters_;
    while (count_ == 0 && !closed_) not_empty_.Wait(&mu_);
    --receive_waiters_;
    if (count_ == 0) {
      if (cost != nullptr) *cost = 0;
      return T{};
    }
    if (cost != nullptr) *cost = slots_[head_].cost;
    return Pop();
  }

  /// Moves the oldest element to *out (with cost, its cost too), waiting
  /// while there is none until deadline; kTimedOut once it has passed,
  /// kClosed once the queue is closed and drained. *out is left alone
  /// unless kReceived. A deadline of time_point::max() waits without limit.
  ReceiveStatus ReceiveUntil(std::chrono::steady_clock::time_point deadline,
                             T* out, size_t* cost = nullptr) FP_EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    ++receive_waiters_;
    while (count_ == 0 && !closed_) {
      if (deadline == std::chrono::steady_clock::time_point::max()) {
        not_empty_.Wait(&mu_);
      } else if (!not_empty_.WaitUntil(&mu_, deadline) && count_ == 0 &&
                 !closed_) {
        --receive_waiters_;
        return ReceiveStatus::kTimedOut;
      }
    }
    --receive_waiters_;
    if (count_ == 0) return ReceiveStatus::kClosed;
    if (cost != nullptr) *cost = slots_[head_].cost;
    *out = Pop();
    return ReceiveStatus::kReceived;
  }

  /// ReceiveUntil(now + timeout, out, cost), saturated (deadline.h): the
  /// largest duration waits without limit, one of zero or less only looks.
  template <typename Rep, typename Period>
  ReceiveStatus ReceiveFor(std::chrono::duration<Rep, Period> timeout, T* out,
                           size_t* cost = nullptr) FP_EXCLUDES(mu_) {
    return ReceiveUntil(DeadlineAfter(timeout), out, cost);
  }

  /// Removes the oldest element if there is one.
  std::optional<T> TryReceive() FP_EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    if (count_ == 0) return std::nullopt;
    return Pop();
  }

  /// Removes up to max of the oldest elements, in order, appending them to
  /// *out under one lock; returns how many.
  size_t TryReceiveSome(std::vector<T>* out, size_t max) FP_EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    size_t n = 0;
    for (; n < max && count_ > 0; ++n) out->push_back(Pop());
    return n;
  }

  /// Closes the queue: see the file comment. Wakes every sender and
  /// receiver that waits, and the watching Selector.
  void Close() FP_EXCLUDES(mu_) {
    EventCount* wake = nullptr;
    {
      MutexLock lock(&mu_);
      if (closed_) return;
      closed_ = true;
      closed_flag_.store(true, std::memory_order_release);
      not_full_.SignalAll();
      not_empty_.SignalAll();
      if (watcher_ != nullptr) {
        notifying_.fetch_add(1, std::memory_order_relaxed);
        wake = watcher_;
      }
    }
    Notify(wake);
  }

  /// Whether Close() has been called (the queue may still hold elements).
  bool closed() const { return closed_flag_.load(std::memory_order_acquire); }

  /// The number of elements queued. Exact when only the calling thread
  /// sends or receives; otherwise a value it had lately.
  size_t size() const {
    return published_count_.load(std::memory_order_acquire);
  }
  /// The element bound given at construction (1 for 0).
  size_t capacity() const { return capacity_; }
  /// How many elements the queue allocates room for at construction, at
  /// most.
  static constexpr size_t kFirstSlots = 16;

  /// Whether an element can be taken, or the queue is closed; without
  /// taking the lock: the receiver polls this on every turn.
  bool Ready() final { return size() > 0 || closed(); }
  /// Closed and drained. Once closed the queue takes no element, and only
  /// the watching receiver takes, so that never changes back.
  bool Finished() final {
    // closed() first: its acquire makes every element sent before Close()
    // visible to size().
    return closed() && size() == 0;
  }
  /// See Selectable.
  bool Watch(EventCount* watcher) final FP_EXCLUDES(mu_) {
    {
      MutexLock lock(&mu_);
      if (watcher != nullptr && watcher_ != nullptr && watcher_ != watcher) {
        return false;  // a second Selector: the first keeps it
      }
      watcher_ = watcher;
    }
    // A sender may still be notifying the old watcher; it is not touched
    // again once that is done.
    while (notifying_.load(std::memory_order_acquire) != 0) {
      std::this_thread::yield();
    }
    return true;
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

  // False when the queue is closed, before or while waiting.
  bool WaitForRoom(size_t cost) FP_REQUIRES(mu_) {
    ++send_waiters_;
    while (!closed_ && !Admits(cost)) not_full_.Wait(&mu_);
    --send_waiters_;
    return !closed_;
  }

  void Push(T v, size_t cost) FP_REQUIRES(mu_) {
    if (count_ == ring_) Grow();  // Admits() checked count_ < capacity_
    size_t tail = head_ + count_;
    if (tail >= ring_) tail -= ring_;
    Slot& slot = slots_[tail];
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
    if (++head_ == ring_) head_ = 0;
    --count_;
    published_count_.store(count_, std::memory_order_relaxed);
    // A budgeted send may fit only after several pops, so wake all senders.
    if (send_waiters_ > 0) not_full_.SignalAll();
    return v;
  }

  // The cold part of Push(): a full ring in a queue that is not full moves
  // to one twice as large (at most capacity_), its oldest element first.
  // Only the elements' move constructor is needed.
  void Grow() FP_REQUIRES(mu_) {
    const size_t want =
        ring_ > capacity_ / 2
            ? capacity_
            : std::min(capacity_, std::max(ring_ * 2, kFirstSlots));
    std::vector<Slot> grown(want);
    for (size_t i = 0, from = head_; i < count_; ++i) {
      grown[i].value.emplace(std::move(*slots_[from].value));
      grown[i].cost = slots_[from].cost;
      if (++from == ring_) from = 0;
    }
    slots_.swap(grown);  // the old ring's moved-from elements go with it
    ring_ = want;
    head_ = 0;
  }

  const size_t capacity_;
  const size_t budget_;
  mutable Mutex mu_;
  CondVar not_full_;
  CondVar not_empty_;
  std::vector<Slot> slots_ FP_GUARDED_BY(mu_);  // ring buffer
  size_t ring_ FP_GUARDED_BY(mu_);              // slots_.size()
  size_t head_ FP_GUARDED_BY(mu_) = 0;
  size_t count_ FP_GUARDED_BY(mu_) = 0;
  // count_ as of the last Published() or Pop(); written under mu_, read
  // without it.
  std::atomic<size_t> published_count_{0};
  size_t bytes_ FP_GUARDED_BY(mu_) = 0;
  int send_waiters_ FP_GUARDED_BY(mu_) = 0;
  int receive_waiters_ FP_GUARDED_BY(mu_) = 0;
  bool closed_ FP_GUARDED_BY(mu_) = false;
  std::atomic<bool> closed_flag_{false};  // closed_, read without mu_
  EventCount* watcher_ FP_GUARDED_BY(mu_) = nullptr;
  std::atomic<int> notifying_{0};  // Notify() calls under way
};

}  // namespace feedprobe::sync

#endif  // FEEDPROBE_SYNC_QUEUE_H_
