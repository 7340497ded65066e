#include "Mootline/SingletonControl.h"

#include <algorithm>

SingletonControl* SingletonControl::instance() {
  // Destroyed at exit with the list entries only; the registered objects are
  // left alone.
  static SingletonControl control;
  return &control;
}

void SingletonControl::addObserver(SingletonControlObserver* observer) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  if (std::find(_observers.begin(), _observers.end(), observer) == _observers.end())
    _observers.push_back(observer);
}

void SingletonControl::removeObserver(SingletonControlObserver* observer) {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  auto it = std::find(_observers.begin(), _observers.end(), observer);
  if (it != _observers.end()) _observers.erase(it);
}

void SingletonControl::freeObservers() {
  for (;;) {
    SingletonControlObserver* front = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lock(_mutex);
      if (_observers.empty()) return;
      front = _observers.front();
    }
    front->cleanup();
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _observers.remove(front);
  }
}

size_t SingletonControl::size() const {
  std::lock_guard<std::recursive_mutex> lock(_mutex);
  return _observers.size();
}
