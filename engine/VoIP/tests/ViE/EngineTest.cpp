// The video engine: creation and start-up, the backup thread when start-up
// stalls, stop, the channel registry and its timer, calls, render frames,
// confirmed capture settings and the synchronous device queries.

#include "ViE/Engine.h"
#include "Log/LogLines.h"
#include "ViE/Channel.h"

#include "CameraSeam.h"
#include "MediaLayer/Call.h"
#include "MediaLayer/VideoFrame.h"
#include "support/Wait.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <thread>

namespace {

using namespace kvx::ViE;

// A channel that counts its timer events and leaves the registry when it
// goes, as the real channel does.
class CountingChannel : public Channel {
public:
  explicit CountingChannel(uint32_t id) : Channel(id) {}
  void setup(const Config&) override {}
  void renderFrames(std::map<unsigned, boost::shared_ptr<Frame>>&, unsigned&) override {}
  void onVideoFramesAnnounced() override {}
  void participantUpdated(unsigned) override {}
  void stop() override {}
  // Counts first and calls the hook after, so a hook that reads ticks sees its own tick included.
  // The hook is copied under the lock but runs outside it, so a long-running hook does not block
  // setOnTick() on the test thread.
  void onTimerEvent() override {
    ++ticks;
    std::function<void()> f;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      f = m_onTick;
    }
    if (f) f();
  }
  // Set by the test thread while the engine thread ticks.
  void setOnTick(std::function<void()> f) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onTick = std::move(f);
  }
  // Atomic because the engine thread adds to it while the test thread reads it.
  std::atomic<int> ticks{0};

private:
  std::mutex m_mutex;
  std::function<void()> m_onTick;
};

// Blocks start-up until released.
class Gate {
public:
  void wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate makes the order of calls irrelevant: a wait() that comes after open() returns
    // at once, and a spurious wake-up goes back to sleep.
    m_cond.wait(lock, [this] { return m_open; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    // Notified while the lock is held, so a waiter cannot return from wait() before this call has
    // finished.
    m_cond.notify_all();
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_cond;
  bool m_open = false;
};

// The timeout, timer period, hook and maker are static on Engine and outlive a single test. The
// fixture therefore sets them to the same defaults before and after each test; a test that wants
// other values sets them before Engine::create().
class ViEEngine : public ::testing::Test {
protected:
  void SetUp() override {
    Engine::setStartupTimeout(std::chrono::seconds(10));
    Engine::setTimerPeriod(std::chrono::milliseconds(1000));
    Engine::setStartupHook(boost::function<void()>());
    // This maker captures the fixture, so TearDown() has to replace it before the fixture is gone.
    Engine::setChannelMaker([this](uint32_t id) -> boost::shared_ptr<Channel> {
      auto c = boost::make_shared<CountingChannel>(id);
      std::lock_guard<std::mutex> lock(m_mutex);
      made.push_back(c);
      return c;
    });
  }
  void TearDown() override {
    // The engine goes before the maker and the settings are reset, so it does not see them change
    // while it is running.
    Engine::destroy();
    Engine::setChannelMaker(Engine::ChannelMaker());
    Engine::setStartupHook(boost::function<void()>());
    Engine::setStartupTimeout(std::chrono::seconds(10));
    Engine::setTimerPeriod(std::chrono::milliseconds(1000));
  }
  // Takes the index in order of creation, from 0, while the ids the tests use start at 1:
  // channel(0) has ID 1. Returns null for an index not made yet or a channel already gone.
  boost::shared_ptr<CountingChannel> channel(size_t i) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return i < made.size() ? made[i].lock() : nullptr;
  }

  std::mutex m_mutex;
  // Weak, so that recording a channel does not keep it alive; the tests depend on when the last
  // real reference goes.
  std::vector<boost::weak_ptr<CountingChannel>> made;
};

TEST_F(ViEEngine, CreateStartsOnceAndKeepsTheFirstBlockedList) {
  vietest::LogLines log;
  Engine::create({"Blocked Virtual Camera"});
  auto e = Engine::instance();
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->isStarted());
  Engine::create({"Other"});
  EXPECT_EQ(e, Engine::instance());
  EXPECT_TRUE(e->isDeviceBlocked("Blocked Virtual Camera"));
  EXPECT_FALSE(e->isDeviceBlocked("Other"));
  // One letter short of the blocked name: a prefix is not a match.
  EXPECT_FALSE(e->isDeviceBlocked("Blocked Virtual Camer"));
  e->start();
  EXPECT_EQ(1u, log.count("[ViE] Already started"));
  EXPECT_EQ(1u, log.count("[ViE] Started"));
  EXPECT_TRUE(e->encoderFactory() && e->decoderFactory() && e->bitrateAllocatorFactory());
  // The test's own reference keeps the object alive past destroy(), so its stopped state can still
  // be read.
  Engine::destroy();
  EXPECT_FALSE(Engine::instance());
  EXPECT_FALSE(e->isStarted());
  EXPECT_EQ(1u, log.count("[ViE] Stopped"));
  Engine::destroy(); // none left: nothing happens
}

