#include "feedprobe/sync/event_count.h"

namespace feedprobe::sync {

void EventCount::Wait(Key key) {
  MutexLock lock(&mu_);
  sleeping_.store(true, std::memory_order_seq_cst);
  // The seq_cst store above and the load in Notify() pair up: either the
  // notifier sees us sleeping, or we see its new count here.
  while (!Notified(key)) cv_.Wait(&mu_);
  sleeping_.store(false, std::memory_order_relaxed);
}

void EventCount::Notify() {
  count_.fetch_add(1, std::memory_order_seq_cst);
  if (sleeping_.load(std::memory_order_seq_cst)) {
    // Taking the lock orders us after the waiter's check or inside its wait.
    { MutexLock lock(&mu_); }
    cv_.SignalAll();
  }
}

}  // namespace feedprobe::sync
