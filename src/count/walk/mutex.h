// A mutex, its scoped lock and a condition variable that clang's thread
// safety analysis can see (-Wthread-safety): a field marked GUARDED_BY(mu)
// may be touched only with mu held, a function marked REQUIRES(mu) only be
// called with it held, and the compiler checks both. Other compilers see
// plain std::mutex and std::condition_variable. Built with
// LINECOUNT_CHECK_LOCKS (the test builds), a mutex also keeps the thread
// that holds it, and AssertHeld ends the process on any other.
#ifndef LINECOUNT_COUNT_WALK_MUTEX_H_
#define LINECOUNT_COUNT_WALK_MUTEX_H_

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/platform.h"

#if defined(LINECOUNT_CHECK_LOCKS)
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#endif

#if defined(__clang__)
#define LINECOUNT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define LINECOUNT_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) LINECOUNT_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY LINECOUNT_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) LINECOUNT_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) LINECOUNT_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) \
  LINECOUNT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) LINECOUNT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) \
  LINECOUNT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) \
  LINECOUNT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) \
  LINECOUNT_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) LINECOUNT_THREAD_ANNOTATION(assert_capability(x))

// Tells the processor that this thread spins, so that it spares the
// other hardware thread of its core and leaves the loop quickly.
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

class CAPABILITY("mutex") Mutex {
 public:
  // The walk holds its mutex for a few hundred nanoseconds at a time: a
  // thread that finds it held tries again for a while before it sleeps in
  // the system, which would cost both it and the holder a system call.
  // Measured on 100,000 files on 15 processors: 74 ms without, 68 ms with.
  void Lock() ACQUIRE() {
    for (int spin = 0; spin < kSpinsBeforeSleep; ++spin) {
      if (mutex_.try_lock()) {
        Own();
        return;
      }
      SpinPause();
    }
    try {
      mutex_.lock();
    } catch (const std::system_error&) {
      // A threads library may make what a lock sleeps on only when a lock
      // first has to sleep, and be refused it when memory is short (as
      // Windows' is): this lock then spins until the mutex is free.
      while (!mutex_.try_lock()) std::this_thread::yield();
    }
    Own();
  }
  void Unlock() RELEASE() {
    Disown();
    mutex_.unlock();
  }
  // Takes the mutex when it is free at once; false, holding nothing, when
  // it is held (as a walk that makes no progress may hold it).
  bool TryLock() TRY_ACQUIRE(true) {
    if (!mutex_.try_lock()) return false;
    Own();
    return true;
  }
  // Tells the analysis that this thread holds the mutex, for code that it
  // cannot follow there; with LINECOUNT_CHECK_LOCKS, ends the process when
  // it does not.
  void AssertHeld() const ASSERT_CAPABILITY(this) {
#if defined(LINECOUNT_CHECK_LOCKS)
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
      std::fputs("a mutex is not held where it must be\n", stderr);
      std::abort();
    }
#endif
  }

 private:
  static constexpr int kSpinsBeforeSleep = 200;
  friend class CondVar;
#if defined(LINECOUNT_CHECK_LOCKS)
  // Written by the thread that holds the mutex, as it takes and lets go of
  // it; read by any: only the holder ever finds its own id there.
  std::atomic<std::thread::id> owner_;
  void Own() { owner_.store(std::this_thread::get_id()); }
  void Disown() { owner_.store(std::thread::id()); }
#else
  void Own() {}
  void Disown() {}
#endif
  std::mutex mutex_;
};

// Holds mu for its scope, or until Unlock lets go of it early.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mu_.Unlock();
  }
  void Unlock() RELEASE() {
    held_ = false;
    mu_.Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
  bool held_ = true;
};

class CondVar {
 public:
  CondVar() { PrepareCondition(cv_); }
  // Lets go of mu while it waits and holds it again when it returns, which
  // may be without a notification.
  void Wait(Mutex& mu) REQUIRES(mu) {
    mu.AssertHeld();
    std::unique_lock<std::mutex> lock(mu.mutex_, std::adopt_lock);
    mu.Disown();
    cv_.wait(lock);
    mu.Own();
    lock.release();
  }
  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

#endif  // LINECOUNT_COUNT_WALK_MUTEX_H_
