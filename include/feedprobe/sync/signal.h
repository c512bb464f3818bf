// SignalForwarder: delivers signals to a queue or a function instead of
// their default action, so that a program stops in order on Ctrl+C.
//
// From Start() on, the given signals are blocked in the calling thread, and
// so in every thread it creates afterwards, and a forwarding thread takes
// them with sigwait and hands each on: into a queue with TrySend (a signal
// that finds the queue full is dropped, never waited for), or to a function
// that runs on the forwarding thread (and may do what a signal handler may
// not: take locks, stop a Session). Start the forwarder on the main thread
// before starting any other thread that should not see the signals; threads
// created earlier must block the signals themselves (Thread's
// block_signals does).
//
//   auto [fwd, err] = SignalForwarder::Start({SIGINT, SIGTERM},
//                                            [&](int) { session->Stop(); });
//
// Start() refuses, with std::errc::invalid_argument and nothing blocked, a
// request it could not honour: no signal, a number that is no signal (or one
// the C library keeps for itself), SIGKILL and SIGSTOP (which cannot be
// caught), and the signals a fault raises in the thread that causes it
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS: blocked, such a fault
// kills the process or is undefined, and sigwait cannot take it on another
// thread); and no queue or no function. Otherwise it fails only when the
// forwarding thread cannot be started; the signals are then blocked all the
// same. The queue must outlive the forwarder, and so must what the
// function uses. The destructor stops and
// joins the forwarding thread; the signals stay blocked (they stay pending,
// never acted on) until the process ends.
//
// Undefined, not detected: destroying the forwarder from its own function
// (on the forwarding thread). Two forwarders of one signal each take some
// of its deliveries, which one is not said.
#ifndef FEEDPROBE_SYNC_SIGNAL_H_
#define FEEDPROBE_SYNC_SIGNAL_H_

#include "feedprobe/export.h"

#include <signal.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <utility>

#include "feedprobe/error.h"
#include "feedprobe/sync/queue.h"
#include "feedprobe/sync/thread.h"

namespace feedprobe::sync {

/// Forwards signals; see the file comment.
class SignalForwarder {
 public:
  /// Forwards signals (at least one; see the file comment for those
  /// refused) into queue (not null) with TrySend.
  FEEDPROBE_EXPORT static Result<std::unique_ptr<SignalForwarder>> Start(
      std::span<const int> signals, Queue<int>* queue);
  /// Calls on_signal (not empty) with each of signals (at least one), on
  /// the forwarding thread, one call at a time. on_signal must not throw:
  /// an exception there ends the program (std::terminate).
  FEEDPROBE_EXPORT static Result<std::unique_ptr<SignalForwarder>> Start(
      std::span<const int> signals, std::function<void(int)> on_signal);
  /// The same, for a list written out at the call.
  static Result<std::unique_ptr<SignalForwarder>> Start(
      std::initializer_list<int> signals, Queue<int>* queue) {
    return Start(std::span<const int>(signals.begin(), signals.size()), queue);
  }
  /// The same, for a list written out at the call.
  static Result<std::unique_ptr<SignalForwarder>> Start(
      std::initializer_list<int> signals, std::function<void(int)> on_signal) {
    return Start(std::span<const int>(signals.begin(), signals.size()),
                 std::move(on_signal));
  }
  /// Stops and joins the forwarding thread.
  FEEDPROBE_EXPORT ~SignalForwarder();
  SignalForwarder(const SignalForwarder&) = delete;
  SignalForwarder& operator=(const SignalForwarder&) = delete;

 private:
  SignalForwarder(const sigset_t& set, int wake_signal,
                  std::function<void(int)> on_signal);
  void Run();

  sigset_t set_;
  int wake_signal_;  // sent to the forwarding thread to stop it
  std::function<void(int)> on_signal_;
  std::atomic<bool> stopping_{false};
  Thread thread_;
};

}  // namespace feedprobe::sync

#endif  // FEEDPROBE_SYNC_SIGNAL_H_
