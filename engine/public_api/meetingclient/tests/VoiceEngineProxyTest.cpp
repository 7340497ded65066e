// The voice-engine proxy. Ordering (no PulseAudio): the kind of every
// operation as the calls it queues on a hand-driven I/O service show it,
// every operation called on the I/O thread itself running there at once, a
// waiting read behind a latch seeing the earlier handed-over writes, the
// defaults without an I/O service and without an answer, and a queued call
// keeping the proxy. The device choice by name as a table. On a private
// PulseAudio with sinks described "Speakers" and "Speakers 2", through the
// voice engine's own device list: the by-name table, the voice-quality
// switches with their log lines and a direct read that does not wait for a
// queued write.

#include "VoiceEngineProxy.h"

#include "AudioEngine.h"
#include "Log/Levels.h"
#include "Log/LogCapture.h"
#include "Support/EngineProxyFixture.h"
#include "VoE/Engine.h"
#include "VoIPException.h"
#include "VoIPService.h"
#include "support/PulseAudio.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <thread>

namespace voiceproxy_test {

using Proxy = tvrq::VoiceEngineProxy;
using testsupport::waitFor;

using Kind = mctest::ProxyCallKind;

struct Operation {
  const char* name;
  Kind kind;
  std::function<void(Proxy&)> call;
};

// Every operation, with arguments that change nothing a later row reads.
std::vector<Operation> operations() {
  using Q = kvx::VoE::VQEConfig;
  return {
      {"setVoiceEngineActivated", Kind::HandedOver,
       [](Proxy& p) { p.setVoiceEngineActivated(kvx::VoIPService::isVoiceEngineActivated()); }},
      {"getVoiceEngineActivated", Kind::Waiting, [](Proxy& p) { p.getVoiceEngineActivated(); }},
      {"setPlayoutDevice", Kind::HandedOver, [](Proxy& p) { p.setPlayoutDevice(0); }},
      {"setPlayoutDeviceByName", Kind::HandedOver,
       [](Proxy& p) { p.setPlayoutDeviceByName("A", "B"); }},
      {"getPlayoutDevice", Kind::Waiting, [](Proxy& p) { p.getPlayoutDevice(); }},
      {"getDefaultPlayoutDevice", Kind::Direct, [](Proxy& p) { p.getDefaultPlayoutDevice(); }},
      {"setRecordDevice", Kind::HandedOver, [](Proxy& p) { p.setRecordDevice(0); }},
      {"setRecordDeviceByName", Kind::HandedOver,
       [](Proxy& p) { p.setRecordDeviceByName("A", "B"); }},
      {"getRecordDevice", Kind::Waiting, [](Proxy& p) { p.getRecordDevice(); }},
      {"getDefaultRecordDevice", Kind::Direct, [](Proxy& p) { p.getDefaultRecordDevice(); }},
      {"setPlayoutVolume", Kind::HandedOver, [](Proxy& p) { p.setPlayoutVolume(50); }},
      {"getPlayoutVolume", Kind::Direct, [](Proxy& p) { p.getPlayoutVolume(); }},
      {"setRecordVolume", Kind::HandedOver, [](Proxy& p) { p.setRecordVolume(50); }},
      {"getRecordVolume", Kind::Direct, [](Proxy& p) { p.getRecordVolume(); }},
      {"getAvailablePlayoutDevices", Kind::Direct,
       [](Proxy& p) { p.getAvailablePlayoutDevices(); }},
      {"getAvailableRecordDevices", Kind::Direct, [](Proxy& p) { p.getAvailableRecordDevices(); }},
      {"enableEchoCancellation", Kind::HandedOver,
       [](Proxy& p) { p.enableEchoCancellation(true, Q::EcConference); }},
      {"getEchoCancellationStatus", Kind::Direct,
       [](Proxy& p) {
         bool on = false;
         Q::EcMode m{};
         p.getEchoCancellationStatus(on, m);
       }},
      {"enableAutomaticGainControl", Kind::HandedOver,
       [](Proxy& p) { p.enableAutomaticGainControl(true, Q::AgcAnalog); }},
      {"getAutomaticReceiveGainControlStatus", Kind::Direct,
       [](Proxy& p) {
         bool on = false;
         Q::AgcMode m{};
         p.getAutomaticReceiveGainControlStatus(on, m);
       }},
      {"isAutomaticGainControlEnabled", Kind::Direct,
       [](Proxy& p) { p.isAutomaticGainControlEnabled(); }},
      {"enableNoiseSuppression", Kind::HandedOver,
       [](Proxy& p) { p.enableNoiseSuppression(false, Q::NsHigh); }},
      {"getNoiseSuppressionStatus", Kind::Waiting,
       [](Proxy& p) {
         bool on = false;
         Q::NsLevel l{};
         p.getNoiseSuppressionStatus(on, l);
       }},
      {"isNoiseSuppressionEnabled", Kind::Waiting, [](Proxy& p) { p.isNoiseSuppressionEnabled(); }},
      {"isStarted", Kind::Direct, [](Proxy& p) { p.isStarted(); }},
      {"checkPlayoutDevice", Kind::HandedOver, [](Proxy& p) { p.checkPlayoutDevice(0); }},
      {"checkPlayoutDeviceByName", Kind::HandedOver,
       [](Proxy& p) { p.checkPlayoutDeviceByName("A", "B"); }},
      {"checkRecordDevice", Kind::HandedOver, [](Proxy& p) { p.checkRecordDevice(0); }},
      {"checkRecordDeviceByName", Kind::HandedOver,
       [](Proxy& p) { p.checkRecordDeviceByName("A", "B"); }},
      {"stopPlayoutDevicesCheck", Kind::HandedOver, [](Proxy& p) { p.stopPlayoutDevicesCheck(); }},
      {"stopRecordDevicesCheck", Kind::HandedOver, [](Proxy& p) { p.stopRecordDevicesCheck(); }},
      {"restartAudioDevices", Kind::HandedOver, [](Proxy& p) { p.restartAudioDevices(); }},
      {"playFile", Kind::HandedOver, [](Proxy& p) { p.playFile("", -1, false, 1.0f); }},
      {"stopPlayingFile", Kind::HandedOver, [](Proxy& p) { p.stopPlayingFile(); }},
      {"setSoundSharingDeviceName", Kind::HandedOver,
       [](Proxy& p) { p.setSoundSharingDeviceName("share"); }},
      {"setSoundSharingEnabled", Kind::Waiting, [](Proxy& p) { p.setSoundSharingEnabled(false); }},
      {"isSoundSharingEnabled", Kind::Direct, [](Proxy& p) { p.isSoundSharingEnabled(); }},
      {"setSoundSharingPaused", Kind::Waiting, [](Proxy& p) { p.setSoundSharingPaused(false); }},
      {"isSoundSharingPaused", Kind::Direct, [](Proxy& p) { p.isSoundSharingPaused(); }},
      {"setSoftMuteMode", Kind::Waiting, [](Proxy& p) { p.setSoftMuteMode(0); }},
      {"getSoftMuteMode", Kind::Waiting, [](Proxy& p) { p.getSoftMuteMode(); }},
  };
}

class VoiceEngineProxyOrder : public mctest::HandDrivenClientTest {
protected:
  void SetUp() override {
    HandDrivenClientTest::SetUp();
    proxy = boost::make_shared<Proxy>(client);
  }
  void TearDown() override {
    proxy.reset();
    HandDrivenClientTest::TearDown();
  }
  std::vector<std::string> voipLines(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& l : delegates.record.lines())
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }

