#include "feedprobe/sync/stop_event.h"

namespace feedprobe::sync {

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
    if (!cv_.WaitUntil(&mu_, deadline)) return stopped_;
  }
  return true;
}

void StopEvent::Watch(EventCount* watcher) {
  MutexLock lock(&mu_);
  watcher_ = watcher;
}

}  // namespace feedprobe::sync
