#pragma once
// Lock discipline written into declarations: clang's -Wthread-safety checks it,
// other compilers see nothing. Annotate a member with GUARDED_BY(mutex_), a
// private helper that expects the lock with REQUIRES(mutex_), and use
// qv::Mutex / qv::MutexLock (below) instead of std::mutex / std::lock_guard so
// the analysis knows when the lock is held.
#include <mutex>

#if defined(__clang__)
#define QV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QV_THREAD_ANNOTATION(x)
#endif

#ifndef CAPABILITY
#define CAPABILITY(x) QV_THREAD_ANNOTATION(capability(x))
#endif
#ifndef SCOPED_CAPABILITY
#define SCOPED_CAPABILITY QV_THREAD_ANNOTATION(scoped_lockable)
#endif
#ifndef GUARDED_BY
#define GUARDED_BY(x) QV_THREAD_ANNOTATION(guarded_by(x))
#endif
#ifndef PT_GUARDED_BY
#define PT_GUARDED_BY(x) QV_THREAD_ANNOTATION(pt_guarded_by(x))
#endif
#ifndef ACQUIRED_BEFORE
#define ACQUIRED_BEFORE(...) QV_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#endif
#ifndef ACQUIRED_AFTER
#define ACQUIRED_AFTER(...) QV_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#endif
#ifndef REQUIRES
#define REQUIRES(...) QV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#endif
#ifndef REQUIRES_SHARED
#define REQUIRES_SHARED(...) QV_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#endif
#ifndef ACQUIRE
#define ACQUIRE(...) QV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#endif
#ifndef RELEASE
#define RELEASE(...) QV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#endif
#ifndef TRY_ACQUIRE
#define TRY_ACQUIRE(...) QV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#endif
#ifndef EXCLUDES
#define EXCLUDES(...) QV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#endif
#ifndef ASSERT_CAPABILITY
#define ASSERT_CAPABILITY(x) QV_THREAD_ANNOTATION(assert_capability(x))
#endif
#ifndef RETURN_CAPABILITY
#define RETURN_CAPABILITY(x) QV_THREAD_ANNOTATION(lock_returned(x))
#endif
#ifndef NO_THREAD_SAFETY_ANALYSIS
#define NO_THREAD_SAFETY_ANALYSIS QV_THREAD_ANNOTATION(no_thread_safety_analysis)
#endif

namespace qv {

// A standard mutex the analysis can see. Satisfies Lockable, so it also works
// with std::condition_variable_any, std::scoped_lock and std::unique_lock.
template <class StdMutex>
class CAPABILITY("mutex") AnnotatedMutex {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }
  // Tells the analysis the caller holds the lock (no run-time check).
  void assert_held() const ASSERT_CAPABILITY(this) {}

 private:
  StdMutex m_;
};

// Holds a mutex for a scope. unlock()/lock() let it serve as the lock of
// std::condition_variable_any::wait and release early.
template <class M>
class SCOPED_CAPABILITY AnnotatedLock {
 public:
  explicit AnnotatedLock(M& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  ~AnnotatedLock() RELEASE() {
    if (held_) m_.unlock();
  }
  AnnotatedLock(const AnnotatedLock&) = delete;
  AnnotatedLock& operator=(const AnnotatedLock&) = delete;

  void lock() ACQUIRE() {
    m_.lock();
    held_ = true;
  }
  void unlock() RELEASE() {
    held_ = false;
    m_.unlock();
  }

 private:
  M& m_;
  bool held_ = true;
};

using Mutex = AnnotatedMutex<std::mutex>;
using MutexLock = AnnotatedLock<Mutex>;

// For state whose public calls nest (a locked call that calls another public
// one). The analysis does not model re-entry, so take it at most once per
// function body.
using RecursiveMutex = AnnotatedMutex<std::recursive_mutex>;
using RecursiveMutexLock = AnnotatedLock<RecursiveMutex>;

}  // namespace qv
