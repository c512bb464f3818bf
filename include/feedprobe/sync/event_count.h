// EventCount: lets one thread sleep until another says that something it
// waits for may have happened, without a lost wake-up and without a system
// call on the notifying side while nobody sleeps.
//
// The waiter takes a key with PrepareWait(), checks its condition, and if
// the condition does not hold calls Wait(key); a Notify() from any thread
// after PrepareWait() makes that Wait() return at once:
//
//   for (;;) {
//     const EventCount::Key key = ec.PrepareWait();
//     if (Condition()) break;
//     ec.Wait(key);
//   }
//
// Notify() costs two atomic operations unless the waiter is asleep. One
// thread waits at a time; any number may notify. Not copyable or movable.
#ifndef FEEDPROBE_SYNC_EVENT_COUNT_H_
#define FEEDPROBE_SYNC_EVENT_COUNT_H_

#include <atomic>
#include <cstdint>

#include "feedprobe/sync/mutex.h"

namespace feedprobe::sync {

class EventCount {
 public:
  using Key = uint64_t;

  EventCount() = default;
  EventCount(const EventCount&) = delete;
  EventCount& operator=(const EventCount&) = delete;

  // The count of notifications so far; take it before checking.
  Key PrepareWait() const { return count_.load(std::memory_order_seq_cst); }

  // Whether a Notify() came after PrepareWait() returned key.
  bool Notified(Key key) const { return PrepareWait() != key; }

  // Blocks until a Notify() that came after PrepareWait() returned key.
  void Wait(Key key) FP_EXCLUDES(mu_);

  // Counts a notification and wakes the waiter if it sleeps.
  void Notify() FP_EXCLUDES(mu_);

 private:
  std::atomic<Key> count_{0};
  std::atomic<bool> sleeping_{false};
  Mutex mu_;
  CondVar cv_;
};

}  // namespace feedprobe::sync

#endif  // FEEDPROBE_SYNC_EVENT_COUNT_H_
