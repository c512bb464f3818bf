#include "feedprobe/sync/signal.h"

#include <pthread.h>
#include <string.h>

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace feedprobe::sync {
namespace {

Error Refuse(std::string_view why) {
  return Error::New(std::string("forward signals: ").append(why),
                    std::make_error_code(std::errc::invalid_argument));
}

// "SIGINT", or "signal 70" for a number without a name.
std::string SignalName(int sig) {
  const char* abbrev = sig > 0 && sig < NSIG ? sigabbrev_np(sig) : nullptr;
  if (abbrev == nullptr) return "signal " + std::to_string(sig);
  return std::string("SIG") + abbrev;
}

// Whether a fault of the thread itself raises sig in that very thread:
// blocked, the kernel kills the process (or the behaviour is undefined),
// and no other thread's sigwait could take it.
bool RaisedByFaults(int sig) {
  switch (sig) {
    case SIGSEGV:
    case SIGBUS:
    case SIGFPE:
    case SIGILL:
    case SIGTRAP:
    case SIGSYS:
      return true;
    default:
      return false;
  }
}

// The set of signals, or why they cannot be forwarded.
Error SignalSet(std::span<const int> signals, sigset_t* set) {
  if (signals.empty()) return Refuse("no signal given");
  sigemptyset(set);
  for (const int sig : signals) {
    if (sig <= 0 || sig >= NSIG) {
      return Refuse(SignalName(sig) + " is no signal (1.." +
                    std::to_string(NSIG - 1) + ")");
    }
    if (sig == SIGKILL || sig == SIGSTOP) {
      return Refuse(SignalName(sig) + " cannot be caught");
    }
    if (RaisedByFaults(sig)) {
      return Refuse(SignalName(sig) + " is raised by faults");
    }
    // The C library refuses those it keeps for its threads.
    if (sigaddset(set, sig) != 0) {
      return Refuse(SignalName(sig) + " is kept by the C library");
    }
  }
  return Error();
}

}  // namespace

SignalForwarder::SignalForwarder(const sigset_t& set, int wake_signal,
                                 std::function<void(int)> on_signal)
    : set_(set), wake_signal_(wake_signal), on_signal_(std::move(on_signal)) {}

Result<std::unique_ptr<SignalForwarder>> SignalForwarder::Start(
    std::span<const int> signals, Queue<int>* queue) {
  if (queue == nullptr) return {nullptr, Refuse("no queue to deliver to")};
  return Start(signals, [queue](int sig) { (void)queue->TrySend(sig); });
}

Result<std::unique_ptr<SignalForwarder>> SignalForwarder::Start(
    std::span<const int> signals, std::function<void(int)> on_signal) {
  sigset_t set;
  if (Error err = SignalSet(signals, &set); !err.ok()) return {nullptr, err};
  if (!on_signal) return {nullptr, Refuse("no function to call")};
  std::unique_ptr<SignalForwarder> fwd(
      new SignalForwarder(set, signals.front(), std::move(on_signal)));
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
