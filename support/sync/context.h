// Context: a cancellation signal with a done event.
//
// Cancel() sets the done event; once set it stays set, and cancelling again
// changes nothing. The done event can be waited for in the same Selector
// wait as queues. Safe to use from several threads.
#ifndef FEEDPROBE_SUPPORT_SYNC_CONTEXT_H_
#define FEEDPROBE_SUPPORT_SYNC_CONTEXT_H_

#include <mutex>

#include "feedprobe/sync/notifier.h"

namespace feedprobe::sync {

class Context final : public Selectable {
 public:
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  void Cancel() {
    std::lock_guard lock(mu_);
    if (done_) return;
    done_ = true;
    if (watcher_ != nullptr) watcher_->Notify();
  }
  bool Done() {
    std::lock_guard lock(mu_);
    return done_;
  }

  bool Ready() override { return Done(); }
  void Watch(Notifier* notifier) override {
    std::lock_guard lock(mu_);
    watcher_ = notifier;
  }

 private:
  std::mutex mu_;
  bool done_ = false;
  Notifier* watcher_ = nullptr;
};

}  // namespace feedprobe::sync

#endif  // FEEDPROBE_SUPPORT_SYNC_CONTEXT_H_
