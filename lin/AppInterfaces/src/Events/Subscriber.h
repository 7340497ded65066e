#pragma once

// A subscription of one object to the notification adaptor of interface T:
// subscribes when built, unsubscribes when destroyed. The flag selects
// between the two attendee adaptors and is false elsewhere.

#include "Events/SessionNotifications.h"

template <class T, bool Flag> class CSubscriber {
public:
  explicit CSubscriber(T* subscriber);
  ~CSubscriber();

private:
  CSubscriber(const CSubscriber&) = delete;
  CSubscriber& operator=(const CSubscriber&) = delete;

  T* _subscriber;
};

// Defined with the event wiring.
extern template class CSubscriber<CSessionNotifications, false>;
