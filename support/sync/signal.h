// SignalForwarder: delivers signals into a queue instead of their default
// action.
//
// From Start() on, the given signals are blocked in the calling thread, and
// so in every thread it creates afterwards, and a forwarding thread takes
// them with sigwait and offers each to the queue with TrySend: a signal that
// finds the queue full is dropped, never waited for. Start the forwarder on
// the main thread before starting any other thread that should not see the
// signals. Threads created earlier must block the signals themselves.
//
// Start() fails only when the forwarding thread cannot be started; the
// signals are then blocked all the same. The queue must outlive the
// forwarder. The destructor stops and joins the forwarding thread; the
// signals stay blocked (they are queued or dropped, never acted on) until
// the process ends.
#ifndef FEEDPROBE_SUPPORT_SYNC_SIGNAL_H_
#define FEEDPROBE_SUPPORT_SYNC_SIGNAL_H_

#include <signal.h>

#include <atomic>
#include <initializer_list>
#include <memory>

#include "feedprobe/error.h"
#include "feedprobe/sync/queue.h"
#include "support/sync/thread.h"

namespace feedprobe::sync {

class SignalForwarder {
 public:
  static Result<std::unique_ptr<SignalForwarder>> Start(
      std::initializer_list<int> signals, Queue<int>* queue);
  ~SignalForwarder();
  SignalForwarder(const SignalForwarder&) = delete;
  SignalForwarder& operator=(const SignalForwarder&) = delete;

 private:
  SignalForwarder(std::initializer_list<int> signals, Queue<int>* queue);
  void Run();

  sigset_t set_;
  int wake_signal_;  // sent to the forwarding thread to stop it
  Queue<int>* queue_;
  std::atomic<bool> stopping_{false};
  Thread thread_;
};

}  // namespace feedprobe::sync

#endif  // FEEDPROBE_SUPPORT_SYNC_SIGNAL_H_
