#pragma once

// Locks the compiler checks (the reader-writer locks are in
// Utils/ThreadAnnotations.h, which includes this). clang's thread-safety analysis
// (-Wthread-safety, an error in every clang build) proves, function by
// function, that a member declared VX_GUARDED_BY(lock) is only read or
// written with that lock held, that a method declared VX_REQUIRES(lock) is
// only called with it held and one declared VX_EXCLUDES(lock) only without
// it. The standard and boost mutexes carry no annotations, so guarded data
// sits behind the wrappers below; under g++ the macros are empty and the
// wrappers are the plain mutexes they hold.
//
//   mutable Utils::Mutex m_lock;
//   int m_count VX_GUARDED_BY(m_lock) = 0;
//   void bump() VX_EXCLUDES(m_lock) {
//     Utils::LockGuard<Utils::Mutex> lock(m_lock);
//     ++m_count;
//   }
//
// Waits on a condition go through UniqueLock, which a
// Utils::ConditionVariable (Mutex only) or a
// std::condition_variable_any (any of the three) takes. A predicate that
// reads guarded members says which lock it runs under:
//   cv.wait(lock, [this]() VX_REQUIRES(m_lock) { return m_count > 0; });

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define VX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VX_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are locks (or, scoped, hold one for a scope).
#define VX_CAPABILITY(name) VX_THREAD_ANNOTATION(capability(name))
#define VX_SCOPED_CAPABILITY VX_THREAD_ANNOTATION(scoped_lockable)
// On a member: the lock that guards it (the pointer itself, or what it
// points to).
#define VX_GUARDED_BY(lock) VX_THREAD_ANNOTATION(guarded_by(lock))
#define VX_PT_GUARDED_BY(lock) VX_THREAD_ANNOTATION(pt_guarded_by(lock))
// On a lock member: the order in which locks may be nested (checked with
// -Wthread-safety-beta only; it documents the order otherwise).
#define VX_ACQUIRED_BEFORE(...) VX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define VX_ACQUIRED_AFTER(...) VX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// On a function: the locks its callers must hold (exclusively or shared), or
// must not hold.
#define VX_REQUIRES(...) VX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VX_REQUIRES_SHARED(...) VX_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define VX_EXCLUDES(...) VX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// On a function: it takes or lets go of the locks named (no name: the
// object itself).
#define VX_ACQUIRE(...) VX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VX_ACQUIRE_SHARED(...) VX_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define VX_RELEASE(...) VX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VX_RELEASE_SHARED(...) VX_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define VX_RELEASE_GENERIC(...) VX_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define VX_TRY_ACQUIRE(...) VX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define VX_TRY_ACQUIRE_SHARED(...) VX_THREAD_ANNOTATION(try_acquire_shared_capability(__VA_ARGS__))
// On a function: it checks at run time that the lock is held (shared: that
// the caller may read what it guards), or returns the lock named.
#define VX_ASSERT_CAPABILITY(lock) VX_THREAD_ANNOTATION(assert_capability(lock))
#define VX_ASSERT_SHARED_CAPABILITY(lock) VX_THREAD_ANNOTATION(assert_shared_capability(lock))
#define VX_RETURN_CAPABILITY(lock) VX_THREAD_ANNOTATION(lock_returned(lock))
// A function the analysis cannot follow (a lock handed over between
// functions); say why next to it.
#define VX_NO_THREAD_SAFETY_ANALYSIS VX_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace Utils {

class ConditionVariable;

// std::mutex.
class VX_CAPABILITY("mutex") Mutex {
public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() VX_ACQUIRE() { m_mutex.lock(); }
  void unlock() VX_RELEASE() { m_mutex.unlock(); }
  bool try_lock() VX_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

private:
  friend class ConditionVariable;
  std::mutex m_mutex;
};

