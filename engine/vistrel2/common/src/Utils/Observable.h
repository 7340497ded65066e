#pragma once

// A set of observer pointers ordered by address, with its own recursive
// mutex: adding, removing and raising all take it, so an observer may add
// or remove observers from inside a raised call on the same thread.

#include "Utils/ThreadAnnotations.h"

#include <boost/function.hpp>

#include <set>

namespace kvx {

template <class T> class Observable {
public:
  void add(T* observer) {
    Utils::LockGuard<Utils::RecursiveMutex> lock(m_observersLock);
    m_observers.insert(observer);
  }
  void remove(T* observer) {
    Utils::LockGuard<Utils::RecursiveMutex> lock(m_observersLock);
    m_observers.erase(observer);
  }
  // Calls `call` on every observer in address order, under the mutex.
  void raise(const boost::function<void(T*)>& call) {
    Utils::LockGuard<Utils::RecursiveMutex> lock(m_observersLock);
    const std::set<T*> now(m_observers);
    for (T* o : now)
      if (m_observers.count(o)) call(o);
  }
  size_t observerCount() const {
    Utils::LockGuard<Utils::RecursiveMutex> lock(m_observersLock);
    return m_observers.size();
  }

protected:
  ~Observable() = default;

private:
  // Re-entered on purpose (an observer's call adds or removes), through
  // calls the analysis does not see into.
  mutable Utils::RecursiveMutex m_observersLock;
  std::set<T*> m_observers VX_GUARDED_BY(m_observersLock);
};

} // namespace kvx
