// Lock annotations that clang's -Wthread-safety checks at compile time.
//
// A member declared FP_GUARDED_BY(mu_) may only be touched with mu_ held; a
// function declared FP_REQUIRES(mu_) may only be called with it held, and
// FP_EXCLUDES(mu_) only without. The analysis runs in the clang builds
// configured with FP_THREAD_SAFETY (the sanitizer and fuzz presets); other
// compilers see nothing. The standard library's mutexes carry no
// annotations, so locks that are checked use feedprobe::sync::Mutex
// (mutex.h).
//
// The macros carry the FP_ prefix because this header is public: a user's
// own GUARDED_BY (as leveldb and others define it) must not collide.
#ifndef FEEDPROBE_SYNC_THREAD_ANNOTATIONS_H_
#define FEEDPROBE_SYNC_THREAD_ANNOTATIONS_H_

#include "feedprobe/export.h"

#if defined(__clang__)
#define FP_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define FP_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are locks ("mutex" in the messages).
#define FP_CAPABILITY(x) FP_THREAD_ANNOTATION(capability(x))
// On a class: an RAII holder that acquires in its constructor and releases
// in its destructor.
#define FP_SCOPED_CAPABILITY FP_THREAD_ANNOTATION(scoped_lockable)
// On a data member: read or written only with the lock held.
#define FP_GUARDED_BY(x) FP_THREAD_ANNOTATION(guarded_by(x))
// On a pointer member: what it points to is guarded by the lock.
#define FP_PT_GUARDED_BY(x) FP_THREAD_ANNOTATION(pt_guarded_by(x))
// On a function: the caller must hold (or must not hold) the locks.
#define FP_REQUIRES(...) FP_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define FP_EXCLUDES(...) FP_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a function: it takes, or gives up, the locks (the object's own lock
// when none is named).
#define FP_ACQUIRE(...) FP_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define FP_RELEASE(...) FP_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define FP_TRY_ACQUIRE(...) \
  FP_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// On a function: the analysis trusts, without checking, that the lock is
// held from here on.
#define FP_ASSERT_CAPABILITY(x) FP_THREAD_ANNOTATION(assert_capability(x))
// On a function returning a lock by reference or pointer.
#define FP_RETURN_CAPABILITY(x) FP_THREAD_ANNOTATION(lock_returned(x))
// Turns the analysis off for one function; say why where it is used.
#define FP_NO_THREAD_SAFETY_ANALYSIS \
  FP_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // FEEDPROBE_SYNC_THREAD_ANNOTATIONS_H_