TEST_F(ViEEngine, ChannelsGetIdsAndTheTimerReachesThem) {
  Engine::setTimerPeriod(std::chrono::milliseconds(5));
  Engine::create({});
  auto e = Engine::instance();
  vietest::LogLines log;
  auto a = e->createChannel();
  auto b = e->createChannel();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a.get(), channel(0).get());
  // Both get their ticks.
  std::promise<void> ticked;
  // Ticks go on after the third one, and a second set_value() on the promise would throw.
  std::atomic<bool> once{false};
  channel(1)->setOnTick([&] {
    if (channel(1)->ticks >= 3 && !once.exchange(true)) ticked.set_value();
  });
  ASSERT_EQ(std::future_status::ready, ticked.get_future().wait_for(std::chrono::seconds(20)));
  // Channel 1 signals in the middle of a pass, on its third tick. Channel 0 may come later in that
  // same pass and then has 2 ticks, not 3, so 2 is the most that can be asked.
  EXPECT_GE(channel(0)->ticks.load(), 2);
  e->destroyChannel(1);
  // The ID went with the first call, so this one finds nothing and accounts for the single log
  // line.
  e->destroyChannel(1);
  EXPECT_EQ(1u, log.count("Channel with ID=1 doesn't exist"));
  // No maker: the video channel itself.
  Engine::setChannelMaker(Engine::ChannelMaker());
  auto real = e->createChannel();
  ASSERT_TRUE(real);
  // IDs keep counting up: ID 1 is free again by now, yet the third channel gets 3.
  EXPECT_EQ(3u, real->id());
  EXPECT_FALSE(boost::dynamic_pointer_cast<CountingChannel>(real));
  real.reset();
  EXPECT_EQ(0u, log.count("Channel with ID=3 doesn't exist"));
  // Channels from this maker are not recorded in made, so channel(i) does not find them.
  Engine::setChannelMaker([](uint32_t id) { return boost::make_shared<CountingChannel>(id); });
  auto d = e->createChannel();
  ASSERT_TRUE(d);
  d.reset(); // destroyed: leaves the registry
  EXPECT_EQ(0u, log.count("Channel with ID=4 doesn't exist"));
  b.reset();
  a.reset();
}

