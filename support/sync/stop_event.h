// StopEvent: a one-way latch that tells threads to stop.
//
// Stop() sets the event; once set it stays set, and setting it again
// changes nothing. Threads look at it with stopped(), sleep on it with
// WaitUntil() (a pause that a stop cuts short), or wait for it in the same
// Selector wait as queues (it is ready once set). Any thread may use any of
// these at any time; the event must outlive every thread that uses it.
#ifndef FEEDPROBE_SUPPORT_SYNC_STOP_EVENT_H_
#define FEEDPROBE_SUPPORT_SYNC_STOP_EVENT_H_

#include <atomic>
#include <chrono>

#include "feedprobe/sync/mutex.h"
#include "feedprobe/sync/selectable.h"
#include "feedprobe/sync/thread_annotations.h"

namespace feedprobe::sync {

class StopEvent final : public Selectable {
 public:
  StopEvent() = default;
  StopEvent(const StopEvent&) = delete;
  StopEvent& operator=(const StopEvent&) = delete;

  void Stop() FP_EXCLUDES(mu_);
  bool stopped() const FP_EXCLUDES(mu_);

  // Waits until the event is set or the deadline passes; true when set.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline)
      FP_EXCLUDES(mu_);
  bool WaitFor(std::chrono::nanoseconds timeout) {
    return WaitUntil(std::chrono::steady_clock::now() + timeout);
  }

  // Without taking the lock: the receiver polls this on every turn.
  bool Ready() override { return set_.load(std::memory_order_acquire); }
  void Watch(EventCount* watcher) override FP_EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  CondVar cv_;
  bool stopped_ FP_GUARDED_BY(mu_) = false;
  std::atomic<bool> set_{false};  // stopped_, for Ready()
  EventCount* watcher_ FP_GUARDED_BY(mu_) = nullptr;
};

}  // namespace feedprobe::sync

#endif  // FEEDPROBE_SUPPORT_SYNC_STOP_EVENT_H_
