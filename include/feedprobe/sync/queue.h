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

#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "feedprobe/sync/notifier.h"

namespace feedprobe::sync {

template <typename T>
class Queue final : public Selectable {
 public:
  // capacity > 0 elements; byte_budget bounds the sum of the costs.
  explicit Queue(size_t capacity,
                 size_t byte_budget = std::numeric_limits<size_t>::max())
      : slots_(capacity), budget_(byte_budget) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Appends v, waiting while the queue has no room for it.
  void Send(T v, size_t cost = 0) {
    {
      std::unique_lock lock(mu_);
      ++send_waiters_;
      not_full_.wait(lock, [&] { return Admits(cost); });
      --send_waiters_;
      Push(std::move(v), cost);
    }
  }

  // Appends v if there is room now; otherwise drops it and returns false.
  bool TrySend(T v, size_t cost = 0) {
    {
      std::lock_guard lock(mu_);
      if (!Admits(cost)) return false;
      Push(std::move(v), cost);
    }
    return true;
  }

  // Removes and returns the oldest element, waiting while there is none.
  T Receive() {
    std::unique_lock lock(mu_);
    ++receive_waiters_;
    not_empty_.wait(lock, [&] { return count_ > 0; });
    --receive_waiters_;
    return Pop();
  }

  // Removes the oldest element if there is one.
  std::optional<T> TryReceive() {
    std::lock_guard lock(mu_);
    if (count_ == 0) return std::nullopt;
    return Pop();
  }

  size_t size() const {
    std::lock_guard lock(mu_);
    return count_;
  }
  size_t capacity() const { return slots_.size(); }

  bool Ready() override {
    std::lock_guard lock(mu_);
    return count_ > 0;
  }
  void Watch(Notifier* notifier) override {
    std::lock_guard lock(mu_);
    watcher_ = notifier;
  }

 private:
  struct Slot {
    std::optional<T> value;
    size_t cost = 0;
  };

  bool Admits(size_t cost) const {
    if (count_ == slots_.size()) return false;
    return count_ == 0 || (bytes_ <= budget_ && cost <= budget_ - bytes_);
  }

  void Push(T v, size_t cost) {
    Slot& slot = slots_[(head_ + count_) % slots_.size()];
    slot.value.emplace(std::move(v));
    slot.cost = cost;
    ++count_;
    bytes_ += cost;
    if (receive_waiters_ > 0) not_empty_.notify_one();
    // Under the lock, so that once Watch(nullptr) returns the notifier is
    // never touched again and its owner may go away.
    if (watcher_ != nullptr) watcher_->Notify();
  }

  T Pop() {
    Slot& slot = slots_[head_];
    T v = std::move(*slot.value);
    slot.value.reset();
    bytes_ -= slot.cost;
    head_ = (head_ + 1) % slots_.size();
    --count_;
    // A budgeted send may fit only after several pops, so wake all senders.
    if (send_waiters_ > 0) not_full_.notify_all();
    return v;
  }

  mutable std::mutex mu_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::vector<Slot> slots_;  // ring buffer
  size_t head_ = 0;
  size_t count_ = 0;
  size_t bytes_ = 0;
  const size_t budget_;
  int send_waiters_ = 0;
  int receive_waiters_ = 0;
  Notifier* watcher_ = nullptr;
};

}  // namespace feedprobe::sync

#endif  // FEEDPROBE_SYNC_QUEUE_H_
