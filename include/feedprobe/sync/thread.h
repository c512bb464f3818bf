// Thread: a thread started without exceptions and owned like any other
// resource.
//
// Start() runs body on a new thread, or returns the system's reason why it
// could not ("start thread: resource temporarily unavailable") and runs
// nothing; an empty body is refused ("start thread: no body",
// std::errc::invalid_argument). The Thread it returns is joinable: its
// owner either waits for the body to end with Join(), or gives the thread
// up with Detach() (it then runs on its own and must touch only what
// outlives it). A Thread that is
// still joinable when it is destroyed or assigned to is joined then, so a
// body that borrows from its owner's scope never outlives it.
//
// A Thread can be moved, not copied; a default-constructed or moved-from
// Thread is not joinable. Join() and Detach() are for the owner's thread;
// a body whose own Thread is joined on its thread (destroyed there, say)
// cannot wait for itself: the thread is detached instead. The body must not
// throw.
#ifndef FEEDPROBE_SYNC_THREAD_H_
#define FEEDPROBE_SYNC_THREAD_H_

#include "feedprobe/export.h"

#include <pthread.h>

#include <functional>

#include "feedprobe/error.h"

namespace feedprobe::sync {

/// How Thread::Start starts a thread.
struct ThreadOptions {
  /// Runs the new thread with every signal blocked instead of with its
  /// starter's signal mask, so that a signal sent to the process never lands
  /// on it (for threads that may outlive the set-up of signal delivery).
  bool block_signals = false;
  /// The thread's name as ps, top and perf show it (at most 15 bytes are
  /// kept); null for the starter's name.
  const char* name = nullptr;
};

/// An owned thread; see the file comment.
class Thread {
 public:
  /// Runs body (not empty) on a new thread, or fails and runs nothing.
  FEEDPROBE_EXPORT static Result<Thread> Start(std::function<void()> body,
                                               ThreadOptions opts = {});

  /// Not joinable.
  Thread() = default;
  /// Takes other's thread over; other is then not joinable.
  FEEDPROBE_EXPORT Thread(Thread&& other) noexcept;
  /// Joins this thread if joinable, then takes other's over.
  FEEDPROBE_EXPORT Thread& operator=(Thread&& other) noexcept;
  /// Joins if joinable.
  FEEDPROBE_EXPORT ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  /// Whether there is a thread to join or detach.
  bool joinable() const { return joinable_; }
  /// Waits for the body to end; does nothing unless joinable. Called on the
  /// thread itself, detaches it instead.
  FEEDPROBE_EXPORT void Join();
  /// Lets the thread run on unowned; does nothing unless joinable.
  FEEDPROBE_EXPORT void Detach();

  /// The thread's handle, for pthread_kill; only while joinable.
  pthread_t native_handle() const { return tid_; }

 private:
  explicit Thread(pthread_t tid) : tid_(tid), joinable_(true) {}

  pthread_t tid_{};
  bool joinable_ = false;
};

}  // namespace feedprobe::sync

#endif  // FEEDPROBE_SYNC_THREAD_H_
