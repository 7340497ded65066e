// The voice engine's life cycle, threads and thread-safe operations. The
// device module finds no sound server here (PULSE_SERVER points nowhere):
// device answers are the "none" values.

#include "Log/LogCapture.h"
#include "VoE/Channel.h"
#include "VoE/Engine.h"
#include "support/ScopedEnv.h"
#include "support/Wait.h"

#include <boost/asio/post.hpp>

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace {

using kvx::VoE::Channel;
using kvx::VoE::Codec;
using kvx::VoE::Engine;
using kvx::VoE::VQEConfig;

// Compares whole lines, so a log line that merely contains the text does not count.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The engine's instance, hooks, time-out and periods are static and outlive a test. Both SetUp and
// TearDown therefore put them in a known state, so that no test depends on the one before it.
class VoiceEngineTest : public ::testing::Test {
protected:
  void SetUp() override {
    // VQEConfig reads these variables, so one set on the machine would break the comparisons with
    // default settings.
    for (const char* v : {"VX_VOE_EC_MODE", "VX_VOE_EC_DISABLE", "VX_VOE_NS_MODE",
                          "VX_VOE_NS_DISABLE", "VX_VOE_AGC_MODE", "VX_VOE_AGC_DISABLE",
                          "VX_VOE_BUILT_IN_AEC_ENABLE", "VX_VOE_BUILT_IN_AEC_DISABLE",
                          "VX_VOE_EC_DA_ENABLE", "VX_VOE_EC_DA_DISABLE", "VX_VOE_WEBRTC_TRACE"})
      m_env.emplace_back(new testsupport::ScopedEnv(v, nullptr));
    m_env.emplace_back(new testsupport::ScopedEnv("PULSE_SERVER", "unix:/nonexistent/vx-test"));
    Engine::setStartupTimeout(std::chrono::seconds(10));
    Engine::setTimerPeriods(std::chrono::seconds(1), std::chrono::milliseconds(100));
    Engine::setStartupHook(nullptr);
    Engine::setChannelFactory(nullptr);
  }
  void TearDown() override {
    // The engine goes first, while the hooks and periods it was started with are still in place.
    Engine::destroy();
    Engine::setActivated(true);
    Engine::setStartupHook(nullptr);
    Engine::setChannelFactory(nullptr);
    Engine::setStartupTimeout(std::chrono::seconds(10));
    Engine::setTimerPeriods(std::chrono::seconds(1), std::chrono::milliseconds(100));
  }
  // Keeps the overrides alive until the fixture object is destroyed, which is after TearDown has
  // stopped the engine.
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> m_env;
};

TEST_F(VoiceEngineTest, CreateDestroyAndCodecTable) {
  Engine::destroy(); // nothing to destroy
  Engine::create();
  auto e = Engine::instance();
  ASSERT_TRUE(e);
  // A second create() keeps the running instance instead of replacing it.
  Engine::create();
  EXPECT_EQ(e, Engine::instance());
  EXPECT_TRUE(e->isStarted());
  auto codecs = e->codecs();
  ASSERT_EQ(4u, codecs.size());
  const struct {
    int pt, rate;
    const char* name;
    int channels;
  } rows[] = {
      {120, 48000, "opus", 2}, {9, 8000, "G722", 1}, {0, 8000, "PCMU", 1}, {8, 8000, "PCMA", 1}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(rows[i].pt, codecs[i].payloadType);
    EXPECT_EQ(rows[i].rate, codecs[i].clockRate);
    EXPECT_EQ(rows[i].name, codecs[i].name);
    EXPECT_EQ(rows[i].channels, codecs[i].channels);
  }
  EXPECT_EQ("opus", e->findEncFormat(codecs[0]).name);
  EXPECT_EQ("PCMA", e->findDecFormat(codecs[3]).name);
  Codec upper = codecs[0];
  // Format names are matched by case: OPUS does not find opus, and the answer is an empty format
  // rather than an error.
  upper.name = "OPUS";
  auto none = e->findEncFormat(upper);
  EXPECT_EQ("", none.name);
  EXPECT_EQ(0, none.clockrate_hz);
  EXPECT_EQ(0u, none.num_channels);
  Engine::destroy();
  EXPECT_FALSE(Engine::instance());
  // The local pointer keeps the object valid after destroy(), but a stopped engine offers no
  // codecs.
  EXPECT_TRUE(e->codecs().empty());
  Engine::destroy();
}

TEST_F(VoiceEngineTest, StartTwiceLogsAndChangesNothing) {
  Engine::create();
  LogTest::ScopedCapture capture(Log::WRN);
  // create() has already started the engine, so this is the second start.
  Engine::instance()->start();
  EXPECT_TRUE(contains(capture->texts(), "[VoE] Already started"));
}

TEST_F(VoiceEngineTest, ChannelIdsKeepGrowingAcrossRestartsAndDeactivation) {
  Engine::create();
  auto e = Engine::instance();
  auto c1 = e->createChannel(), c2 = e->createChannel();
  ASSERT_TRUE(c1 && c2);
  EXPECT_EQ(1u, c1->id());
  EXPECT_EQ(2u, c2->id());
  // Dropping the caller's last pointer is enough to end the channel: the engine no longer finds id
  // 2 below.
  c2.reset();
  {
    LogTest::ScopedCapture capture(Log::FLT);
    e->destroyChannel(2);
    EXPECT_EQ(std::vector<std::string>{"Channel with ID=2 doesn't exist"}, capture->texts());
  }
  // Deactivation does not stop the engine. Its calls answer with the same values as when there is
  // no device or channel, until it is activated again.
  Engine::setActivated(false);
  EXPECT_TRUE(e->isStarted());
  // A channel refused in this state uses up no id, which is why the next one made is 3 and not 4.
  EXPECT_FALSE(e->createChannel());
  EXPECT_EQ(-1, e->playoutDevice());
  EXPECT_EQ(-1, e->defaultRecordDevice());
  EXPECT_TRUE(e->playoutDevices().empty());
  EXPECT_EQ(0u, e->speakerVolume());
  EXPECT_TRUE(e->codecs().empty());
  Engine::setActivated(false); // same value: nothing
  Engine::setActivated(true);
  auto c3 = e->createChannel();
  ASSERT_TRUE(c3);
  EXPECT_EQ(3u, c3->id());
  // A channel whose construction throws consumes its id.
  Engine::setChannelFactory(
      [](uint32_t) -> boost::shared_ptr<Channel> { throw std::runtime_error("no"); });
  LogTest::ScopedCapture capture(Log::FLT);
  EXPECT_FALSE(e->createChannel());
  EXPECT_EQ(std::vector<std::string>{"Failed to create a channel: no"}, capture->texts());
  Engine::setChannelFactory(nullptr);
  // Ids 1 to 3 were given out and the failed construction took 4, so this one is 5.
  EXPECT_EQ(5u, e->createChannel()->id());
}

// Counts its timer events and can throw on each of them. The count goes up before the throw, so a
// failing channel still shows that it is being called. It is atomic because the test reads it
// while the engine's timer is running.
class CountingChannel : public Channel {
public:
  CountingChannel(uint32_t id, bool fail) : Channel(id), m_fail(fail) {}
  void onTimerEvent() override {
    ++ticks;
    if (m_fail) throw std::runtime_error("boom");
  }
  std::atomic<int> ticks{0};

private:
  bool m_fail;
};

TEST_F(VoiceEngineTest, TickGoesOnPastAChannelThatThrows) {
  // Short periods, set before create(), keep the wait for three ticks brief.
  Engine::setTimerPeriods(std::chrono::milliseconds(5), std::chrono::milliseconds(5));
  Engine::setChannelFactory(
      [](uint32_t id) { return boost::make_shared<CountingChannel>(id, id == 1); });
  LogTest::ScopedCapture capture(Log::FLT);
  Engine::create();
  auto e = Engine::instance();
  auto a = boost::static_pointer_cast<CountingChannel>(e->createChannel());
  auto b = boost::static_pointer_cast<CountingChannel>(e->createChannel());
  // Channel 1 throws at every tick, so a count of 3 means that the timer went on after at least
  // two failures, and channel 2 got its ticks as well.
  ASSERT_TRUE(testsupport::waitFor([&] { return a->ticks >= 3 && b->ticks >= 3; }));
  EXPECT_TRUE(contains(capture->texts(), "Channel's(id=1) timer event failure: boom"));
}

// Records the sources whose end it is told about. The engine thread adds to the list while the
// test thread reads it, so both take the lock, and seen() returns a copy that stays valid after
// the lock is released.
class EndRecordingChannel : public Channel {
public:
  explicit EndRecordingChannel(uint32_t id) : Channel(id) {}
  void fileSourceEnded(kvx::VoE::FileSource* source) override {
    std::lock_guard<std::mutex> lock(mutex);
    ends.push_back(source);
  }
  std::vector<kvx::VoE::FileSource*> seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return ends;
  }

private:
  std::mutex mutex;
  std::vector<kvx::VoE::FileSource*> ends;
};

