#include "feedprobe/sync/thread.h"

#include <signal.h>

#include <cstdio>
#include <memory>
#include <system_error>
#include <utility>

namespace feedprobe::sync {
namespace {

using Body = std::function<void()>;

void* Run(void* arg) {
  const std::unique_ptr<Body> body(static_cast<Body*>(arg));
  (*body)();
  return nullptr;
}

// Names the thread; a name the system refuses (too long) is cut to fit.
void SetName(pthread_t tid, const char* name) {
  char cut[16];
  std::snprintf(cut, sizeof cut, "%s", name);
  (void)pthread_setname_np(tid, cut);
}

}  // namespace

Result<Thread> Thread::Start(std::function<void()> body, ThreadOptions opts) {
  if (!body) {
    return {Thread(),
            Error::New("start thread: no body",
                       std::make_error_code(std::errc::invalid_argument))};
  }
  auto owned = std::make_unique<Body>(std::move(body));
  sigset_t old;
  if (opts.block_signals) {
    // The new thread inherits the mask in force while it is created.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
  }
  pthread_t tid;
  const int rc = pthread_create(&tid, nullptr, Run, owned.get());
  if (opts.block_signals) pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (rc != 0) return {Thread(), Error::FromErrno("start thread", rc)};
  (void)owned.release();  // Run owns it now
  if (opts.name != nullptr) SetName(tid, opts.name);
  return {Thread(tid), Error()};
}

Thread::Thread(Thread&& other) noexcept
    : tid_(other.tid_), joinable_(std::exchange(other.joinable_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    Join();
    tid_ = other.tid_;
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

Thread::~Thread() { Join(); }

void Thread::Join() {
  if (!joinable_) return;
  joinable_ = false;
  // A thread cannot wait for itself (pthread_join would fail with EDEADLK
  // and leave it unreclaimed): let it go instead.
  if (pthread_equal(tid_, pthread_self()) != 0) {
    pthread_detach(tid_);
    return;
  }
  pthread_join(tid_, nullptr);
}

void Thread::Detach() {
  if (!joinable_) return;
  joinable_ = false;
  pthread_detach(tid_);
}

}  // namespace feedprobe::sync
