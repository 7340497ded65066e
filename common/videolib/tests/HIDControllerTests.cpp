// The headset controller on a platform without a headset library: the
// singleton's life, the empty device lists, the role flags and selected
// device kept under the reader/writer lock (setters against getters across
// threads), the debug lines each setter writes, observers kept but never
// called, and a camera-control factory that makes no controller.

#include "Log/LogCapture.h"
#include "VideoLib/CameraController.h"
#include "VideoLib/HIDController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using VideoLib::HIDController;

class HIDControllerTest : public ::testing::Test {
protected:
  void SetUp() override { HIDController::release(); }
  void TearDown() override { HIDController::release(); }
  static std::vector<std::string> lines(LogTest::ScopedCapture& log) {
    std::vector<std::string> out;
    for (const LogTest::Entry& e : log->entries())
      if (e.level == Log::DBG) out.push_back(e.text);
    return out;
  }
};

class CountingObserver : public VideoLib::HIDNotifications {
public:
  int calls = 0;
  void onHIDInCall() override { ++calls; }
  void onHIDOffCall() override { ++calls; }
};

TEST_F(HIDControllerTest, OneControllerUntilReleasedThenAFreshOne) {
  HIDController* first = HIDController::instance();
  EXPECT_EQ(first, HIDController::instance());
  first->setPlayoutDevice(true);
  first->selectDevice(2561);
  HIDController::release();
  HIDController* second = HIDController::instance();
  EXPECT_FALSE(second->isPlayoutDevice()) << "a new controller starts cleared";
  EXPECT_EQ(0, second->selectedDevice());
  HIDController::release();
  HIDController::release(); // twice is harmless
}

TEST_F(HIDControllerTest, NoDevicesAreEverFound) {
  HIDController* c = HIDController::instance();
  c->enumerate();
  EXPECT_TRUE(c->getDevices(false).empty());
  EXPECT_TRUE(c->getDevices(true).empty());
  for (const wchar_t* name : {L"", L"Jabra Evolve", L"Same as System"}) {
    const VideoLib::DeviceInfo d = c->getDevice(name, false);
    EXPECT_EQ(0, d.productId) << "a caller testing the product id sets its flag false";
    EXPECT_TRUE(d.name.empty());
    EXPECT_FALSE(d.present);
  }
  EXPECT_EQ(0, c->deviceState());
}

TEST_F(HIDControllerTest, SettersStoreTheFlagsAndLogEveryCall) {
  LogTest::ScopedCapture log(Log::DBG);
  HIDController* c = HIDController::instance();
  struct Case {
    void (HIDController::*set)(bool);
    bool (HIDController::*get)() const;
    const char* line;
  } cases[] = {
      {&HIDController::setRecordingDevice, &HIDController::isRecordingDevice,
       "HIDController::setRecordingDevice "},
      {&HIDController::setPlayoutDevice, &HIDController::isPlayoutDevice,
       "HIDController::setPlayoutDevice "},
      {&HIDController::setVideoDevice, &HIDController::isVideoDevice,
       "HIDController::setVideoDevice "},
  };
  for (const Case& k : cases) {
    log->clear();
    EXPECT_FALSE((c->*k.get)());
    (c->*k.set)(true);
    EXPECT_TRUE((c->*k.get)());
    (c->*k.set)(true); // the same value logs again
    (c->*k.set)(false);
    EXPECT_FALSE((c->*k.get)());
    const std::string on = std::string(k.line) + "1", off = std::string(k.line) + "0";
    // The logger folds the repeated line into its repeat notice.
    EXPECT_EQ((std::vector<std::string>{on, "The previous message repeated 1 times", off}),
              lines(log));
  }
}

TEST_F(HIDControllerTest, SelectingADeviceLogsOnlyAChange) {
  LogTest::ScopedCapture log(Log::DBG);
  HIDController* c = HIDController::instance();
  c->selectDevice(0);
  EXPECT_TRUE(lines(log).empty()) << "0 on a fresh controller changes nothing";
  c->selectDevice(2561);
  c->selectDevice(2561);
  EXPECT_EQ(2561, c->selectedDevice());
  EXPECT_EQ(std::vector<std::string>{"HIDController::selectDevice 2561"}, lines(log));
  c->selectDevice(0);
  EXPECT_EQ(0, c->selectedDevice());
}

TEST_F(HIDControllerTest, CallAndMuteSignalsChangeNothingAndObserversAreNeverCalled) {
  HIDController* c = HIDController::instance();
  CountingObserver a, b;
  c->add(&a);
  c->add(&b);
  c->add(&a);
  c->setInCall(true);
  c->setMute(true);
  c->inhibitEvents(true);
  c->reset();
  c->remove(&b);
  c->remove(&b);
  EXPECT_EQ(0, a.calls + b.calls);
  EXPECT_FALSE(c->isRecordingDevice() || c->isPlayoutDevice() || c->isVideoDevice());
}

// The audio session sets the flags on its threads while the handlers read
// them on the GTK thread: every read sees a value some setter stored.
TEST_F(HIDControllerTest, SettersAgainstGettersAcrossThreads) {
  HIDController* c = HIDController::instance();
  // The writers go on until the reader has read a good many times, so the
  // two overlap however the threads are scheduled.
  std::atomic<long> reads{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w)
    writers.emplace_back([c, w, &reads] {
      for (int i = 0; i < 2000 || reads.load() < 2000; ++i) {
        c->setRecordingDevice((i + w) % 2 == 0);
        c->setPlayoutDevice(i % 3 == 0);
        c->selectDevice(static_cast<unsigned short>(w ? 2561 : 1000));
      }
    });
  std::thread reader([&] {
    while (!stop || reads.load() < 2000) {
      const unsigned short d = c->selectedDevice();
      EXPECT_TRUE(d == 0 || d == 1000 || d == 2561) << d;
      (void)c->isRecordingDevice();
      (void)c->isPlayoutDevice();
      (void)c->deviceState();
      ++reads;
    }
  });
  for (std::thread& t : writers)
    t.join();
  stop = true;
  reader.join();
  const unsigned short d = c->selectedDevice();
  EXPECT_TRUE(d == 1000 || d == 2561);
}

TEST_F(HIDControllerTest, TheLoggerWritesAtTheSecondDebugLevel) {
  LogTest::ScopedCapture log(Log::DG2);
  VideoLib::HIDLogger logger;
  logger.AppendText("hid: opened");
  ASSERT_EQ(1u, log->entries().size());
  EXPECT_EQ(Log::DG2, log->entries()[0].level);
  EXPECT_EQ("hid: opened", log->entries()[0].text);
}

TEST(CameraControl, TheFactoryMakesNoControllerAndTheStandInAnswersZero) {
  VideoLib::CameraControllerFactory factory;
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(nullptr, factory.createCameraController());
  VideoLib::CameraControllerLin lin;
  long a = 7, b = 7, c = 7, d = 7;
  EXPECT_EQ(0, lin.GetZoomRange(1, &a, &b, &c, &d));
  EXPECT_EQ(7, a + b + c + d - 21) << "outputs untouched";
  EXPECT_EQ(0, lin.GetZoom(1, &a));
  EXPECT_EQ(7, a);
  EXPECT_EQ(0, lin.StartMoveLeft(1));
  EXPECT_EQ(0, lin.GoToPreset(1, 2));
}

} // namespace
