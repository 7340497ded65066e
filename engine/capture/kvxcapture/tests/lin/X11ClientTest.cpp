// The X11 client thread on a private server: connection, posted calls,
// alarm.

#include "support/Xvfb.h"

#include "engine/vistrel2/common/tests/Log/LogCapture.h"

#include "Log/Log.h"
#include "Utils/HRClock.h"
#include "lin/X11Client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

class RecClient : public X11Client {
public:
  RecClient() : X11Client("T11") {}
  void onX11Connected() override { connected = true; }
  void onAlarm() override {
    std::lock_guard<std::mutex> lock(m);
    alarms.push_back(Utils::HRClock::msec64());
  }
  std::atomic<bool> connected{false};
  std::mutex m;
  std::vector<uint64_t> alarms;
};

bool contains(const std::vector<std::string>& texts, const std::string& t) {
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
  EXPECT_TRUE(contains(texts, "Exception in X11 message loop PostCall handler: boom"));
  EXPECT_EQ(2, std::count_if(texts.begin(), texts.end(), [](const std::string& t) {
              return t.find("Exception in X11 message loop PostCall handler") == 0;
            }));
  c->release();
}

// Posted calls wake the loop every 10 ms; the alarm still fires once the
// armed time has passed since it was armed, not later.
TEST_F(X11ClientTest, AlarmFiresOnTimeWhilePostedCallsWakeTheLoop) {
  RecClient* c = new RecClient();
  c->start();
  ASSERT_TRUE(c->wait4Start());
  std::promise<uint64_t> armed;
  c->postCall([&] {
    c->doSetAlarm(40);
    armed.set_value(Utils::HRClock::msec64());
  });
  const uint64_t at = armed.get_future().get();
  for (int i = 0; i < 60; ++i) {
    c->postCall([] {});
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  c->stop();
  c->join();
  std::vector<uint64_t> alarms;
  {
    std::lock_guard<std::mutex> lock(c->m);
    alarms = c->alarms;
  }
  c->release();
  ASSERT_EQ(1u, alarms.size());
  EXPECT_GE(alarms[0], at + 40);
  // Well before the 600 ms of wake-ups that followed ended: the alarm was not
  // pushed back by them.
  EXPECT_LT(alarms[0], at + 450);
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
    EXPECT_TRUE(contains(log->texts(), "Try connect to X11 server [DEFAULT] for capture ..."));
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
    EXPECT_TRUE(contains(log->texts(), "Can't open display"));
    EXPECT_FALSE(c->connected);
    c->release();
  }
}

} // namespace