TEST_F(ViEEngine, ChannelReleasedInsideTheTimerPassDoesNotDeadlock) {
  Engine::setTimerPeriod(std::chrono::milliseconds(5));
  Engine::create({});
  auto e = Engine::instance();
  auto c = e->createChannel();
  std::promise<void> gone;
  // The pass holds the last reference when the tick drops the test's own.
  boost::shared_ptr<Channel> held = c;
  c.reset();
  std::atomic<bool> once{false};
  channel(0)->setOnTick([&] {
    // Later ticks must do nothing: the promise can be set just once.
    if (once.exchange(true)) return;
    // The reference is dropped on another thread while the tick waits for it. If that release
    // needed a lock the timer pass holds, join() would not return and the wait below would time
    // out.
    std::thread([&] {
      held.reset();
      gone.set_value();
    }).join();
  });
  ASSERT_EQ(std::future_status::ready, gone.get_future().wait_for(std::chrono::seconds(20)));
  EXPECT_TRUE(e->isStarted());
  // The engine still answers.
  EXPECT_TRUE(e->devices().empty());
  EXPECT_TRUE(e->createChannel());
}

TEST_F(ViEEngine, CallCarriesTheLayersRates) {
  // Values inherited from the environment would change the expected numbers below.
  for (const char* name : {"VX_BITRATE_180P", "VX_BITRATE_360P", "VX_BITRATE_720P"})
    unsetenv(name);
  Engine::create({});
  auto e = Engine::instance();
  std::unique_ptr<vxmedia::Call> call(e->createCall());
  ASSERT_TRUE(call);
  const vxmedia::BitrateConstraints b = Engine::callBitrates();
  // With no overrides the base is 990000: the minimum is 1.1 times that, 1089000, and the start
  // and maximum are 1.2 times, 1188000.
  EXPECT_EQ(static_cast<int>(1.1 * 990000), b.min_bitrate_bps);
  EXPECT_EQ(static_cast<int>(1.2 * 990000), b.start_bitrate_bps);
  EXPECT_EQ(static_cast<int>(1.2 * 990000), b.max_bitrate_bps);
  setenv("VX_BITRATE_720P", "800", 1);
  // The variable is read at the time of the call, not when the engine is created. The base goes
  // from 990000 to 1190000, and the maximum from 1188000 to 1428000.
  EXPECT_EQ(static_cast<int>(1.2 * 1190000), Engine::callBitrates().max_bitrate_bps);
  unsetenv("VX_BITRATE_720P");
}

TEST_F(ViEEngine, RenderFramesAndConfirmedSettings) {
  Engine::create({});
  auto e = Engine::instance();
  vietest::LogLines log;
  vxmedia::VideoFrame* f = e->allocRenderFrame(33, 17);
  ASSERT_TRUE(f);
  EXPECT_EQ(33, f->width());
  EXPECT_EQ(33, f->video_frame_buffer()->StrideY());
  // An odd width rounds up for chroma: (33 + 1) / 2 = 17. The luma stride equals the width, with
  // no padding.
  EXPECT_EQ(17, f->video_frame_buffer()->StrideU());
  EXPECT_EQ(0, f->timestamp_us());
  EXPECT_FALSE(e->allocRenderFrame(0, 10));
  e->releaseRenderFrame(nullptr);
  e->releaseRenderFrame(f);
  // The three releases (null, live, repeated) give one "Released" line and one ") to be released"
  // line between them.
  e->releaseRenderFrame(f);
  EXPECT_EQ(1u, log.count("Allocated render frame("));
  EXPECT_EQ(1u, log.count("Released render frame("));
  EXPECT_EQ(1u, log.count(") to be released"));

  EXPECT_FALSE(e->hasConfirmedCaptureSettings());
  e->setConfirmedCaptureSettings(0, RawFormat::I420);
  // The same values again are no change, so the update is logged once, from the initial
  // (-1,Unknown).
  e->setConfirmedCaptureSettings(0, RawFormat::I420);
  e->devices(); // a round trip through the engine thread: both posts ran
  EXPECT_TRUE(e->hasConfirmedCaptureSettings());
  EXPECT_EQ(1u, log.count("Updating confimed capture settings: (-1,Unknown) => (0,I420)"));
  struct Observer : Engine::Observer {
    void onCaptureEngineFailback(PlatformCaptureEngine from, PlatformCaptureEngine to,
                                 bool ok) override {
      seen = std::to_string(from) + ">" + std::to_string(to) + (ok ? "+" : "-");
    }
    std::string seen;
  } observer;
  e->setObserver(&observer);
  e->onCaptureEngineFailback(0, 1, false);
  // Read straight after the call, so the observer must have been called before it returned. The
  // text means from 0 to 1, not successful.
  EXPECT_EQ("0>1-", observer.seen);
  EXPECT_EQ(1u, log.count("Capture engine failback: src=0, dst=1, success=0"));
  // The observer is a local while the engine lives until TearDown(), so the raw pointer is cleared
  // first.
  e->setObserver(nullptr);
}

