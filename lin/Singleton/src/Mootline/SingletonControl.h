#pragma once

// The platform layer's process-wide objects register here when they are
// created, so that all of them can be destroyed together, oldest first.

#include "Utils/ThreadAnnotations.h"

#include <list>

class SingletonControlObserver {
public:
  virtual ~SingletonControlObserver() = default;
  // Destroys the object the observer stands for.
  virtual void cleanup() = 0;
};

class SingletonControl {
public:
  static SingletonControl* instance();

  // Appends the observer unless it is registered already.
  void addObserver(SingletonControlObserver* observer);
  // Takes the first entry equal to the observer out of the list.
  void removeObserver(SingletonControlObserver* observer);
  // Destroys every registered object in registration order. The lock is not
  // held while an object is destroyed, so its destructor may register or
  // remove entries itself.
  void freeObservers();

  // How many observers are registered.
  size_t size() const;

private:
  SingletonControl() = default;
  SingletonControl(const SingletonControl&) = delete;
  SingletonControl& operator=(const SingletonControl&) = delete;

  // Held only around the list, never while an object is made or destroyed.
  mutable Utils::Mutex _mutex;
  std::list<SingletonControlObserver*> _observers VX_GUARDED_BY(_mutex);
};
