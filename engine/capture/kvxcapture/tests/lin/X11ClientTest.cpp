// The X11 client thread on a private server: connection, posted calls,
// alarm.

#include "support/Wait.h"
#include "support/Xvfb.h"

#include "Log/LogCapture.h"

#include "Log/Log.h"
#include "lin/X11Client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

// After gtest: Xlib's macros (None, Bool) clash with its templates.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

class RecClient : public X11Client {
public:
  RecClient() : X11Client("T11") {}
  void onX11Connected() override { connected = true; }
  void onAlarm() override {
    std::lock_guard<std::mutex> lock(m);
    alarms.push_back(X11Client::s_msecClock());
  }
  std::atomic<bool> connected{false};
  std::mutex m;
  std::vector<uint64_t> alarms;
};

bool hasText(const std::vector<std::string>& texts, const std::string& t) {
  return std::find(texts.begin(), texts.end(), t) != texts.end();
}

class X11ClientTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string missing = testsupport::Xvfb::missingTools(false);
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing << " on PATH";
    xvfb.start();
    setenv("VX_CAPTURE_DISPLAY", xvfb.display().c_str(), 1);
  }
  void TearDown() override { unsetenv("VX_CAPTURE_DISPLAY"); }
  testsupport::Xvfb xvfb;
};

TEST_F(X11ClientTest, PostedBeforeStartRunInOrderAfterConnecting) {
  RecClient* c = new RecClient();
  std::vector<int> order;
  std::atomic<bool> sawConnection{true};
  for (int i = 0; i < 100; ++i)
    c->postCall([&, i] {
      order.push_back(i);
      if (!c->connected) sawConnection = false;
    });
  std::promise<void> done;
  c->postCall([&] { done.set_value(); });
  c->start();
  ASSERT_TRUE(c->wait4Start());
  done.get_future().wait();
  c->stop();
  c->join();
  ASSERT_EQ(100u, order.size());
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(i, order[i]);
  EXPECT_TRUE(sawConnection);
  c->release();
}

class EventClient : public X11Client {
public:
  EventClient() : X11Client("T11") {}
  void onX11Event(XEvent* event) override {
    if (event->type == PropertyNotify) ++propertyEvents;
  }
  int propertyEvents = 0; // on the client's thread only
};

// Events Xlib has read while a call's requests went out reach the client
// before the next call runs, not after the whole run of calls: a long run
// would otherwise pile them up in Xlib's queue.
TEST_F(X11ClientTest, EventsReadDuringACallAreDispatchedBeforeTheNextCall) {
  EventClient* c = new EventClient();
  c->start();
  ASSERT_TRUE(c->wait4Start());
  std::vector<int> seen;
  std::promise<void> done;
  // Posted from the client's own thread, so that all of them run in one go.
  c->postCall([c, &seen, &done] {
    for (int i = 0; i < 5; ++i) {
      c->postCall([c, i] {
        Utils::LockGuard<Utils::Mutex> lock(c->displayLock);
        XSelectInput(c->display, c->root, PropertyChangeMask);
        const Atom atom = XInternAtom(c->display, "VX_TEST_PROPERTY", False);
        const long value = i;
        XChangeProperty(c->display, c->root, atom, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&value), 1);
        // The round trip reads the notification into Xlib's queue.
        XSync(c->display, False);
      });
      c->postCall([c, &seen] { seen.push_back(c->propertyEvents); });
    }
    c->postCall([&done] { done.set_value(); });
  });
  done.get_future().wait();
  c->stop();
  c->join();
  c->release();
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), seen);
}

TEST_F(X11ClientTest, AThrowingOrEmptyCallIsLoggedAndTheNextOneRuns) {
  RecClient* c = new RecClient();
  c->start();
  ASSERT_TRUE(c->wait4Start());
  LogTest::ScopedCapture log(Log::FLT);
  std::promise<void> done;
  c->postCall(boost::function<void()>());
  c->postCall([] { throw std::runtime_error("boom"); });
  c->postCall([&] { done.set_value(); });
  done.get_future().wait();
  c->stop();
  c->join();
  const std::vector<std::string> texts = log->texts();
  EXPECT_TRUE(hasText(texts, "Exception in X11 message loop PostCall handler: boom"));
  EXPECT_EQ(2, std::count_if(texts.begin(), texts.end(), [](const std::string& t) {
              return t.find("Exception in X11 message loop PostCall handler") == 0;
            }));
  c->release();
}

// The alarm's clock, driven by the test.
std::atomic<uint64_t> g_fakeNow{0};
uint64_t fakeClock() {
  return g_fakeNow;
}

// Posted calls wake the loop every 10 ms of the alarm's clock; the alarm
// still fires once the armed time has passed since it was armed: not before,
// and not pushed back by the wake-ups. The clock moves only inside posted
// calls, on the client's thread, so what each check of the loop reads does
// not depend on how the threads are scheduled.
TEST_F(X11ClientTest, AlarmFiresOnTimeWhilePostedCallsWakeTheLoop) {
  struct Restore {
    ~Restore() { X11Client::s_msecClock = saved; }
    uint64_t (*saved)() = X11Client::s_msecClock;
  } restore;
  g_fakeNow = 1000;
  X11Client::s_msecClock = fakeClock;
  RecClient* c = new RecClient();
  c->start();
  ASSERT_TRUE(c->wait4Start());
  auto onClient = [&](const std::function<void()>& fn) {
    std::promise<void> done;
    c->postCall([&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  };
  onClient([&] { c->doSetAlarm(40); });
  size_t firedBeforeDue = 0;
  for (int step = 1; step <= 4; ++step)
    onClient([&] {
      // Every check so far read at most 30 ms past the arming.
      std::lock_guard<std::mutex> lock(c->m);
      firedBeforeDue += c->alarms.size();
      g_fakeNow += 10;
    });
  // The clock stays at the due time: the loop's next check fires the alarm.
  const bool fired = testsupport::waitFor([&] {
    std::lock_guard<std::mutex> lock(c->m);
    return !c->alarms.empty();
  });
  // Once: more wake-ups and time do not bring it back.
  for (int step = 0; step < 4; ++step)
    onClient([&] { g_fakeNow += 10; });
  onClient([] {});
  c->stop();
  c->join();
  std::vector<uint64_t> alarms;
  {
    std::lock_guard<std::mutex> lock(c->m);
    alarms = c->alarms;
  }
  c->release();
  EXPECT_EQ(0u, firedBeforeDue);
  ASSERT_TRUE(fired);
  EXPECT_EQ(std::vector<uint64_t>{1040}, alarms);
}

TEST_F(X11ClientTest, DefaultAndInvalidDisplays) {
  {
    unsetenv("VX_CAPTURE_DISPLAY");
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    LogTest::ScopedCapture log(Log::INF);
    RecClient* c = new RecClient();
    c->start();
    EXPECT_TRUE(c->wait4Start());
    c->stop();
    c->join();
    EXPECT_TRUE(hasText(log->texts(), "Try connect to X11 server [DEFAULT] for capture ..."));
    c->release();
    unsetenv("DISPLAY");
  }
  {
    setenv("VX_CAPTURE_DISPLAY", ":9999", 1);
    LogTest::ScopedCapture log(Log::FLT);
    RecClient* c = new RecClient();
    c->start();
    EXPECT_FALSE(c->wait4Start());
    c->join();
    EXPECT_TRUE(hasText(log->texts(), "Can't open display"));
    EXPECT_FALSE(c->connected);
    c->release();
  }
}

} // namespace