  boost::shared_ptr<Proxy> proxy;
};

TEST_F(VoiceEngineProxyOrder, EachOperationQueuesWhatItsKindSays) {
  for (const Operation& op : operations()) {
    SCOPED_TRACE(op.name);
    ASSERT_NO_FATAL_FAILURE(expectQueuesAsItsKindSays(op.kind, [&] { op.call(*proxy); }));
  }
}

// On the I/O thread every kind runs at once: the operation has returned
// inside the one call that made it, and nothing is left queued.
TEST_F(VoiceEngineProxyOrder, OnTheIOThreadEveryOperationRunsAtOnce) {
  for (const Operation& op : operations()) {
    SCOPED_TRACE(op.name);
    bool returned = false;
    EXPECT_EQ(1u, runAsIOCall([&] {
                op.call(*proxy);
                returned = true;
              }));
    EXPECT_TRUE(returned);
  }
  // The device writes had taken effect when their operations returned.
  runAsIOCall([&] {
    proxy->setPlayoutDevice(4);
    EXPECT_EQ(4, proxy->getPlayoutDevice());
    EXPECT_EQ((std::vector<std::string>{"voipPlayoutDeviceChanged 4"}),
              voipLines("voipPlayoutDeviceChanged 4"));
  });
}

TEST_F(VoiceEngineProxyOrder, AWaitingReadBehindALatchSeesTheEarlierHandedOverWrites) {
  const bool activated = kvx::VoIPService::isVoiceEngineActivated();
  startLatchedIOThread();
  // The I/O thread is held: the writes are queued and the callers go on.
  proxy->setPlayoutDevice(3);
  proxy->setRecordDevice(2);
  proxy->setVoiceEngineActivated(!activated);
  // Direct operations do not wait for the I/O thread either.
  EXPECT_TRUE(proxy->getAvailablePlayoutDevices().empty());
  EXPECT_FALSE(proxy->isStarted());
  EXPECT_FALSE(proxy->isSoundSharingEnabled());
  EXPECT_TRUE(voipLines("voip").empty());
  EXPECT_EQ(activated, kvx::VoIPService::isVoiceEngineActivated());

  std::atomic<int> playout{-2};
  const size_t before = tvrq::call::detail::jobsQueued();
  std::thread reader([&] { playout = proxy->getPlayoutDevice(); });
  ASSERT_TRUE(waitersQueued(before));
  EXPECT_EQ(-2, playout.load()) << "the read did not wait for the I/O thread";
  release();
  reader.join();
  EXPECT_EQ(3, playout.load());
  EXPECT_EQ(2, proxy->getRecordDevice());
  EXPECT_EQ(!activated, proxy->getVoiceEngineActivated());
  EXPECT_EQ((std::vector<std::string>{"voipPlayoutDeviceChanged 3", "voipRecordDeviceChanged 2"}),
            voipLines("voip"));
  proxy->setVoiceEngineActivated(activated);
  EXPECT_EQ(activated, proxy->getVoiceEngineActivated());
}

