#include "TR3/DelegateManagers/DelegateManagerBase.h"

void DelegateManagerBase::NotifyObservers(CBaseObserverData* data) {
  Utils::SharedLockGuard lock(_lock);
  for (CBaseObserver* observer : _observers)
    observer->Notification(data);
}

void DelegateManagerBase::AddObserver(CBaseObserver* observer) {
  Utils::LockGuard<Utils::SharedMutex> lock(_lock);
  _observers.insert(observer);
}

void DelegateManagerBase::RemoveObserver(CBaseObserver* observer) {
  Utils::LockGuard<Utils::SharedMutex> lock(_lock);
  _observers.erase(observer);
}

bool DelegateManagerBase::hasObserver(CBaseObserver* observer) const {
  Utils::SharedLockGuard lock(_lock);
  return _observers.count(observer) != 0;
}

size_t DelegateManagerBase::observerCount() const {
  Utils::SharedLockGuard lock(_lock);
  return _observers.size();
}
