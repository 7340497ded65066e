#pragma once

// The annotated locks of Utils/AnnotatedMutex.h and the reader-writer locks
// beside them. AnnotatedMutex.h alone spares its includers boost's headers
// (the logger's header, which every source includes, uses it).

#include "Utils/AnnotatedMutex.h"

#include <boost/thread/shared_mutex.hpp>

#include <shared_mutex>

namespace Utils {

// A reader-writer lock: one writer or many readers. SharedMutex is
// boost::shared_mutex; StdSharedMutex the standard library's (the
// platform's), whose uncontended holds cost a fraction of boost's, for
// locks taken at a high rate.
template <class Native> class VX_CAPABILITY("shared_mutex") BasicSharedMutex {
public:
  BasicSharedMutex() = default;
  BasicSharedMutex(const BasicSharedMutex&) = delete;
  BasicSharedMutex& operator=(const BasicSharedMutex&) = delete;

  void lock() VX_ACQUIRE() { m_mutex.lock(); }
  void unlock() VX_RELEASE() { m_mutex.unlock(); }
  bool try_lock() VX_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }
  void lock_shared() VX_ACQUIRE_SHARED() { m_mutex.lock_shared(); }
  void unlock_shared() VX_RELEASE_SHARED() { m_mutex.unlock_shared(); }
  bool try_lock_shared() VX_TRY_ACQUIRE_SHARED(true) { return m_mutex.try_lock_shared(); }

private:
  Native m_mutex;
};
using SharedMutex = BasicSharedMutex<boost::shared_mutex>;
using StdSharedMutex = BasicSharedMutex<std::shared_mutex>;

// Holds a reader-writer lock shared for its scope (std::shared_lock).
template <class M> class VX_SCOPED_CAPABILITY BasicSharedLockGuard {
public:
  explicit BasicSharedLockGuard(M& mutex) VX_ACQUIRE_SHARED(mutex) : m_mutex(mutex) {
    m_mutex.lock_shared();
  }
  ~BasicSharedLockGuard() VX_RELEASE() { m_mutex.unlock_shared(); }
  BasicSharedLockGuard(const BasicSharedLockGuard&) = delete;
  BasicSharedLockGuard& operator=(const BasicSharedLockGuard&) = delete;

private:
  M& m_mutex;
};
using SharedLockGuard = BasicSharedLockGuard<SharedMutex>;
using StdSharedLockGuard = BasicSharedLockGuard<StdSharedMutex>;

} // namespace Utils
