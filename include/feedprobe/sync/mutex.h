// Mutex, MutexLock and CondVar: std::mutex and std::condition_variable with
// the lock annotations of thread_annotations.h, so that clang checks every
// use of the data they guard.
//
// Mutex is not recursive. MutexLock holds a Mutex for its scope. A CondVar
// is waited on with its Mutex held; Wait may return without a notification
// (as std::condition_variable may), so callers wait in a loop on their own
// condition:
//
//   MutexLock lock(&mu_);
//   while (count_ == 0) not_empty_.Wait(&mu_);
//
// None of these can be copied or moved; none allocates.
#ifndef FEEDPROBE_SYNC_MUTEX_H_
#define FEEDPROBE_SYNC_MUTEX_H_

#include "feedprobe/export.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "feedprobe/sync/thread_annotations.h"

namespace feedprobe::sync {

/// A non-recursive mutex that clang's lock analysis knows as a lock.
class FP_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  /// Takes the mutex, waiting while another thread holds it.
  void Lock() FP_ACQUIRE() { mu_.lock(); }
  /// Lets go of the mutex, which this thread holds.
  void Unlock() FP_RELEASE() { mu_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mu_;
};

/// Holds a Mutex from its construction to the end of its scope.
class FP_SCOPED_CAPABILITY MutexLock {
 public:
  /// Takes *mu, which must outlive the lock.
  explicit MutexLock(Mutex* mu) FP_ACQUIRE(mu) : mu_(mu) { mu_->Lock(); }
  ~MutexLock() FP_RELEASE() { mu_->Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* const mu_;
};

/// A condition variable waited on with a Mutex held.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  /// Releases *mu, waits for a notification (or a spurious wake) and takes
  /// *mu again before returning.
  void Wait(Mutex* mu) FP_REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu->mu_, std::adopt_lock);
    cv_.wait(lock);
    (void)lock.release();  // still held: the caller's lock owns it
  }

  /// As Wait, returning false once deadline has passed.
  template <typename Clock, typename Duration>
  bool WaitUntil(Mutex* mu,
                 const std::chrono::time_point<Clock, Duration>& deadline)
      FP_REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu->mu_, std::adopt_lock);
    const std::cv_status status = cv_.wait_until(lock, deadline);
    (void)lock.release();
    return status == std::cv_status::no_timeout;
  }

  /// Wakes one waiter; with or without the mutex held.
  void Signal() { cv_.notify_one(); }
  /// Wakes every waiter; with or without the mutex held.
  void SignalAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace feedprobe::sync

#endif  // FEEDPROBE_SYNC_MUTEX_H_
