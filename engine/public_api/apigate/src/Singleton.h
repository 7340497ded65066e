#pragma once

// One process-wide object of T, created on first use and destroyed by
// cleanup(). Readers take the access lock shared; creation and deletion take
// it exclusively and test the pointer again, so that racing threads get one
// object and its constructor runs once.

#include "Utils/ThreadAnnotations.h"

namespace tvrq {

template <class T> class Singleton {
public:
  virtual ~Singleton() {}

  static T* instance() {
    {
      Utils::SharedLockGuard lock(_access);
      if (_instance) return _instance;
    }
    Utils::LockGuard<Utils::SharedMutex> lock(_access);
    if (!_instance) _instance = new T();
    return _instance;
  }

  static void cleanup() {
    {
      Utils::SharedLockGuard lock(_access);
      if (!_instance) return;
    }
    Utils::LockGuard<Utils::SharedMutex> lock(_access);
    if (!_instance) return;
    delete _instance;
    _instance = nullptr;
  }

  // The object when it exists, without creating it.
  static T* existing() {
    Utils::SharedLockGuard lock(_access);
    return _instance;
  }

protected:
  Singleton() {}

private:
  static Utils::SharedMutex _access;
  static T* _instance VX_GUARDED_BY(_access);
};

template <class T> Utils::SharedMutex Singleton<T>::_access;
template <class T> T* Singleton<T>::_instance = nullptr;

} // namespace tvrq