// A file source's end goes to the channel of its id on the engine thread;
// the player's id 0 and an id without a channel reach none.
TEST_F(VoiceEngineTest, FileSourceEndsReachTheChannelOfTheirId) {
  Engine::setChannelFactory(
      [](uint32_t id) { return boost::make_shared<EndRecordingChannel>(id); });
  std::mutex mutex;
  std::vector<std::pair<uint32_t, std::thread::id>> handled;
  // Runs for ids without a channel too, so the test can count the ends that reach nobody.
  Engine::setFileSourceEndHook([&](uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex);
    handled.emplace_back(id, std::this_thread::get_id());
  });
  // TearDown does not clear this hook. The destructor does so even when an ASSERT leaves the test
  // early, and since unhook is declared after mutex and handled, it runs before the two objects
  // the hook refers to are gone.
  struct Unhook {
    ~Unhook() { Engine::setFileSourceEndHook(nullptr); }
  } unhook;
  Engine::create();
  auto e = Engine::instance();
  auto one = boost::static_pointer_cast<EndRecordingChannel>(e->createChannel());
  auto two = boost::static_pointer_cast<EndRecordingChannel>(e->createChannel());
  // Made-up addresses that serve as distinct values: the recording channel stores and compares
  // them but does not dereference them.
  auto* a = reinterpret_cast<kvx::VoE::FileSource*>(0x10);
  auto* b = reinterpret_cast<kvx::VoE::FileSource*>(0x20);
  // Channels 1 and 2 exist. Channel 2 gets a and later b, channel 1 gets b, and the ends for 0 and
  // 7 are handled without reaching a channel.
  const struct {
    uint32_t id;
    kvx::VoE::FileSource* source;
  } cases[] = {{2, a}, {0, b}, {7, b}, {1, b}, {2, b}};
  for (const auto& c : cases)
    e->fileSourceEnded(c.id, c.source);
  // The ends are handled on another thread, so the lists are not checked until the hook has
  // counted five.
  ASSERT_TRUE(testsupport::waitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return handled.size() == 5;
  }));
  EXPECT_EQ(std::vector<kvx::VoE::FileSource*>{b}, one->seen());
  EXPECT_EQ((std::vector<kvx::VoE::FileSource*>{a, b}), two->seen());
  std::lock_guard<std::mutex> lock(mutex);
  const std::thread::id engineThread = handled[0].second;
  EXPECT_NE(std::this_thread::get_id(), engineThread);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(cases[i].id, handled[i].first); // in order
    EXPECT_EQ(engineThread, handled[i].second);
  }
}

