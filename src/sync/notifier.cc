#include "feedprobe/sync/notifier.h"

namespace feedprobe::sync {

void Notifier::WaitChanged(uint64_t epoch) {
  std::unique_lock lock(mu_);
  sleeping_.store(true, std::memory_order_seq_cst);
  // The seq_cst store above and the load in Notify() pair up: either the
  // notifier sees us sleeping, or we see its new epoch here.
  cv_.wait(lock, [&] { return Epoch() != epoch; });
  sleeping_.store(false, std::memory_order_relaxed);
}

void Notifier::Notify() {
  epoch_.fetch_add(1, std::memory_order_seq_cst);
  if (sleeping_.load(std::memory_order_seq_cst)) {
    // Taking the lock orders us after the waiter's check or inside its wait.
    { std::lock_guard lock(mu_); }
    cv_.notify_all();
  }
}

}  // namespace feedprobe::sync
