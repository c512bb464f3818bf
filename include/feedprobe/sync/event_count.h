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
// Notify() costs two atomic operations unless a waiter is asleep, and then
// one futex wake. Any number of threads may wait and notify. Linux only (a
// futex on the count). Not copyable or movable.
#ifndef FEEDPROBE_SYNC_EVENT_COUNT_H_
#define FEEDPROBE_SYNC_EVENT_COUNT_H_

#include "feedprobe/export.h"

#include <atomic>
#include <cstdint>

namespace feedprobe::sync {

/// Sleeping until another thread may have made a condition true, without a
/// lost wake-up (see the top of this file).
class EventCount {
 public:
  /// The count of notifications at a PrepareWait().
  using Key = uint32_t;

  EventCount() = default;
  EventCount(const EventCount&) = delete;
  EventCount& operator=(const EventCount&) = delete;

  /// The count of notifications so far; take it before checking.
  Key PrepareWait() const { return count_.load(std::memory_order_seq_cst); }

  /// Whether a Notify() came after PrepareWait() returned key.
  bool Notified(Key key) const { return PrepareWait() != key; }

  /// Blocks until a Notify() that came after PrepareWait() returned key.
  FEEDPROBE_EXPORT void Wait(Key key);

  /// Counts a notification and wakes the waiters, if any sleep.
  void Notify() {
    count_.fetch_add(1, std::memory_order_seq_cst);
    // Pairs with the waiter's increment of waiters_ before its look at
    // count_ (both seq_cst): either it sees the new count, or we see it.
    if (waiters_.load(std::memory_order_seq_cst) != 0) Wake();
  }

  /// Wakes every waiter: the slow half of Notify(), which calls it only
  /// when a thread sleeps. Call Notify() instead.
  FEEDPROBE_EXPORT void Wake();

 private:
  // The futex word: it wraps around, which only a waiter that slept
  // through 2^32 notifications could mistake.
  std::atomic<uint32_t> count_{0};
  std::atomic<uint32_t> waiters_{0};
};

}  // namespace feedprobe::sync

#endif  // FEEDPROBE_SYNC_EVENT_COUNT_H_
