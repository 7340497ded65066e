#pragma once

// Singleton<T>: a public base of T that creates the one T on first use and
// registers it with SingletonControl before T's own constructor runs.

#include "Mootline/SingletonControl.h"
#include "Utils/ThreadAnnotations.h"

template <class T> class Singleton : SingletonControlObserver {
public:
  // With true: the current object or null, never creating one. With false:
  // the object, created on first use. Concurrent first calls create one.
  static T* inst(bool existingOnly = false) {
    Utils::LockGuard<Utils::RecursiveMutex> lock(mutex());
    if (_instance || existingOnly) return _instance;
    T* created = nullptr;
    try {
      created = new T();
    } catch (...) {
      // The base registered the object before T's constructor failed; the
      // registry must not keep a pointer to freed memory.
      SingletonControl::instance()->removeObserver(lastRegistered());
      throw;
    }
    _instance = created;
    return _instance;
  }

  ~Singleton() override {}

  // Destroys the object, if any; a later inst(false) creates a new one.
  void cleanup() override {
    T* doomed = nullptr;
    {
      Utils::LockGuard<Utils::RecursiveMutex> lock(mutex());
      doomed = _instance;
      _instance = nullptr;
    }
    delete doomed;
  }

protected:
  Singleton() {
    lastRegistered() = this;
    SingletonControl::instance()->addObserver(this);
  }

private:
  Singleton(const Singleton&) = delete;
  Singleton& operator=(const Singleton&) = delete;

  // Made on first use: a singleton may be asked for from a static
  // initialiser of another unit.
  static Utils::RecursiveMutex& mutex() {
    static Utils::RecursiveMutex m;
    return m;
  }
  // The base being constructed under the creation lock.
  static SingletonControlObserver*& lastRegistered() {
    static SingletonControlObserver* last = nullptr;
    return last;
  }

  static T* _instance VX_GUARDED_BY(mutex());
};

template <class T> T* Singleton<T>::_instance = nullptr;
