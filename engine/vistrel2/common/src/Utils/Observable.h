#pragma once

// A set of observer pointers ordered by address, with its own recursive
// mutex: adding, removing and raising all take it, so an observer may add
// or remove observers from inside a raised call on the same thread.

#include <boost/function.hpp>

#include <mutex>
#include <set>

namespace kvx {

template <class T> class Observable {
public:
  void add(T* observer) {
    std::lock_guard<std::recursive_mutex> lock(m_observersLock);
    m_observers.insert(observer);
  }
  void remove(T* observer) {
    std::lock_guard<std::recursive_mutex> lock(m_observersLock);
    m_observers.erase(observer);
  }
  // Calls `call` on every observer in address order, under the mutex.
  void raise(const boost::function<void(T*)>& call) {
    std::lock_guard<std::recursive_mutex> lock(m_observersLock);
    const std::set<T*> now(m_observers);
    for (T* o : now)
      if (m_observers.count(o)) call(o);
  }
  size_t observerCount() const {
    std::lock_guard<std::recursive_mutex> lock(m_observersLock);
    return m_observers.size();
  }

protected:
  ~Observable() = default;

private:
  mutable std::recursive_mutex m_observersLock;
  std::set<T*> m_observers;
};

} // namespace kvx
