/*
 * Checks pointer-motion reporting in two ways: the listener registry alone, driven by direct
 * notifyMove calls, and the whole watch against an Xvfb server. For the second, the fixture moves
 * the pointer through XTest on its own connection, the watch's thread calls the listener, and the
 * test thread polls copies of the recorded moves. The fixture's tests are skipped where the tools
 * for a server are missing.
 */
#include "Mootline/Utils/AsyncMouseEvents.h"

#include "support/ScopedEnv.h"
#include "support/Wait.h"
#include "support/Xvfb.h"

#include "Log/LogCapture.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <mutex>
#include <utility>
#include <vector>

namespace {

using Moves = std::vector<std::pair<int, int>>;

class Listener : public IAsyncMouseEvents {
public:
  void onAsyncMouseMove(int x, int y) override {
    std::lock_guard<std::mutex> lock(mutex);
    moves.emplace_back(x, y);
  }
  Moves copy() {
    std::lock_guard<std::mutex> lock(mutex);
    return moves;
  }
  std::mutex mutex;
  Moves moves;
};

// The registry alone: unchanged positions are not reported again.
TEST(AsyncMouseEvents, ReportsChangedPositionsOnly) {
  AsyncMouseEvents events;
  Listener a, b, gone;
  events.addListener(&a);
  events.addListener(&b);
  // The registry is a set, so adding a again changes nothing and a move still reaches it once.
  events.addListener(&a);
  events.addListener(&gone);
  events.removeListener(&gone);
  // Root positions (100.4, 50.9) and (100.7, 50.2) are both (100, 50).
  for (const auto& p : Moves{{100, 50}, {100, 50}, {-1, -1}, {3, 4}, {3, 4}, {3, 5}})
    events.notifyMove(p.first, p.second);
  // (-1, -1) is told although the last position starts out as that value: by then it is (100, 50).
  const Moves expected = {{100, 50}, {-1, -1}, {3, 4}, {3, 5}};
  EXPECT_EQ(expected, a.copy());
  EXPECT_EQ(expected, b.copy());
  EXPECT_TRUE(gone.copy().empty());
}

TEST(AsyncMouseEvents, FirstMoveIsAlwaysReported) {
  AsyncMouseEvents events;
  Listener a;
  events.addListener(&a);
  events.notifyMove(0, 0);
  EXPECT_EQ((Moves{{0, 0}}), a.copy());
}

class PointerWatchTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    static const bool logging = (Log::Logger::instance()->init(Log::WRN, nullptr), true);
    (void)logging;
  }
  void SetUp() override {
    const std::string missing = testsupport::Xvfb::missingTools(false);
    if (!missing.empty()) GTEST_SKIP() << "no X server: " << missing;
    server.start();
    target.reset(new testsupport::ScopedEnv("VX_CAPTURE_DISPLAY", server.display().c_str()));
    x = XOpenDisplay(server.display().c_str());
    ASSERT_NE(nullptr, x);
  }
  void TearDown() override {
    // Releasing the watch joins its thread if it still runs, and that must happen while the
    // server, a member destroyed after TearDown, is still up.
    AsyncMouseEvents::release();
    if (x) XCloseDisplay(x);
  }

  void move(int px, int py) {
    XTestFakeMotionEvent(x, 0, px, py, CurrentTime);
    XFlush(x);
  }

  testsupport::Xvfb server;
  std::unique_ptr<testsupport::ScopedEnv> target;
  Display* x = nullptr;
};

TEST_F(PointerWatchTest, MotionReachesListenersWhileStarted) {
  Listener listener;
  AsyncMouseEvents* events = AsyncMouseEvents::instance();
  EXPECT_EQ(events, AsyncMouseEvents::instance());
  events->addListener(&listener);
  events->start();
  events->start(); // already running: nothing more
  move(10, 20);
  move(300, 200);
  ASSERT_TRUE(testsupport::waitFor([&] {
    // Only the final position is waited for. A raw motion makes the watch ask where the pointer is
    // now, so the first move may already be answered with (300, 200) and (10, 20) never be told.
    const Moves m = listener.copy();
    return !m.empty() && m.back() == std::make_pair(300, 200);
  })) << ::testing::PrintToString(listener.copy());
  events->stop();
  // Stopped: the thread has ended and closed its connection.
  auto* watch = static_cast<AsyncMouseEventsLin*>(events);
  EXPECT_TRUE(watch->isFinished());
  EXPECT_FALSE(watch->isConnected());
  // Started again, the watch reports the new position.
  events->start();
  EXPECT_TRUE(watch->isConnected());
  move(500, 450);
  ASSERT_TRUE(testsupport::waitFor([&] {
    const Moves m = listener.copy();
    return !m.empty() && m.back() == std::make_pair(500, 450);
  }));
  events->removeListener(&listener);
}

TEST_F(PointerWatchTest, NoDisplayNoMotion) {
  LogTest::ScopedCapture capture(Log::FLT);
  testsupport::ScopedEnv bad("VX_CAPTURE_DISPLAY", ":65000");
  AsyncMouseEventsLin watch;
  // The base class is called directly because the watch's own start() discards the result of
  // wait4Start(), which is what this test checks.
  watch.Lin::X11Client::start();
  EXPECT_FALSE(watch.wait4Start());
  watch.wait4Stop();
  EXPECT_EQ(std::vector<std::string>{"Can't open display"}, capture->texts());
}

} // namespace
