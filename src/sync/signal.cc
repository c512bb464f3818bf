/*
 * Turns signals into ordinary calls on a dedicated thread. Start() blocks the listed signals in
 * the calling thread, then starts a thread that takes them with sigwait and hands each to a
 * callback or a queue. The destructor sends that thread one of the same signals to end it.
 */
#include "feedprobe/sync/signal.h"

#include <pthread.h>

#include <utility>

namespace feedprobe::sync {

// The list must not be empty: its first signal is kept for waking the thread at the end.
SignalForwarder::SignalForwarder(std::initializer_list<int> signals,
                                 std::function<void(int)> on_signal)
    : wake_signal_(*signals.begin()), on_signal_(std::move(on_signal)) {
  sigemptyset(&set_);
  for (int sig : signals) sigaddset(&set_, sig);
}

Result<std::unique_ptr<SignalForwarder>> SignalForwarder::Start(
    std::initializer_list<int> signals, Queue<int>* queue) {
  return Start(signals, [queue](int sig) { (void)queue->TrySend(sig); });
}

Result<std::unique_ptr<SignalForwarder>> SignalForwarder::Start(
    std::initializer_list<int> signals, std::function<void(int)> on_signal) {
  std::unique_ptr<SignalForwarder> fwd(
      new SignalForwarder(signals, std::move(on_signal)));
  // The mask belongs to the calling thread and is inherited by threads it starts later; threads
  // already running keep their own.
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
  // Set before the signal goes out, so that Run() returns on waking instead of passing the signal
  // on.
  stopping_.store(true);
  pthread_kill(thread_.native_handle(), wake_signal_);
  thread_.Join();
}

void SignalForwarder::Run() {
  for (;;) {
    int sig = 0;
    if (sigwait(&set_, &sig) != 0) continue;
    if (stopping_.load()) return;
    on_signal_(sig);
  }
}

}  // namespace feedprobe::sync