TEST_F(VoiceEngineTest, BackupThreadRunsWorkWhileStartUpStallsThenHandsBack) {
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> open = gate->get_future().share();
  Engine::setStartupTimeout(std::chrono::milliseconds(50));
  Engine::setStartupHook([open] { open.wait(); });
  LogTest::ScopedCapture capture(Log::EVT | Log::WRN);
  Engine::create(); // returns after the time-out
  auto e = Engine::instance();
  EXPECT_FALSE(e->isStarted());
  EXPECT_EQ(VQEConfig(), e->getVQEConfig()); // default while starting
  std::promise<std::string> ran;
  boost::asio::post(e->ioService(), [&ran] {
    const std::string* name = Log::Logger::threadName();
    ran.set_value(name ? *name : "");
  });
  EXPECT_EQ(" VOE#2 ", ran.get_future().get());
  gate->set_value();
  ASSERT_TRUE(capture->waitForText("Backup thread terminated"));
  EXPECT_TRUE(e->isStarted());
  auto texts = capture->texts();
  std::vector<std::string> order = {"[VoE] Starting timeout",        "Started backup thread",
                                    "Interrupting backup thread...", "Backup thread is interrupted",
                                    "Interrupted backup thread",     "Terminating backup thread...",
                                    "Backup thread terminated"};
  auto at = texts.begin();
  for (const auto& line : order) {
    at = std::find(at, texts.end(), line);
    ASSERT_NE(texts.end(), at) << "missing or out of order: " << line;
  }
  EXPECT_TRUE(capture->waitForText("Backup thread is stopped"));
  std::promise<std::string> later;
  boost::asio::post(e->ioService(), [&later] {
    const std::string* name = Log::Logger::threadName();
    later.set_value(name ? *name : "");
  });
  EXPECT_EQ("  VOE  ", later.get_future().get());
  EXPECT_EQ(VQEConfig(), e->getVQEConfig());
}

