#pragma once

// A subscription of one object to the notification adaptor of interface T:
// subscribes when built, unsubscribes when destroyed, both on the GTK main
// thread, where the adaptor also delivers. The flag selects between the two
// attendee adaptors (true: bundled attendees) and is false elsewhere.
//
// The operations are defined with the event wiring, which instantiates the
// subscription of every interface it holds an adaptor for; a library that
// only subscribes needs nothing but this header and its interface.

template <class T> class CNotificationsAdaptor;

template <class T, bool Flag> class CSubscriber {
public:
  explicit CSubscriber(T* subscriber);
  ~CSubscriber();

  // The adaptor of T held by the application's event wiring; null while the
  // wiring holds none. Looked up anew on every call.
  static CNotificationsAdaptor<T>* selectAdaptor();

private:
  CSubscriber(const CSubscriber&) = delete;
  CSubscriber& operator=(const CSubscriber&) = delete;

  T* _subscriber;
};

// The base through which a handler both implements T and receives its
// events for exactly as long as it exists. The subscription is a member, so
// it ends after the handler's own destructor and before T's part goes.
template <class T, bool Flag> class CAutoSubscriber : public T {
public:
  CAutoSubscriber() : _subscription(static_cast<T*>(this)) {}
  virtual ~CAutoSubscriber() {}

private:
  CAutoSubscriber(const CAutoSubscriber&) = delete;
  CAutoSubscriber& operator=(const CAutoSubscriber&) = delete;

  CSubscriber<T, Flag> _subscription;
};
