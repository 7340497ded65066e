// The device monitor against udev events made by umockdev's test bed. Runs
// only under umockdev-wrapper (the suite starts it so).

#include "Mootline/Utils/AVDevMonitor.h"

#include "Log/LogCapture.h"

#include <gtest/gtest.h>
#include <umockdev.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class Recorder : public AVDevMonitor {
public:
  ~Recorder() override { stopMonitor(); }
  void onDevicesChanged() override {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(Clock::now());
    cond.notify_all();
  }
  // Waits until `count` calls came or the time ran out; returns the calls.
  std::vector<Clock::time_point> waitCalls(size_t count, milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait_for(lock, timeout, [&] { return calls.size() >= count; });
    return calls;
  }
  using AVDevMonitor::monitorSocket;

private:
  std::mutex mutex;
  std::condition_variable cond;
  std::vector<Clock::time_point> calls;
};

struct Event {
  int delayMs; // before this event
  const char* subsystem;
  const char* name;
  const char* action;
};

struct Scenario {
  const char* title;
  std::vector<Event> events;
  // Index of the last event of each burst that must report; empty: no call.
  std::vector<size_t> burstEnds;
};

class AVDevMonitorMocked : public ::testing::Test {
protected:
  void SetUp() override {
    const char* preload = std::getenv("LD_PRELOAD");
    ASSERT_TRUE(preload && std::strstr(preload, "libumockdev-preload"))
        << "needs the umockdev-wrapper preload";
    bed = umockdev_testbed_new();
  }
  void TearDown() override {
    if (bed) g_object_unref(bed);
  }

  std::string device(const char* subsystem, const char* name) {
    const std::string key = std::string(subsystem) + "/" + name;
    for (auto& d : devices)
      if (d.first == key) return d.second;
    gchar* path = umockdev_testbed_add_device(bed, subsystem, name, nullptr, "dev", "116:1",
                                              nullptr, "DEVNAME", name, nullptr);
    std::string s = path ? path : "";
    g_free(path);
    devices.emplace_back(key, s);
    return s;
  }

  UMockdevTestbed* bed = nullptr;
  std::vector<std::pair<std::string, std::string>> devices;
};

const milliseconds kQuiet(500);
// Wide on purpose: CI runs on two loaded cores.
const milliseconds kLate(5000);
const milliseconds kSilence(1500);

TEST_F(AVDevMonitorMocked, Scenarios) {
  const std::vector<Scenario> scenarios = {
      {"headset burst",
       {{0, "sound", "card1", "add"},
        {2, "sound", "controlC1", "add"},
        {2, "sound", "pcmC1D0p", "add"},
        {2, "sound", "pcmC1D0c", "add"}},
       {3}},
      {"change, bind and unbind only",
       {{0, "sound", "card2", "change"},
        {5, "sound", "card2", "bind"},
        {5, "sound", "card2", "unbind"}},
       {}},
      {"camera removal", {{0, "video4linux", "video0", "remove"}}, {0}},
      {"two removals 700 ms apart",
       {{0, "sound", "card3", "remove"}, {700, "sound", "controlC3", "remove"}},
       {0, 1}},
      {"add and remove within a burst",
       {{0, "video4linux", "video1", "add"}, {100, "video4linux", "video1", "remove"}},
       {1}},
      {"other subsystems", {{0, "usb", "1-1", "add"}, {5, "input", "event7", "remove"}}, {}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.title);
    // Devices exist before the monitor listens; only their events count.
    std::vector<std::string> paths;
    for (const Event& e : s.events)
      paths.push_back(device(e.subsystem, e.name));
    Recorder monitor;
    ASSERT_TRUE(monitor.monitoring());
    std::vector<Clock::time_point> sent;
    for (size_t i = 0; i < s.events.size(); ++i) {
      std::this_thread::sleep_for(milliseconds(s.events[i].delayMs));
      sent.push_back(Clock::now());
      umockdev_testbed_uevent(bed, paths[i].c_str(), s.events[i].action);
    }
    std::vector<Clock::time_point> calls;
    if (s.burstEnds.empty()) {
      std::this_thread::sleep_for(kSilence);
      calls = monitor.waitCalls(0, milliseconds(0));
    } else {
      calls = monitor.waitCalls(s.burstEnds.size(), kLate + kQuiet);
      // A stray second report would come with the first: look a little longer.
      std::this_thread::sleep_for(milliseconds(200));
      calls = monitor.waitCalls(0, milliseconds(0));
    }
    ASSERT_EQ(s.burstEnds.size(), calls.size());
    for (size_t b = 0; b < calls.size(); ++b) {
      const Clock::time_point last = sent[s.burstEnds[b]];
      EXPECT_GE(calls[b] - last, kQuiet) << "burst " << b;
      EXPECT_LT(calls[b] - last, kLate) << "burst " << b;
    }
  }
}

// A socket that hung up stays readable without yielding devices: the monitor
// stops with a warning instead of spinning on it.
TEST_F(AVDevMonitorMocked, HungUpSocketStopsTheMonitor) {
  // The logger keeps its handlers: set it up once per process.
  static const bool logging = (Log::Logger::instance()->init(Log::WRN, nullptr), true);
  (void)logging;
  LogTest::ScopedCapture capture(Log::WRN);
  Recorder monitor;
  ASSERT_TRUE(monitor.monitoring());
  ASSERT_GE(monitor.monitorSocket(), 0);
  ASSERT_EQ(0, ::shutdown(monitor.monitorSocket(), SHUT_RDWR));
  const Clock::time_point deadline = Clock::now() + kLate;
  while (monitor.monitoring() && Clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(5));
  EXPECT_FALSE(monitor.monitoring());
  const std::vector<std::string> texts = capture->texts();
  EXPECT_EQ(std::vector<std::string>{"Device monitor stopped: the udev socket was closed"}, texts);
}

} // namespace