// std::recursive_mutex. The analysis counts no depth: a scope that takes
// it again while holding it is reported, as such a re-entry is what the
// recursion usually hides; code that re-enters on purpose does so through
// a function the analysis cannot see into.
class VX_CAPABILITY("mutex") RecursiveMutex {
public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock() VX_ACQUIRE() { m_mutex.lock(); }
  void unlock() VX_RELEASE() { m_mutex.unlock(); }
  bool try_lock() VX_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

private:
  std::recursive_mutex m_mutex;
};

// Holds a lock exclusively for its scope (std::lock_guard).
template <class M> class VX_SCOPED_CAPABILITY LockGuard {
public:
  explicit LockGuard(M& mutex) VX_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
  // Takes over a lock the caller has just taken (std::adopt_lock).
  LockGuard(M& mutex, std::adopt_lock_t) VX_REQUIRES(mutex) : m_mutex(mutex) {}
  ~LockGuard() VX_RELEASE() { m_mutex.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

private:
  M& m_mutex;
};

// Holds a lock exclusively from its construction, may let it go and take
// it again (std::unique_lock): for condition waits, and for scopes that
// must call out without the lock part of the way.
template <class M> class VX_SCOPED_CAPABILITY UniqueLock {
public:
  explicit UniqueLock(M& mutex) VX_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
  ~UniqueLock() VX_RELEASE() {
    if (m_owns) m_mutex.unlock();
  }
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void lock() VX_ACQUIRE() {
    m_mutex.lock();
    m_owns = true;
  }
  void unlock() VX_RELEASE() {
    m_owns = false;
    m_mutex.unlock();
  }
  bool owns_lock() const { return m_owns; }
  M& mutex() const { return m_mutex; }

private:
  M& m_mutex;
  bool m_owns = true;
};

// std::condition_variable for a UniqueLock<Mutex>. Each wait returns with
// the lock held again, as the analysis assumes of a call that neither takes
// nor lets go of it. A predicate runs with the lock held, which the analysis
// cannot see through the lock passed by reference: it is checked where it is
// written instead (VX_REQUIRES on the lambda).
class ConditionVariable {
public:
  void notify_one() noexcept { m_cv.notify_one(); }
  void notify_all() noexcept { m_cv.notify_all(); }

  void wait(UniqueLock<Mutex>& lock) {
    std::unique_lock<std::mutex> native = adopt(lock);
    m_cv.wait(native);
    native.release();
  }
  template <class Predicate>
  void wait(UniqueLock<Mutex>& lock, Predicate pred) VX_NO_THREAD_SAFETY_ANALYSIS {
    while (!pred())
      wait(lock);
  }
  template <class Clock, class Duration>
  std::cv_status wait_until(UniqueLock<Mutex>& lock,
                            const std::chrono::time_point<Clock, Duration>& when) {
    std::unique_lock<std::mutex> native = adopt(lock);
    const std::cv_status status = m_cv.wait_until(native, when);
    native.release();
    return status;
  }
  template <class Clock, class Duration, class Predicate>
  bool wait_until(UniqueLock<Mutex>& lock, const std::chrono::time_point<Clock, Duration>& when,
                  Predicate pred) VX_NO_THREAD_SAFETY_ANALYSIS {
    while (!pred())
      if (wait_until(lock, when) == std::cv_status::timeout) return pred();
    return true;
  }
  template <class Rep, class Period>
  std::cv_status wait_for(UniqueLock<Mutex>& lock, const std::chrono::duration<Rep, Period>& d) {
    return wait_until(lock, std::chrono::steady_clock::now() + d);
  }
  template <class Rep, class Period, class Predicate>
  bool wait_for(UniqueLock<Mutex>& lock, const std::chrono::duration<Rep, Period>& d,
                Predicate pred) {
    return wait_until(lock, std::chrono::steady_clock::now() + d, std::move(pred));
  }

private:
  static std::unique_lock<std::mutex> adopt(UniqueLock<Mutex>& lock) {
    return std::unique_lock<std::mutex>(lock.mutex().m_mutex, std::adopt_lock);
  }

  std::condition_variable m_cv;
};

} // namespace Utils
