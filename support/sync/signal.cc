/*
 * Turns signals into queue items on a thread of its own. Start() blocks the set and launches
 * Run(), which takes each signal with sigwait and offers it to the queue without waiting. The
 * destructor stops and joins that thread.
 */
#include "support/sync/signal.h"

#include <pthread.h>

namespace feedprobe::sync {

// signals must not be empty, as its first element is read to become wake_signal_.
SignalForwarder::SignalForwarder(std::initializer_list<int> signals,
                                 Queue<int>* queue)
    : wake_signal_(*signals.begin()), queue_(queue) {
  sigemptyset(&set_);
  for (int sig : signals) sigaddset(&set_, sig);
}

Result<std::unique_ptr<SignalForwarder>> SignalForwarder::Start(
    std::initializer_list<int> signals, Queue<int>* queue) {
  std::unique_ptr<SignalForwarder> fwd(new SignalForwarder(signals, queue));
  // Affects the calling thread and threads it creates later, so call Start() before starting
  // others.
  pthread_sigmask(SIG_BLOCK, &fwd->set_, nullptr);
  // With every signal blocked, no other signal meant for the process lands
  // on the forwarding thread; sigwait takes blocked ones.
  Result<Thread> t = Thread::Start([f = fwd.get()] { f->Run(); },
                                   {.block_signals = true, .name = "signals"});
  if (!t.err.ok()) {
    return {nullptr, Error::Wrap("forward signals", std::move(t.err))};
  }
  fwd->thread_ = std::move(t.value);
  return {std::move(fwd), Error()};
}

SignalForwarder::~SignalForwarder() {
  if (!thread_.joinable()) return;  // Start() failed
  // Set before the kill, so that the sigwait it wakes sees the flag and returns instead of
  // queueing the signal.
  stopping_.store(true);
  pthread_kill(thread_.native_handle(), wake_signal_);
  thread_.Join();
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