TEST_F(ViEEngine, StalledStartBringsInTheBackupThread) {
  Gate gate;
  std::atomic<bool> hookRan{false};
  Engine::setStartupTimeout(std::chrono::milliseconds(50));
  Engine::setTimerPeriod(std::chrono::milliseconds(5));
  Engine::setStartupHook([&] {
    hookRan = true;
    gate.wait();
  });
  vietest::LogLines log;
  Engine::create({});
  auto e = Engine::instance();
  EXPECT_EQ(1u, log.count("[ViE] Starting timeout"));
  EXPECT_FALSE(e->isStarted());
  // Not started: queries answer at once, empty.
  EXPECT_TRUE(e->devices().empty());
  EXPECT_TRUE(e->devCapabilities(Device("a", "b")).empty());
  // The backup thread runs the loop meanwhile.
  std::promise<void> ran;
  // The primary thread is stuck in the hook, so this handler can run only if another thread is
  // serving the loop.
  boost::asio::post(e->ioService(), [&] { ran.set_value(); });
  ASSERT_EQ(std::future_status::ready, ran.get_future().wait_for(std::chrono::seconds(20)));
  gate.open();
  // Start-up completes; the backup is interrupted and retired.
  auto c = e->createChannel();
  std::promise<void> ticked;
  std::atomic<bool> once{false};
  channel(0)->setOnTick([&] {
    // isStarted() is tested first so that ticks served before start-up completes do not use up the
    // one-time flag.
    if (e->isStarted() && !once.exchange(true)) ticked.set_value();
  });
  ASSERT_EQ(std::future_status::ready, ticked.get_future().wait_for(std::chrono::seconds(20)))
      << "the timer still runs after the backup's exit";
  EXPECT_EQ(1u, log.count("Started backup thread"));
  EXPECT_EQ(1u, log.count("Interrupted backup thread"));
  c.reset();
  // Once stopped and its threads gone, nothing holds the engine.
  boost::weak_ptr<Engine> weak = e;
  // The test's own reference has to go, or the weak pointer could not expire.
  e.reset();
  Engine::destroy();
  // Polled, because a thread may drop its reference shortly after destroy() has returned.
  EXPECT_TRUE(testsupport::waitFor([&] { return weak.expired(); }));
}

TEST_F(ViEEngine, StopDuringTheStartUpHandOverLeavesNothingBehind) {
  // The stop races the hand-over from the backup thread: the backup may
  // take the interrupt and leave after the primary, which then is not the
  // last thread out. Whichever is last drains the loop, or the timer's
  // handler (it holds the engine) would stay in the engine's own loop.
  Engine::setStartupTimeout(std::chrono::milliseconds(20));
  Engine::setTimerPeriod(std::chrono::milliseconds(1));
  // How the race ends varies from run to run, so many rounds are needed to meet the different
  // orders.
  for (int round = 0; round < 50; ++round) {
    // Shared with the hook, so the gate stays valid for a primary thread that is still leaving it
    // when the round ends.
    auto gate = std::make_shared<Gate>();
    Engine::setStartupHook([gate] { gate->wait(); });
    Engine::create({});
    boost::weak_ptr<Engine> weak = Engine::instance();
    std::thread opener([gate] { gate->open(); });
    Engine::destroy();
    opener.join();
    ASSERT_TRUE(testsupport::waitFor([&] { return weak.expired(); })) << "round " << round;
  }
}

