// StopEvent: a one-way latch that tells threads to stop.
//
// Stop() sets the event; once set it stays set, and setting it again
// changes nothing. Threads look at it with stopped(), sleep on it with
// WaitUntil() (a pause that a stop cuts short), or wait for it in the same
// Selector wait as queues (select.h; it is ready once set). Any thread may
// use any of these at any time; the event must outlive every thread that
// uses it. Stop() takes a lock: it is not for signal handlers (forward the
// signal with SignalForwarder, signal.h, instead).
#ifndef FEEDPROBE_SYNC_STOP_EVENT_H_
#define FEEDPROBE_SYNC_STOP_EVENT_H_

#include "feedprobe/export.h"

#include <atomic>
#include <chrono>

#include "feedprobe/sync/deadline.h"
#include "feedprobe/sync/mutex.h"
#include "feedprobe/sync/selectable.h"
#include "feedprobe/sync/thread_annotations.h"

namespace feedprobe::sync {

/// A one-way latch; see the file comment.
class StopEvent final : public Selectable {
 public:
  // Out of line, as the virtual table is the library's own.
  FEEDPROBE_EXPORT StopEvent();
  FEEDPROBE_EXPORT ~StopEvent() override;
  StopEvent(const StopEvent&) = delete;
  StopEvent& operator=(const StopEvent&) = delete;

  /// Sets the event and wakes every waiter.
  FEEDPROBE_EXPORT void Stop() FP_EXCLUDES(mu_);
  /// Whether Stop() has been called.
  FEEDPROBE_EXPORT bool stopped() const FP_EXCLUDES(mu_);

  /// Waits until the event is set or the deadline passes; true when set.
  /// time_point::max() waits without limit; a deadline that has passed
  /// only looks.
  FEEDPROBE_EXPORT bool WaitUntil(
      std::chrono::steady_clock::time_point deadline) FP_EXCLUDES(mu_);
  /// WaitUntil(now + timeout), saturated (deadline.h): the largest duration
  /// waits without limit, one of zero or less only looks.
  template <typename Rep, typename Period>
  bool WaitFor(std::chrono::duration<Rep, Period> timeout) {
    return WaitUntil(DeadlineAfter(timeout));
  }

  /// Whether set, without taking the lock: a Selector polls this on every
  /// turn.
  bool Ready() override { return set_.load(std::memory_order_acquire); }
  /// Never: a set event stays ready, that is what it says.
  bool Finished() override { return false; }
  /// See Selectable.
  FEEDPROBE_EXPORT bool Watch(EventCount* watcher) override FP_EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  CondVar cv_;
  bool stopped_ FP_GUARDED_BY(mu_) = false;
  std::atomic<bool> set_{false};  // stopped_, for Ready()
  EventCount* watcher_ FP_GUARDED_BY(mu_) = nullptr;
};

}  // namespace feedprobe::sync

#endif  // FEEDPROBE_SYNC_STOP_EVENT_H_
