#pragma once

// The last step of the event path: an adaptor is an object of a UI
// notification interface T whose operations, called on an SDK thread, are
// packed with copies of their arguments and posted to the GTK main thread,
// where each is made on every subscribed handler.
//
// The subscriber set belongs to the GTK main thread (subscribing,
// unsubscribing and delivering all run there). The notifying thread reads
// only an atomic count of it, to post nothing while nobody listens. Posted
// calls share the set with the adaptor instead of pointing at the adaptor,
// so a call still queued when the adaptor goes finds an empty set.

#include "Events/Subscriber.h"
#include "Log/Log.h"
#include "Mootline/Posting.h"
#include "Utils/ThreadAffinity.h"

#include <boost/container/small_vector.hpp>
#include <boost/function.hpp>

#include <atomic>
#include <cstddef>
#include <exception>
#include <memory>
#include <set>
#include <type_traits>
#include <utility>

namespace events_detail {

// Reports a subscriber's exception; the next subscriber is still called.
void logSubscriberFailure(const char* what);

// A subscription or its end without an adaptor: one FLT line, placed at the
// subscription's own source position whichever module instantiated it, so
// that log filters keyed on that position catch every instance.
enum NotReady { NotReadyForSubscription, NotReadyForUnsubscription };
void logNotReady(NotReady when);

} // namespace events_detail

template <class T> class CNotificationsAdaptor : public T {
public:
  typedef boost::function<void(T*)> Call;

  CNotificationsAdaptor() : _subscribers(std::make_shared<Subscribers>()) {}
  virtual ~CNotificationsAdaptor() { _subscribers->forget(); }

  // GTK main thread. Adding a present subscriber or removing an absent one
  // changes nothing.
  void addSubscriber(T* subscriber) {
    VX_DCHECK_ON(Utils::mainThread);
    _subscribers->add(subscriber);
  }
  void removeSubscriber(T* subscriber) {
    VX_DCHECK_ON(Utils::mainThread);
    _subscribers->remove(subscriber);
  }
  bool isSubscribed(T* subscriber) const {
    VX_DCHECK_ON(Utils::mainThread);
    return _subscribers->set.count(subscriber) != 0;
  }

  // Any thread.
  size_t subscriberCount() const { return _subscribers->count.load(std::memory_order_acquire); }

  // Posts `call` (anything callable with a T*) to run on every subscriber of
  // the moment it runs; false when nothing was posted (no subscriber), else
  // what posting answered.
  template <class F> bool dispatch(F&& call) {
    if (subscriberCount() == 0) return false;
    return os::post_to_main_thread(
        Posted<typename std::decay<F>::type>{_subscribers, std::forward<F>(call)}, nullptr);
  }

protected:
  // Forwards one operation of T with copies of its arguments. Nothing is
  // copied while nobody listens, so a dropped event costs no allocation.
  template <class... P, class... A> bool forward(void (T::*op)(P...), const A&... args) {
    if (subscriberCount() == 0) return false;
    return dispatch([op, args...](T* subscriber) { (subscriber->*op)(args...); });
  }

private:
  CNotificationsAdaptor(const CNotificationsAdaptor&) = delete;
  CNotificationsAdaptor& operator=(const CNotificationsAdaptor&) = delete;

  struct Subscribers {
    std::set<T*> set;
    std::atomic<size_t> count{0};

    void add(T* s) {
      set.insert(s);
      count.store(set.size(), std::memory_order_release);
    }
    void remove(T* s) {
      set.erase(s);
      count.store(set.size(), std::memory_order_release);
    }
    void forget() {
      set.clear();
      count.store(0, std::memory_order_release);
    }

    // Walks the set of this moment in address order. A subscriber removed by
    // an earlier one's call (destroyed, say) is skipped, not called.
    template <class F> void deliver(F& call) {
      const boost::container::small_vector<T*, 8> now(set.begin(), set.end());
      for (T* s : now) {
        if (!set.count(s)) continue;
        try {
          call(s);
        } catch (const std::exception& e) {
          events_detail::logSubscriberFailure(e.what());
        } catch (...) {
          events_detail::logSubscriberFailure("unknown exception");
        }
      }
    }
  };

  template <class F> struct Posted {
    std::shared_ptr<Subscribers> subscribers;
    F call;
    void operator()() {
      VX_DCHECK_ON_NAMED(Utils::mainThread, "CNotificationsAdaptor delivery");
      subscribers->deliver(call);
    }
  };

  const std::shared_ptr<Subscribers> _subscribers;
};

// The subscription's operations, instantiated by the event wiring (and by
// tests over interfaces of their own, with their own selectAdaptor).
template <class T, bool Flag>
CSubscriber<T, Flag>::CSubscriber(T* subscriber) : _subscriber(subscriber) {
  if (CNotificationsAdaptor<T>* adaptor = selectAdaptor())
    adaptor->addSubscriber(_subscriber);
  else
    events_detail::logNotReady(events_detail::NotReadyForSubscription);
}

template <class T, bool Flag> CSubscriber<T, Flag>::~CSubscriber() {
  if (CNotificationsAdaptor<T>* adaptor = selectAdaptor())
    adaptor->removeSubscriber(_subscriber);
  else
    events_detail::logNotReady(events_detail::NotReadyForUnsubscription);
}
