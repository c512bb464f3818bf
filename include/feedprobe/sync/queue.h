// Queue<T>: a bounded first-in-first-out queue between threads.
//
// Send waits while the queue is full; Receive waits while it is empty;
// elements keep their order. Besides the element bound a queue may have a
// byte budget: each element is sent with a cost (for instance its decoded
// size), and a Send also waits while the queued elements' costs plus its own
// would exceed the budget, except that an empty queue always admits one
// element, however costly, so nothing that was sent is ever refused.
//
// Any number of threads may send; one receiver may additionally wait on the
// queue together with other sources through a Selector (select.h). Elements
// are moved in and out: a queue of std::unique_ptr hands ownership over.
// The queue must outlive every thread blocked in it.
#ifndef FEEDPROBE_SYNC_QUEUE_H_
#define FEEDPROBE_SYNC_QUEUE_H_

#include <cstddef>
#include <limits>
#include <optional>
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
    MutexLock lock(&mu_);
    ++send_waiters_;
    while (!Admits(cost)) not_full_.Wait(&mu_);
    --send_waiters_;
    Push(std::move(v), cost);
  }

  // Appends v if there is room now; otherwise drops it and returns false.
  bool TrySend(T v, size_t cost = 0) FP_EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    if (!Admits(cost)) return false;
    Push(std::move(v), cost);
    return true;
  }

  // Removes and returns the oldest element, waiting while there is none.
  T Receive() FP_EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    ++receive_waiters_;
    while (count_ == 0) not_empty_.Wait(&mu_);
    --receive_waiters_;
    return Pop();
  }

  // Removes the oldest element if there is one.
  std::optional<T> TryReceive() FP_EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    if (count_ == 0) return std::nullopt;
    return Pop();
  }

  size_t size() const FP_EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    return count_;
  }
  size_t capacity() const { return capacity_; }

  bool Ready() override FP_EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    return count_ > 0;
  }
  void Watch(EventCount* watcher) override FP_EXCLUDES(mu_) {
    MutexLock lock(&mu_);
    watcher_ = watcher;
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

  void Push(T v, size_t cost) FP_REQUIRES(mu_) {
    Slot& slot = slots_[(head_ + count_) % capacity_];
    slot.value.emplace(std::move(v));
    slot.cost = cost;
    ++count_;
    bytes_ += cost;
    if (receive_waiters_ > 0) not_empty_.Signal();
    // Under the lock, so that once Watch(nullptr) returns the watcher is
    // never touched again and its owner may go away.
    if (watcher_ != nullptr) watcher_->Notify();
  }

  T Pop() FP_REQUIRES(mu_) {
    Slot& slot = slots_[head_];
    T v = std::move(*slot.value);
    slot.value.reset();
    bytes_ -= slot.cost;
    head_ = (head_ + 1) % capacity_;
    --count_;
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
  size_t bytes_ FP_GUARDED_BY(mu_) = 0;
  int send_waiters_ FP_GUARDED_BY(mu_) = 0;
  int receive_waiters_ FP_GUARDED_BY(mu_) = 0;
  EventCount* watcher_ FP_GUARDED_BY(mu_) = nullptr;
};

}  // namespace feedprobe::sync

#endif  // FEEDPROBE_SYNC_QUEUE_H_