TEST_F(VoiceEngineTest, StopWithABackupThreadJoinsOnlyTheBackup) {
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> open = gate->get_future().share();
  Engine::setStartupTimeout(std::chrono::milliseconds(20));
  Engine::setStartupHook([open] { open.wait(); });
  Engine::create();
  // A weak pointer, so that the test itself does not keep the engine alive and expiry shows that
  // the last owner has let go.
  std::weak_ptr<Engine> weak = Engine::instance();
  // If destroy() joined the primary thread it would hang here, because the gate is opened only
  // afterwards.
  Engine::destroy(); // returns although the primary thread is still held
  // The held primary thread still owns a reference, so the object outlives destroy().
  EXPECT_FALSE(weak.expired());
  gate->set_value();
  // The primary finishes start-up on a stopped engine and lets go of it.
  ASSERT_TRUE(testsupport::waitFor([&] { return weak.expired(); }));
}

TEST_F(VoiceEngineTest, ConcurrentCallersEachGetTheirOwnAnswer) {
  Engine::create();
  auto e = Engine::instance();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // Two threads for each of the three jobs, 100 rounds each: device queries, config reads and
  // config writes. The index t is captured by value because the loop goes on changing it while the
  // threads run.
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        if (t % 3 == 0) {
          if (e->playoutDevice() != -1 || !e->recordDevices().empty()) ++wrong;
        } else if (t % 3 == 1) {
          VQEConfig c = e->getVQEConfig();
          // The writers change expAgc alone, so a level outside 0 to 3 would mean an answer that
          // belongs to another call or was half written.
          if (c.nsLevel < 0 || c.nsLevel > 3) ++wrong;
        } else {
          VQEConfig c;
          c.expAgc = (i % 2) != 0;
          e->setVQEConfig(c);
        }
      }
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(0, wrong.load());
}

TEST_F(VoiceEngineTest, HandlerThatThrowsDoesNotStopTheEngine) {
  Engine::create();
  auto e = Engine::instance();
  LogTest::ScopedCapture capture(Log::FLT);
  boost::asio::post(e->ioService(), [] { throw std::runtime_error("handler failed"); });
  // This answer comes after the failed handler, so it shows that the engine still serves calls and
  // lets the log be checked without waiting.
  EXPECT_EQ(VQEConfig(), e->getVQEConfig());
  EXPECT_TRUE(contains(capture->texts(), "handler failed"));
}

