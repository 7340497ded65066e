/*
 * Keeps a mutex-guarded, process-wide list of observer pointers, compared by address, and calls
 * cleanup() on them front to back when everything is to go.
 */
#include "Mootline/SingletonControl.h"

#include <algorithm>

SingletonControl* SingletonControl::instance() {
  // Destroyed at exit with the list entries only; the registered objects are
  // left alone.
  static SingletonControl control;
  return &control;
}

void SingletonControl::addObserver(SingletonControlObserver* observer) {
  Utils::LockGuard<Utils::Mutex> lock(_mutex);
  if (std::find(_observers.begin(), _observers.end(), observer) == _observers.end())
    _observers.push_back(observer);
}

void SingletonControl::removeObserver(SingletonControlObserver* observer) {
  Utils::LockGuard<Utils::Mutex> lock(_mutex);
  auto it = std::find(_observers.begin(), _observers.end(), observer);
  if (it != _observers.end()) _observers.erase(it);
}

void SingletonControl::freeObservers() {
  for (;;) {
    SingletonControlObserver* front = nullptr;
    {
      Utils::LockGuard<Utils::Mutex> lock(_mutex);
      if (_observers.empty()) return;
      // Read afresh each round, so entries appended by a cleanup() are reached too and the loop
      // ends only on an empty list.
      front = _observers.front();
    }
    front->cleanup();
    Utils::LockGuard<Utils::Mutex> lock(_mutex);
    // Does nothing if cleanup() already took its own entry out.
    _observers.remove(front);
  }
}

size_t SingletonControl::size() const {
  Utils::LockGuard<Utils::Mutex> lock(_mutex);
  return _observers.size();
}
