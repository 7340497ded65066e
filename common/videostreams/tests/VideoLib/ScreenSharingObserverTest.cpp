// The screen-sharing observer on the test's clock, with a recording screen
// capture behind the SDK facade: when it joins and leaves the capture's
// listeners, its pace, the shared area and the one-shot frame requests.

#include "VideoLib/ScreenSharingObserver.h"
#include "CoreDoubles.h"
#include "KVXScreenImage.h"
#include "SDK/SdkAPI.h"
#include "proxies/ScreenCaptureProxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace {

std::atomic<uint64_t> g_observerNow{500000};
uint64_t observerClock() {
  return g_observerNow.load();
}

KVXScreenImage imageOf(int32_t l, int32_t t, int32_t r, int32_t b) {
  KVXScreenImage i;
  i.cropLeft = l, i.cropTop = t, i.cropRight = r, i.cropBottom = b;
  return i;
}

class ScreenSharingObserverTest : public ::testing::Test {
protected:
  void SetUp() override {
    ScreenSharingObserver::setClock(&observerClock);
    ScreenSharingObserver::setCaptureSource(&tvrq::capture::getScreenCapture);
    observer = tvrq::Singleton<ScreenSharingObserver>::instance();
    observer->stop();
    observer->dropFrameRequest(nullptr); // one a case left waiting unserved
    coredoubles::clearCalls();
  }
  void TearDown() override {
    observer->stop();
    observer->dropFrameRequest(nullptr);
    ScreenSharingObserver::setClock(nullptr);
    ScreenSharingObserver::setCaptureSource(nullptr);
  }
  // The listener calls the recording capture saw.
  std::vector<std::string> listenerCalls() {
    std::vector<std::string> out;
    for (const std::string& c : coredoubles::calls())
      if (c.find("Listener") != std::string::npos) out.push_back(c);
    coredoubles::clearCalls();
    return out;
  }
  ScreenSharingObserver* observer = nullptr;
};

TEST_F(ScreenSharingObserverTest, ItListensOnlyWhenStartedAndAskedAndLeavesOnStop) {
  KVXScreenImage last = imageOf(1, 2, 3, 4);
  observer->onKVXDCTImageCaptured(&last, 0);
  EXPECT_EQ((std::array<int32_t, 4>{1, 2, 3, 4}), observer->getSharedArea()) << "not presenting";
  EXPECT_FALSE(observer->isListening());
  EXPECT_TRUE(listenerCalls().empty());
  observer->start();
  EXPECT_FALSE(observer->isListening());
  EXPECT_TRUE(listenerCalls().empty());
  EXPECT_EQ((std::array<int32_t, 4>{1, 2, 3, 4}), observer->getSharedArea())
      << "the previous area until a new image";
  EXPECT_TRUE(observer->isListening());
  observer->getSharedArea();
  observer->requestFrame([](const KVXScreenImage*) {});
  EXPECT_EQ((std::vector<std::string>{"capture.addListener"}), listenerCalls());
  observer->stop();
  EXPECT_FALSE(observer->isStarted() || observer->isListening() || observer->hasPendingRequest());
  EXPECT_EQ((std::vector<std::string>{"capture.removeListener"}), listenerCalls());
  observer->stop();
  EXPECT_TRUE(listenerCalls().empty());
}

TEST_F(ScreenSharingObserverTest, ItAsksForAnImageOnceASecondOrAtOnceForARequest) {
  KVXScreenImage i = imageOf(0, 0, 10, 10);
  observer->onKVXDCTImageCaptured(&i, 0);
  g_observerNow += 999;
  EXPECT_FALSE(observer->isReadyForDC());
  g_observerNow += 1;
  EXPECT_FALSE(observer->isReadyForDC()) << "1000 ms is not more than the interval";
  g_observerNow += 1;
  EXPECT_TRUE(observer->isReadyForDC());
  observer->onKVXDCTImageCaptured(&i, 0);
  EXPECT_FALSE(observer->isReadyForDC());
  observer->start();
  observer->requestFrame([](const KVXScreenImage*) {});
  EXPECT_TRUE(observer->isReadyForDC()) << "a request waits";
  // The millisecond clock's low 32 bits wrap: the difference still counts.
  g_observerNow = (uint64_t(1) << 32) - 200;
  observer->onKVXDCTImageCaptured(&i, 0);
  g_observerNow += 1001;
  EXPECT_TRUE(observer->isReadyForDC());
}

