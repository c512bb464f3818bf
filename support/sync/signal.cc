#include "support/sync/signal.h"

#include <pthread.h>

namespace feedprobe::sync {

SignalForwarder::SignalForwarder(std::initializer_list<int> signals,
                                 Queue<int>* queue)
    : wake_signal_(*signals.begin()), queue_(queue) {
  sigemptyset(&set_);
  for (int sig : signals) sigaddset(&set_, sig);
  pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  thread_ = std::thread([this] { Run(); });
}

SignalForwarder::~SignalForwarder() {
  stopping_.store(true);
  pthread_kill(thread_.native_handle(), wake_signal_);
  thread_.join();
}

void SignalForwarder::Run() {
  for (;;) {
    int sig = 0;
    if (sigwait(&set_, &sig) != 0) continue;
    if (stopping_.load()) return;
    (void)queue_->TrySend(sig);
  }
}

}  // namespace feedprobe::sync