// From another thread, in order; the last one read back by a waiting read.
TEST_F(VoiceEngineProxyOrder, WritesOfSeveralThreadsRunInEachThreadsOrder) {
  startLatchedIOThread();
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        proxy->setRecordDevice(t * 100 + i);
    });
  for (std::thread& w : writers)
    w.join();
  release();
  EXPECT_GE(proxy->getRecordDevice(), 0);
  std::vector<int> last(3, -1);
  size_t seen = 0;
  for (const std::string& l : voipLines("voipRecordDeviceChanged ")) {
    const int v = std::stoi(l.substr(std::string("voipRecordDeviceChanged ").size()));
    EXPECT_EQ(last[v / 100] + 1, v % 100) << l;
    last[v / 100] = v % 100;
    ++seen;
  }
  EXPECT_EQ(150u, seen);
}

TEST_F(VoiceEngineProxyOrder, WithoutAnIOServiceNothingIsHandedOverAndWaitsGiveTheirDefaults) {
  boost::shared_ptr<mctest::LiveTestClient> alone;
  onServiceLoop([&] {
    alone = boost::make_shared<mctest::LiveTestClient>(
        nullptr, [](tvrq::VoIPClientDelegate* d) -> boost::shared_ptr<kvx::VoIPClient> {
          return boost::make_shared<mctest::LiveLine>(d);
        });
    alone->ssRecord = &delegates.record;
    alone->createMeetingObjects();
    delegates.installOn(*alone);
  });
  auto p = boost::make_shared<Proxy>(alone);
  EXPECT_EQ(nullptr, p->ioService());
  p->setPlayoutDevice(1);
  p->setRecordDeviceByName("A", "");
  EXPECT_TRUE(voipLines("voip").empty());
  // 0 is a real device; no answer is -1.
  EXPECT_EQ(-1, p->getPlayoutDevice());
  EXPECT_EQ(-1, p->getRecordDevice());
  EXPECT_EQ(0u, p->getSoftMuteMode());
  const bool activated = kvx::VoIPService::isVoiceEngineActivated();
  kvx::VoIPService::setVoiceEngineActivated(true);
  EXPECT_FALSE(p->getVoiceEngineActivated());
  kvx::VoIPService::setVoiceEngineActivated(activated);
  EXPECT_FALSE(p->setSoundSharingEnabled(true));
  EXPECT_FALSE(p->setSoundSharingPaused(true));
  EXPECT_FALSE(p->setSoftMuteMode(1));
  bool on = true;
  kvx::VoE::VQEConfig::NsLevel level = kvx::VoE::VQEConfig::NsVeryHigh;
  EXPECT_FALSE(p->getNoiseSuppressionStatus(on, level));
  EXPECT_TRUE(on);
  EXPECT_EQ(kvx::VoE::VQEConfig::NsVeryHigh, level);
  EXPECT_FALSE(p->isNoiseSuppressionEnabled());
  // The client itself would have told the delegate.
  onServiceLoop([&] { alone->setPlayoutDevice(1); });
  EXPECT_EQ((std::vector<std::string>{"voipPlayoutDeviceChanged 1"}), voipLines("voip"));
  p.reset();
  onServiceLoop([&] {
    alone->destroyMeetingObjects();
    alone->destroyDelegates();
    alone.reset();
  });
}

