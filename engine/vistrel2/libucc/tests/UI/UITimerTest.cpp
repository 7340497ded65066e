// The UI timer: waits on the chat io_context, ticks on the UI thread; a
// restart or a stop drops the tick of the earlier start.

#include "UIClientSupport.h"

namespace {

using namespace uitest;

class CountingTimer : public UCC::UI::UITimer {
public:
  CountingTimer(UCC::UI::NetClient* nc, bool single, std::function<bool(int)> tick)
      : UITimer(nc), m_tick(std::move(tick)) {
    singleShot = single;
  }
  // The count moves only after the tick's own work, so a test that waits
  // for the count also sees what the tick recorded.
  bool onTick() override {
    const int n = ticks.load() + 1;
    const bool again = m_tick(n);
    ticks.store(n);
    return again;
  }
  std::atomic<int> ticks{0};

private:
  std::function<bool(int)> m_tick;
};

class UITimerTest : public UIFixture {
protected:
  void SetUp() override {
    UIFixture::SetUp();
    makeUI();
  }
  RefObj::Ptr<CountingTimer> timer(bool single, std::function<bool(int)> tick) {
    return RefObj::Ptr<CountingTimer>(new CountingTimer(uiClient->netClient, single, tick),
                                      RefCounting::Adopt);
  }
  void stopAndDrop(RefObj::Ptr<CountingTimer>& t) {
    onUI([&] { t->stop(); });
    drain();
    t.reset();
  }
};

TEST_F(UITimerTest, SingleShotTicksOnceOnTheUIThread) {
  std::atomic<bool> onUIThread{false};
  auto t = timer(true, [&](int) {
    onUIThread = std::this_thread::get_id() == uiThread;
    return false;
  });
  onUI([&] { t->start(5); });
  ASSERT_TRUE(testsupport::waitFor([&] { return t->ticks.load() == 1; }));
  EXPECT_TRUE(onUIThread.load());
  EXPECT_FALSE(onUI([&] { return t->isActive(); }));
  // A marker timer that ends later: the first never ticked again.
  auto marker = timer(true, [](int) { return false; });
  onUI([&] { marker->start(30); });
  ASSERT_TRUE(testsupport::waitFor([&] { return marker->ticks.load() == 1; }));
  EXPECT_EQ(1, t->ticks.load());
  stopAndDrop(t);
  stopAndDrop(marker);
}

TEST_F(UITimerTest, PeriodicTicksUntilItsTickAnswersFalse) {
  auto t = timer(false, [](int n) { return n < 3; });
  onUI([&] { t->start(2); });
  ASSERT_TRUE(testsupport::waitFor([&] { return t->ticks.load() == 3; }));
  // The third tick stopped it: nothing more after a later marker.
  auto marker = timer(true, [](int) { return false; });
  onUI([&] { marker->start(40); });
  ASSERT_TRUE(testsupport::waitFor([&] { return marker->ticks.load() == 1; }));
  drain();
  EXPECT_EQ(3, t->ticks.load());
  EXPECT_FALSE(onUI([&] { return t->isActive(); }));
  stopAndDrop(t);
  stopAndDrop(marker);
}

TEST_F(UITimerTest, ARestartReplacesTheEarlierWait) {
  auto t = timer(true, [](int) { return false; });
  onUI([&] {
    t->start(60);
    t->start(3);
  });
  ASSERT_TRUE(testsupport::waitFor([&] { return t->ticks.load() == 1; }));
  auto marker = timer(true, [](int) { return false; });
  onUI([&] { marker->start(120); });
  ASSERT_TRUE(testsupport::waitFor([&] { return marker->ticks.load() == 1; }));
  drain();
  EXPECT_EQ(1, t->ticks.load());
  stopAndDrop(t);
  stopAndDrop(marker);
}

// The tick is already posted to the UI thread when the restart or the stop
// runs there: it must be dropped.
TEST_F(UITimerTest, AStopOrRestartDropsATickAlreadyPosted) {
  for (bool restart : {false, true}) {
    auto t = timer(true, [](int) { return false; });
    onUI([&] {
      const uint32_t before = uiClient->posts.load();
      t->start(1);
      // Hold the UI thread until the io side has posted the tick.
      while (uiClient->posts.load() == before)
        std::this_thread::yield();
      if (restart)
        t->start(10000);
      else
        t->stop();
    });
    drain();
    EXPECT_EQ(0, t->ticks.load()) << (restart ? "restart" : "stop");
    EXPECT_EQ(restart, onUI([&] { return t->isActive(); }));
    stopAndDrop(t);
  }
}

TEST_F(UITimerTest, AClosedClientArmsNothing) {
  auto t = timer(true, [](int) { return false; });
  onUI([&] { uiClient->destroy(); });
  onUI([&] { t->start(1); });
  // The io side saw no UI client: no wait was armed, no tick was posted.
  const uint32_t posts = uiClient->posts.load();
  drain();
  EXPECT_EQ(posts, uiClient->posts.load());
  EXPECT_EQ(0, t->ticks.load());
  t.reset();
}

} // namespace
