// The observer set of a delegate manager: address order, idempotent adds and
// removes, exceptions, and an observer that is never reached while it is
// partly built or partly destroyed.

#include "Support/EventsFixture.h"
#include "Support/RecordingSubscribers.h"

#include "Log/LogCapture.h"
#include "TR3/DelegateManagers/VoIPNotificationsDelegateManager.h"
#include "TR3/Delegates/SessionNotificationsDelegate.h"

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

namespace {

class Listener : public CBaseObserver {
public:
  Listener(DelegateManagerBase* m, std::vector<const Listener*>* heard)
      : CBaseObserver(m), _heard(heard) {}
  void Notification(CBaseObserverData*) override { _heard->push_back(this); }
  using CBaseObserver::attach;
  using CBaseObserver::detach;

private:
  std::vector<const Listener*>* _heard;
};

TEST(DelegateManager, NotifiesInAddressOrderNotRegistrationOrder) {
  DelegateManagerBase manager;
  std::vector<const Listener*> heard;
  Listener a(&manager, &heard), b(&manager, &heard), c(&manager, &heard);
  for (Listener* l : {&c, &a, &b})
    l->attach();
  CBaseObserverData data(0);
  manager.NotifyObservers(&data);
  std::vector<const Listener*> sorted{&a, &b, &c};
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, heard);
}

TEST(DelegateManager, AddingTwiceOrRemovingAnAbsentObserverChangesNothing) {
  DelegateManagerBase manager;
  std::vector<const Listener*> heard;
  Listener a(&manager, &heard), never(&manager, &heard);
  a.attach();
  a.attach();
  EXPECT_EQ(1u, manager.observerCount());
  manager.RemoveObserver(&never);
  EXPECT_EQ(1u, manager.observerCount());
  CBaseObserverData data(0);
  manager.NotifyObservers(&data);
  EXPECT_EQ(1u, heard.size());
  a.detach();
  a.detach();
  EXPECT_EQ(0u, manager.observerCount());
}

TEST(DelegateManager, ObserverEntersOnlyWhenAttached) {
  DelegateManagerBase manager;
  std::vector<const Listener*> heard;
  {
    Listener a(&manager, &heard);
    EXPECT_FALSE(manager.hasObserver(&a)) << "built is not yet attached";
    a.attach();
    EXPECT_TRUE(manager.hasObserver(&a));
  }
  EXPECT_EQ(0u, manager.observerCount()) << "the base destructor leaves as a safety net";
}

class Thrower : public CBaseObserver {
public:
  explicit Thrower(DelegateManagerBase* m) : CBaseObserver(m) { attach(); }
  ~Thrower() override { detach(); }
  void Notification(CBaseObserverData*) override { throw std::runtime_error("observer broke"); }
};

// The exception leaves NotifyObservers with the lock released: the observers
// after the thrower are skipped, and the set can be changed at once.
TEST(DelegateManager, ExceptionLeavesNotifyObserversWithTheLockReleased) {
  DelegateManagerBase manager;
  std::vector<const Listener*> heard;
  std::unique_ptr<Thrower> thrower(new Thrower(&manager));
  Listener later(&manager, &heard);
  later.attach();
  CBaseObserverData data(0);
  EXPECT_THROW(manager.NotifyObservers(&data), std::runtime_error);
  if (static_cast<void*>(&later) > static_cast<void*>(thrower.get())) EXPECT_TRUE(heard.empty());
  thrower.reset();
  manager.NotifyObservers(&data);
  EXPECT_FALSE(heard.empty());
}

// The application's delegate stops an observer's exception: the SDK thread
// sees a normal return and the failure is logged.
class SessionThrower : public CSessionNotificationsObserver {
public:
  explicit SessionThrower(DelegateManagerBase* m) : CSessionNotificationsObserver(m) { attach(); }
  ~SessionThrower() override { detach(); }
  void OnSessionStarted() override { throw std::runtime_error("handler broke"); }
};

class DelegateManagerCase : public EventsTest {};

TEST_F(DelegateManagerCase, ObserverExceptionNeverReturnsIntoTheSdkThread) {
  SessionThrower thrower(&wiring->sessionManager);
  LogTest::ScopedCapture log(Log::FLT);
  tvrq::ISessionNotificationsDelegate* sdk = wiring->sessionDelegate.get();
  bool returned = false;
  onSdkThread([&] {
    sdk->sessionStarted();
    returned = true;
  });
  EXPECT_TRUE(returned);
  EXPECT_EQ(Notes_t{"Delegate sessionStarted: an observer threw: handler broke"}, log->texts());
}

// While one thread notifies without pause, observers are built and destroyed
// on another: none is ever reached before its constructor finished or after
// its destructor began.
class Guarded : public CVoIPNotificationsObserver {
public:
  Guarded(DelegateManagerBase* m, std::atomic<int>* violations)
      : CVoIPNotificationsObserver(m), _violations(violations) {
    _name = "complete";
    attach();
  }
  ~Guarded() override {
    detach();
    _name.clear();
  }
  void OnvoipMuted() override {
    if (_name != "complete") ++*_violations;
  }

private:
  std::atomic<int>* _violations;
  std::string _name;
};

TEST(DelegateManager, NoObserverIsReachedPartlyBuiltOrPartlyDestroyed) {
  CVoIPNotificationsDelegateManager manager;
  std::atomic<int> violations{0};
  std::atomic<bool> stop{false};
  std::atomic<long> notified{0};
  std::thread notifier([&] {
    while (!stop) {
      manager.NotifyVoipMuted();
      ++notified;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    Guarded g(&manager, &violations);
    std::unique_ptr<Guarded> h(new Guarded(&manager, &violations));
  }
  stop = true;
  notifier.join();
  EXPECT_EQ(0, violations.load());
  EXPECT_GT(notified.load(), 0);
  EXPECT_EQ(0u, manager.observerCount());
}

} // namespace