TEST_F(ScreenSharingObserverTest, TheAreaIsStoredAndLoggedOnlyWhenItChanges) {
  KVXScreenImage a = imageOf(10, 20, 110, 220);
  observer->onKVXDCTImageCaptured(&a, 0);
  observer->onKVXDCTImageCaptured(&a, 0);
  EXPECT_EQ((std::array<int32_t, 4>{10, 20, 110, 220}), observer->getSharedArea());
  KVXScreenImage b = imageOf(10, 20, 111, 220);
  observer->onKVXDCTImageCaptured(&b, 0);
  EXPECT_EQ((std::array<int32_t, 4>{10, 20, 111, 220}), observer->getSharedArea());
  observer->onKVXDCTImageCaptured(nullptr, 0);
  EXPECT_EQ((std::array<int32_t, 4>{10, 20, 111, 220}), observer->getSharedArea());
  // The area survives a stop.
  observer->start();
  observer->stop();
  EXPECT_EQ((std::array<int32_t, 4>{10, 20, 111, 220}), observer->getSharedArea());
}

TEST_F(ScreenSharingObserverTest, TheAreaIsInDesktopCoordinatesOfTheCapturedMonitor) {
  // The picture's crop starts at the captured monitor's corner; the scripts
  // get the area on the desktop.
  struct Row {
    const char* what;
    int32_t originLeft, originTop;
    std::array<int32_t, 4> crop, area;
  };
  const int32_t big = INT32_MAX - 10;
  const Row rows[] = {
      {"monitor at the origin", 0, 0, {10, 20, 110, 220}, {10, 20, 110, 220}},
      {"second monitor on the right", 1920, 0, {0, 0, 1280, 1024}, {1920, 0, 3200, 1024}},
      {"monitor left of and below the first",
       -1280,
       200,
       {5, 6, 100, 200},
       {-1275, 206, -1180, 400}},
      {"nothing shared", 1920, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"saturated", big, 0, {0, 0, 100, 10}, {big, 0, INT32_MAX, 10}},
  };
  observer->start();
  for (const Row& r : rows) {
    KVXScreenImage i = imageOf(r.crop[0], r.crop[1], r.crop[2], r.crop[3]);
    i.originLeft = r.originLeft, i.originTop = r.originTop;
    observer->onKVXDCTImageCaptured(&i, 0);
    EXPECT_EQ(r.area, observer->getSharedArea()) << r.what;
  }
}

TEST_F(ScreenSharingObserverTest, OnlyTheLatestRequestIsServedOnceAndStopDropsIt) {
  observer->start();
  std::vector<std::string> served;
  observer->requestFrame([&](const KVXScreenImage*) { served.push_back("first"); });
  observer->requestFrame(
      [&](const KVXScreenImage* i) { served.push_back("second " + std::to_string(i->cropRight)); });
  KVXScreenImage i = imageOf(0, 0, 42, 10);
  observer->onKVXDCTImageCaptured(&i, 0);
  observer->onKVXDCTImageCaptured(&i, 0);
  EXPECT_EQ((std::vector<std::string>{"second 42"}), served);
  observer->requestFrame([&](const KVXScreenImage*) { served.push_back("dropped"); });
  observer->stop();
  observer->onKVXDCTImageCaptured(&i, 0);
  EXPECT_EQ(1u, served.size());
  // Before start a request waits unserved and the capture is not joined.
  observer->requestFrame([&](const KVXScreenImage*) { served.push_back("early"); });
  EXPECT_FALSE(observer->isListening());
  EXPECT_TRUE(observer->hasPendingRequest());
}

// A request runs without the observer's lock: it may ask for the next frame
// and read the observer (with the lock held it hung on its own lock), and
// the new request waits for the next image.
TEST_F(ScreenSharingObserverTest, ARequestMayAskForTheNextFrameFromItsCallback) {
  observer->start();
  std::vector<std::string> served;
  std::function<void(const KVXScreenImage*)> again = [&](const KVXScreenImage* i) {
    served.push_back(std::to_string(i->cropRight) +
                     (observer->hasPendingRequest() ? " pending" : " idle"));
    if (served.size() < 3) observer->requestFrame(again, this);
  };
  observer->requestFrame(again, this);
  for (int32_t right : {10, 20, 30, 40}) {
    KVXScreenImage i = imageOf(0, 0, right, 10);
    observer->onKVXDCTImageCaptured(&i, 0);
  }
  EXPECT_EQ((std::vector<std::string>{"10 idle", "20 idle", "30 idle"}), served);
  EXPECT_FALSE(observer->hasPendingRequest());
  EXPECT_EQ((std::array<int32_t, 4>{0, 0, 40, 10}), observer->getSharedArea());
}

} // namespace