TEST_F(VoiceEngineProxyOrder, AnAnswerThatNeverComesGivesMinusOneForTheDevices) {
  // A client on an I/O service that goes away with the reads still queued:
  // they are destroyed unrun, and their waiters get no answer.
  auto gone = std::make_unique<boost::asio::io_context>();
  boost::shared_ptr<mctest::LiveTestClient> alone;
  onServiceLoop([&] {
    alone = boost::make_shared<mctest::LiveTestClient>(
        gone.get(), [](tvrq::VoIPClientDelegate* d) -> boost::shared_ptr<kvx::VoIPClient> {
          return boost::make_shared<mctest::LiveLine>(d);
        });
  });
  auto p = boost::make_shared<Proxy>(alone);
  std::atomic<int> playout{-2}, record{-2};
  std::atomic<unsigned> mute{7};
  const size_t before = tvrq::call::detail::jobsQueued();
  std::thread reader([&] { playout = p->getPlayoutDevice(); });
  ASSERT_TRUE(waitersQueued(before));
  gone.reset();
  reader.join();
  EXPECT_EQ(-1, playout.load());
  p.reset();
  onServiceLoop([&] { alone.reset(); });
  // The client's own answer 0 is a device, and the mode that mutes nothing.
  proxy->setRecordDevice(0);
  EXPECT_EQ(1u, drain());
  const size_t later = tvrq::call::detail::jobsQueued();
  std::thread second([&] {
    record = proxy->getRecordDevice();
    mute = proxy->getSoftMuteMode();
  });
  // One at a time: the second read may be queued while the first runs.
  ASSERT_TRUE(waitersQueued(later));
  EXPECT_EQ(1u, io.poll_one());
  ASSERT_TRUE(waitersQueued(later, 2));
  EXPECT_EQ(1u, io.poll_one());
  second.join();
  EXPECT_EQ(0, record.load());
  EXPECT_EQ(0u, mute.load());
}

TEST_F(VoiceEngineProxyOrder, AProxyNoSharedPointerOwnsThrowsAndHandsNothingOver) {
  Proxy alone(client);
  EXPECT_THROW(alone.setPlayoutDevice(1), boost::bad_weak_ptr);
  EXPECT_THROW(alone.stopPlayingFile(), boost::bad_weak_ptr);
  EXPECT_EQ(0u, drain());
}

TEST_F(VoiceEngineProxyOrder, AQueuedCallKeepsTheProxyUntilItRan) {
  LogTest::ScopedCapture cap(Log::INF);
  const boost::weak_ptr<Proxy> weak = proxy;
  std::ostringstream address;
  address << static_cast<const void*>(proxy.get());
  proxy->stopPlayingFile();
  proxy.reset();
  EXPECT_FALSE(weak.expired());
  EXPECT_EQ(1u, drain());
  EXPECT_TRUE(weak.expired());
  const std::vector<std::string> texts = cap->texts();
  EXPECT_EQ(1, std::count(texts.begin(), texts.end(),
                          "VoiceEngineProxy::~VoiceEngineProxy " + address.str()));
  auto again = boost::make_shared<Proxy>(client);
  std::ostringstream second;
  second << static_cast<const void*>(again.get());
  const std::vector<std::string> now = cap->texts();
  EXPECT_EQ(
      1, std::count(now.begin(), now.end(), "VoiceEngineProxy::VoiceEngineProxy " + second.str()));
}

// ------------------------------------------------------------- the choice by name