TEST_F(ViEEngine, StopWhileStartStallsJoinsOnlyTheBackup) {
  // Shared because the primary is not joined and may still be inside the gate when the test body
  // ends.
  auto gate = std::make_shared<Gate>();
  Engine::setStartupTimeout(std::chrono::milliseconds(20));
  Engine::setStartupHook([gate] { gate->wait(); });
  vietest::LogLines log;
  Engine::create({});
  auto e = Engine::instance();
  ASSERT_EQ(1u, log.count("[ViE] Starting timeout"));
  Engine::destroy(); // returns: the backup is joined, the stuck primary let go
  EXPECT_EQ(1u, log.count("[ViE] Stopped"));
  EXPECT_FALSE(e->isStarted());
  gate->open(); // the primary finishes on its own and leaves
  // A stopped engine has to answer at once, with no thread left to wait for.
  EXPECT_TRUE(e->devices().empty());
  boost::weak_ptr<Engine> weak = e;
  e.reset();
  EXPECT_TRUE(testsupport::waitFor([&] { return weak.expired(); }));
}

TEST_F(ViEEngine, ManyThreadsQueryDevicesAtOnce) {
  mediatest::CameraSeam seam;
  for (int i = 0; i < 3; ++i) {
    testsupport::ScriptedCamera::Device d;
    d.card = "Cam " + std::to_string(i);
    d.bus = "usb-" + std::to_string(i);
    // The first mode's width tells the cameras apart: 320, 336 and 352 for cameras 0, 1 and 2.
    d.modes = {{V4L2_PIX_FMT_YUYV, 320u + 16u * i, 180, 30}, {V4L2_PIX_FMT_YUYV, 160, 90, 15}};
    seam.camera.addDevice(d);
  }
  Engine::create({"Cam 1"});
  auto e = Engine::instance();
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 5; ++k) {
        // Odd threads list the devices, where the blocked "Cam 1" must be missing; even ones ask
        // for capabilities.
        if (t % 2) {
          const auto d = e->devices();
          if (d.size() != 2 || d[0].name() != "Cam 0" || d[1].name() != "Cam 2") ++wrong;
        } else {
          // Even threads alternate between the two cameras not blocked: t = 0 asks for camera 0, t
          // = 2 for camera 2, t = 4 for camera 0 again.
          const int cam = (t / 2) % 2 ? 2 : 0;
          // The name "x" belongs to no camera, so the lookup has to go by the bus string.
          const auto caps = e->devCapabilities(Device("usb-" + std::to_string(cam), "x"));
          if (caps.size() != 2 || caps[0].width != 320u + 16u * cam) ++wrong;
        }
      }
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(0, wrong.load());
  e->onNewDeviceFound();
  EXPECT_EQ(2u, e->devices().size());
  // Stopped here and not left to TearDown(), which runs after the local camera seam is gone.
  Engine::destroy();
}

TEST_F(ViEEngine, QueryWaitingWhenTheEngineStopsGetsAnEmptyAnswer) {
  Engine::create({});
  auto e = Engine::instance();
  Gate gate;
  std::promise<void> inside;
  // Hold the engine thread so the query's handler cannot run before the stop.
  boost::asio::post(e->ioService(), [&] {
    inside.set_value();
    gate.wait();
  });
  // Without this wait the query could be handled before the engine thread is blocked.
  inside.get_future().wait();
  // launch::async starts the query now on its own thread; a deferred one would not begin until
  // get().
  auto answer = std::async(std::launch::async, [&] { return e->devices(); });
  // On its own thread, because this one still has to open the gate that holds the engine thread.
  std::thread stopper([&] { e->stop(); });
  gate.open();
  stopper.join();
  // Beyond the empty list, this checks that get() returns at all: a query caught by the stop must
  // not wait for a handler that will not run.
  EXPECT_TRUE(answer.get().empty());
}

} // namespace
