/*
 * A one-way stop flag that threads can query, sleep on up to a deadline, or follow through an
 * EventCount. The first Stop() wakes all sleepers and notifies the watcher; later calls return
 * early, and nothing here clears the flag.
 */
#include "feedprobe/sync/stop_event.h"

namespace feedprobe::sync {

StopEvent::StopEvent() = default;

StopEvent::~StopEvent() = default;

void StopEvent::Stop() {
  MutexLock lock(&mu_);
  if (stopped_) return;
  stopped_ = true;
  set_.store(true, std::memory_order_release);
  cv_.SignalAll();
  // Under the lock, as a Queue does, so that Watch(nullptr) is final.
  if (watcher_ != nullptr) watcher_->Notify();
}

bool StopEvent::stopped() const {
  MutexLock lock(&mu_);
  return stopped_;
}

bool StopEvent::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  MutexLock lock(&mu_);
  while (!stopped_) {
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      cv_.Wait(&mu_);
    } else if (!cv_.WaitUntil(&mu_, deadline)) {
      // Read again, because Stop() may have come just as the deadline passed.
      return stopped_;
    }
  }
  return true;
}

bool StopEvent::Watch(EventCount* watcher) {
  MutexLock lock(&mu_);
  // Null detaches whoever watches, and the same watcher may register again; a different one is
  // refused until then.
  if (watcher != nullptr && watcher_ != nullptr && watcher_ != watcher) {
    return false;
  }
  watcher_ = watcher;
  return true;
}

}  // namespace feedprobe::sync
