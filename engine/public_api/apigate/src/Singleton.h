#pragma once

// One process-wide object of T, created on first use and destroyed by
// cleanup(). Readers take the access lock upgradeable; creation and deletion
// upgrade to exclusive ownership and test the pointer again, so that racing
// threads get one object and its constructor runs once.

#include <boost/thread/locks.hpp>
#include <boost/thread/shared_mutex.hpp>

namespace tvrq {

template <class T> class Singleton {
public:
  virtual ~Singleton() {}

  static T* instance() {
    boost::upgrade_lock<boost::shared_mutex> lock(_access);
    if (_instance) return _instance;
    boost::upgrade_to_unique_lock<boost::shared_mutex> unique(lock);
    if (!_instance) _instance = new T();
    return _instance;
  }

  static void cleanup() {
    boost::upgrade_lock<boost::shared_mutex> lock(_access);
    if (!_instance) return;
    boost::upgrade_to_unique_lock<boost::shared_mutex> unique(lock);
    if (!_instance) return;
    delete _instance;
    _instance = nullptr;
  }

  // The object when it exists, without creating it.
  static T* existing() {
    boost::shared_lock<boost::shared_mutex> lock(_access);
    return _instance;
  }

protected:
  Singleton() {}

private:
  static T* _instance;
  static boost::shared_mutex _access;
};

template <class T> T* Singleton<T>::_instance = nullptr;
template <class T> boost::shared_mutex Singleton<T>::_access;

} // namespace tvrq