TEST(VoiceEngineProxyByName, TheExactNameThenTheLongestPrefixThenTheFallback) {
  struct Row {
    std::vector<std::string> devices;
    std::string name, fallback;
    int named, fallbackIndex;
  };
  const std::vector<Row> rows = {
      // The exact name wins over an entry that is its prefix.
      {{"Speakers", "Speakers 2"}, "Speakers 2", "", 1, -1},
      {{"Speakers", "Speakers 2"}, "Speakers", "", 0, -1},
      // Blanks around both are ignored.
      {{" Speakers 2 ", "Speakers"}, "  Speakers 2\t", "", 0, -1},
      // The longest listed name the wanted one starts with.
      {{"USB", "USB Audio Pro", "USB Audio"}, "USB Audio Pro (2)", "", 1, -1},
      {{"Speakers 2", "Speakers"}, "Speakers 2 Digital", "", 0, -1},
      // An entry empty once trimmed matches nothing.
      {{"", "  ", "Mic"}, "Headset", "", -1, -1},
      {{"", "  ", "Mic"}, "Headset", "Mic", -1, 2},
      {{"", "Mic"}, "", "", -1, -1},
      // Of equal entries the first for the name, the last for the fallback.
      {{"Dev A", "Dev A"}, "Dev A", "", 0, -1},
      {{"Dev A", "Dev A", "Other"}, "None", "Dev A", -1, 1},
      {{"Headset", "Speakers", "Speakers 2"}, "None", "Speakers 2", -1, 2},
      {{"Headset", "Speakers", "Speakers 2"}, "None", "Speakers 3", -1, 1},
      // A name found means no fallback.
      {{"Headset", "Speakers"}, "Headset", "Speakers", 0, -1},
      {{}, "Speakers", "Speakers", -1, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("'" + r.name + "' / '" + r.fallback + "'");
    const Proxy::Choice c = Proxy::chooseDevice(r.devices, r.name, r.fallback);
    EXPECT_EQ(r.named, c.named);
    EXPECT_EQ(r.fallbackIndex, c.fallback);
  }
}

// ------------------------------------------------------------- PulseAudio

class VoiceEngineProxy : public mctest::LiveClientTest {
protected:
  void SetUp() override {
    const std::string missing = testsupport::PulseAudio::missingTools();
    if (!missing.empty()) GTEST_SKIP() << "needs PulseAudio tools: " << missing;
    pulse.start();
    pulse.pactl({"load-module", "module-null-sink", "sink_name=spk",
                 "sink_properties=device.description=Speakers"});
    pulse.pactl({"load-module", "module-null-sink", "sink_name=spk2",
                 "sink_properties='device.description=\"Speakers 2\"'"});
    kvx::VoE::Engine::create();
    ASSERT_TRUE(kvx::VoE::Engine::instance()->isStarted());
    startClient();
    proxy = boost::make_shared<Proxy>(client);
    devices = proxy->getAvailablePlayoutDevices();
  }
  void TearDown() override {
    proxy.reset();
    LiveClientTest::TearDown();
    kvx::VoE::Engine::destroy();
    pulse.stop();
  }
  int indexOf(const std::string& name) const {
    for (size_t i = 0; i < devices.size(); ++i)
      if (devices[i] == name) return static_cast<int>(i);
    return -1;
  }
  // Holds the I/O thread until the returned promise is set.
  std::shared_ptr<std::promise<void>> holdLoop() {
    auto latch = std::make_shared<std::promise<void>>();
    auto opened = latch->get_future().share();
    boost::asio::post(*service->ioService(), [opened] { opened.wait(); });
    return latch;
  }

  testsupport::PulseAudio pulse;
  boost::shared_ptr<Proxy> proxy;
  std::vector<std::string> devices;
};

TEST_F(VoiceEngineProxy, PlayoutDevicesByNameOnTheVoiceEnginesList) {
  // The media layer lists a sink as its description and its name.
  const int speakers = indexOf("Speakers (spk)"), speakers2 = indexOf("Speakers 2 (spk2)");
  ASSERT_GE(speakers, 0) << ::testing::PrintToString(devices);
  ASSERT_GE(speakers2, 0) << ::testing::PrintToString(devices);
  const int other = indexOf("Other-Output (othersink)");
  ASSERT_GE(other, 0);
  struct Row {
    std::string name, fallback;
    int expected;
  };
  const std::vector<Row> rows = {
      {"Speakers 2 (spk2)", "", speakers2},
      {"  Speakers (spk)  ", "Other-Output (othersink)", speakers},
      // A listed name the wanted one starts with; the exact one first.
      {"Speakers 2 (spk2) analog", "Speakers (spk)", speakers2},
      {"Speakers (spk)", "Speakers 2 (spk2)", speakers},
      {"Headset", "Other-Output (othersink)", other},
      {"Headset", " Speakers 2 (spk2)\t", speakers2},
      {"Headset", "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name + " / " + r.fallback);
    proxy->setPlayoutDeviceByName(r.name, r.fallback);
    EXPECT_EQ(r.expected, proxy->getPlayoutDevice());
    EXPECT_EQ(r.expected, kvx::VoE::Engine::instance()->playoutDevice());
  }
  // A check by name starts the check of the device chosen; with nothing
  // chosen the engine is asked for device -1 and refuses it.
  onLoop([&] {
    proxy->onCheckPlayoutDeviceByName("Speakers 2 (spk2)", "");
    proxy->stopPlayoutDevicesCheck();
    EXPECT_THROW(proxy->onCheckPlayoutDeviceByName("Headset", ""), kvx::VoIPException);
  });
}

TEST_F(VoiceEngineProxy, VoiceQualitySwitchesLogAndReadBack) {
  using Q = kvx::VoE::VQEConfig;
  LogTest::ScopedCapture cap(Log::INF);
  proxy->enableAutomaticGainControl(true, Q::AgcDigital);
  proxy->enableNoiseSuppression(true, Q::NsVeryHigh);
  proxy->enableEchoCancellation(false, Q::EcMobile);
  // Queued in order behind the switches.
  bool ns = false;
  Q::NsLevel level = Q::NsLow;
  EXPECT_TRUE(proxy->getNoiseSuppressionStatus(ns, level));
  EXPECT_TRUE(ns);
  EXPECT_EQ(Q::NsVeryHigh, level);
  EXPECT_TRUE(proxy->isNoiseSuppressionEnabled());
  const std::vector<std::string> texts = cap->texts();
  EXPECT_EQ(1,
            std::count(texts.begin(), texts.end(), "enableAutomaticGainControl enabled=1, mode=1"));
  EXPECT_EQ(1, std::count(texts.begin(), texts.end(), "enableNoiseSuppression enabled=1, level=3"));
  bool agc = false;
  Q::AgcMode mode = Q::AgcAnalog;
  EXPECT_TRUE(proxy->getAutomaticReceiveGainControlStatus(agc, mode));
  EXPECT_TRUE(agc);
  EXPECT_EQ(Q::AgcDigital, mode);
  EXPECT_TRUE(proxy->isAutomaticGainControlEnabled());
  // Echo cancellation off still reads: the state is in the outputs.
  bool ec = true;
  Q::EcMode ecMode = Q::EcConference;
  EXPECT_TRUE(proxy->getEchoCancellationStatus(ec, ecMode));
  EXPECT_FALSE(ec);
  EXPECT_EQ(Q::EcMobile, ecMode);
  // Gain control off: read, but the answer is the flag.
  proxy->enableAutomaticGainControl(false, Q::AgcFixed);
  proxy->enableNoiseSuppression(false, Q::NsLow);
  EXPECT_FALSE(proxy->isNoiseSuppressionEnabled());
  EXPECT_TRUE(proxy->getNoiseSuppressionStatus(ns, level));
  EXPECT_FALSE(ns);
  EXPECT_FALSE(proxy->getAutomaticReceiveGainControlStatus(agc, mode));
  EXPECT_FALSE(agc);
  EXPECT_EQ(Q::AgcFixed, mode);
  const std::vector<std::string> later = cap->texts();
  EXPECT_EQ(1,
            std::count(later.begin(), later.end(), "enableAutomaticGainControl enabled=0, mode=2"));
  EXPECT_EQ(1, std::count(later.begin(), later.end(), "enableNoiseSuppression enabled=0, level=0"));
  // The echo switch writes no line.
  for (const std::string& t : later)
    EXPECT_EQ(std::string::npos, t.find("EchoCancellation")) << t;
}

TEST_F(VoiceEngineProxy, ADirectReadDoesNotWaitForAQueuedWrite) {
  proxy->setPlayoutVolume(100);
  ASSERT_GE(proxy->getPlayoutDevice(), 0); // behind the write
  EXPECT_EQ(100, proxy->getPlayoutVolume());
  const auto latch = holdLoop();
  proxy->setPlayoutVolume(0);
  // Queued behind the held I/O thread; the direct read goes to the engine now.
  EXPECT_EQ(100, proxy->getPlayoutVolume());
  latch->set_value();
  ASSERT_GE(proxy->getPlayoutDevice(), 0);
  EXPECT_EQ(0, proxy->getPlayoutVolume());
}

} // namespace voiceproxy_test
