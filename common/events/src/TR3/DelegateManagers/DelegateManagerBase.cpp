#include "TR3/DelegateManagers/DelegateManagerBase.h"

#include <boost/thread/lock_types.hpp>

#include <mutex>

void DelegateManagerBase::NotifyObservers(CBaseObserverData* data) {
  boost::shared_lock<boost::shared_mutex> lock(_lock);
  for (CBaseObserver* observer : _observers)
    observer->Notification(data);
}

void DelegateManagerBase::AddObserver(CBaseObserver* observer) {
  std::lock_guard<boost::shared_mutex> lock(_lock);
  _observers.insert(observer);
}

void DelegateManagerBase::RemoveObserver(CBaseObserver* observer) {
  std::lock_guard<boost::shared_mutex> lock(_lock);
  _observers.erase(observer);
}

bool DelegateManagerBase::hasObserver(CBaseObserver* observer) const {
  boost::shared_lock<boost::shared_mutex> lock(_lock);
  return _observers.count(observer) != 0;
}

size_t DelegateManagerBase::observerCount() const {
  boost::shared_lock<boost::shared_mutex> lock(_lock);
  return _observers.size();
}