// Owns a real WebRTC audio processing module, so that the test can read back what the engine
// applied to it.
class ApmChannel : public Channel {
public:
  explicit ApmChannel(uint32_t id)
      : Channel(id), m_apm(webrtc::AudioProcessingBuilder().Create()) {}
  webrtc::AudioProcessing* apm() const override { return m_apm.get(); }

private:
  rtc::scoped_refptr<webrtc::AudioProcessing> m_apm;
};

TEST_F(VoiceEngineTest, VoiceProcessingSettingsGoldens) {
  Engine::setChannelFactory([](uint32_t id) { return boost::make_shared<ApmChannel>(id); });
  Engine::create();
  auto e = Engine::instance();
  auto ch = e->createChannel();
  // Starts after the channel is made, so that the lines from creating it do not mix with those of
  // the update.
  LogTest::ScopedCapture capture(Log::EVT);
  VQEConfig c = e->getVQEConfig();
  // Taken before c is changed, as the log line shows both the old and the new settings.
  const std::string before = c.toString();
  c.nsEnabled = true;
  c.nsLevel = VQEConfig::NsVeryHigh;
  c.ecMode = VQEConfig::EcMobile;
  e->setVQEConfig(c);
  EXPECT_EQ((std::vector<std::string>{"Updated VQE config: " + before + " -> " + c.toString(),
                                      "Applying VQE config: " + c.toString()}),
            capture->texts());
  EXPECT_TRUE(ch->apm()->noise_suppression()->is_enabled());
  EXPECT_EQ(webrtc::NoiseSuppression::kVeryHigh, ch->apm()->noise_suppression()->level());
  EXPECT_TRUE(ch->apm()->GetConfig().echo_canceller.mobile_mode);
  // Not touched by the test: the high-pass filter is on by default and has to stay on through the
  // update.
  EXPECT_TRUE(ch->apm()->GetConfig().high_pass_filter.enabled);
  EXPECT_EQ(c, e->getVQEConfig());
  capture->clear();
  e->setVQEConfig(c); // the same: nothing
  EXPECT_TRUE(capture->texts().empty());
  // The environment wins over what is asked.
  testsupport::ScopedEnv mode("VX_VOE_EC_MODE", "conference");
  VQEConfig off = c;
  off.ecEnabled = false;
  e->setVQEConfig(off);
  // Setting the mode by variable also turns echo cancellation on. The caller asks for it to be off
  // with mobile mode, and the result is on with conference mode.
  VQEConfig effective = off;
  effective.ecEnabled = true;
  effective.ecMode = VQEConfig::EcConference;
  auto texts = capture->texts();
  // Guards the two lookups below; further lines may follow them.
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ("Had to change VQE config: " + off.toString() + " -> " + effective.toString(),
            texts[0]);
  // The change is logged from the settings in force, c, and not from the request, off.
  EXPECT_EQ("Updated VQE config: " + c.toString() + " -> " + effective.toString(), texts[1]);
  EXPECT_EQ(effective, e->getVQEConfig());
}

TEST_F(VoiceEngineTest, TraceVariableSetsLevelZeroAtStartUp) {
  testsupport::ScopedEnv trace("VX_VOE_WEBRTC_TRACE", "");
  // Sets a level other than 0 first, so that the 0 seen after create() must come from start-up.
  Engine::enableWebRTCTrace(3);
  Engine::create();
  EXPECT_EQ(0, kvx::VoE::Tracer::level());
  Engine::destroy();
  // The trace level is static and TearDown does not reset it, so the program's starting value is
  // put back here.
  Engine::enableWebRTCTrace(3);
}

TEST_F(VoiceEngineTest, DefaultsWhenNotStarted) {
  Engine::create();
  auto e = Engine::instance();
  // The local pointer keeps the stopped engine alive, so its calls can still be made and give
  // their default answers.
  Engine::destroy();
  EXPECT_EQ(-1, e->recordDevice());
  EXPECT_EQ(0u, e->micVolume());
  e->setMicVolume(3); // nothing posted
  // Has no effect on a stopped engine, so the name read back is empty and not x.
  e->setSoundSharingDeviceName("x");
  EXPECT_EQ("", e->getSoundSharingDeviceName());
}

} // namespace
