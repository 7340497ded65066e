// The VoIP controller behind a real call line on a VoIP service: speaker
// levels the scripted media bridge sends inside SRTP audio (one contributing
// source per speaker, session id and level) reach the attendee registry and
// the attendee delegate; on a private PulseAudio daemon the device checks
// and the engine's volume and speech levels reach the VoIP delegate. Kept
// out of the ThreadSanitizer run (Node and PulseAudio peers).

#include "AttendeesManager.h"
#include "AudioEngine.h"
#include "CryptoSuite.h"
#include "MTE/DualRTPTransport.h"
#include "MTE/P2B/BridgeRTPTransport.h"
#include "MediaDispatcher.h"
#include "MediaEncryption.h"
#include "MediaEngine.h"
#include "MeetingAttendee.h"
#include "OLCManager.h"
#include "ResourcesManager.h"
#include "SIPEngine.h"
#include "SIPNotice.h"
#include "Support/LiveClientFixture.h"
#include "Utils/EngineText.h"
#include "VoE/Channel.h"
#include "VoE/DeviceManager.h"
#include "VoE/Engine.h"
#include "VoE/Player.h"
#include "VoIPClientImpl.h"
#include "VoIPController.h"
#include "support/DPServer.h"
#include "support/Process.h"
#include "support/PulseAudio.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <boost/asio/ip/address.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include <sndfile.h>

#include <cmath>
#include <future>
#include <mutex>

namespace voipcontroller_live_test {

using mctest::hexOf;
using mctest::LiveClientTest;

using testsupport::DPServer;
using testsupport::waitFor;

// ------------------------------------------------------------- speaker levels

class VoIPControllerBridge : public LiveClientTest {
protected:
  void SetUp() override {
    const int rc = testsupport::Process::run({"node", "--version"});
    if (rc != 0) GTEST_SKIP() << "needs Node.js (node) for the scripted media bridge";
    startClient();
    bridge.reset(new DPServer(std::string(VX_SOURCE_DIR) + "/tests/peers/media/bridge.js"));
    bridge->start();
  }
  void TearDown() override {
    if (engine) {
      engine->stop();
      engine.reset();
    }
    bridge.reset();
    LiveClientTest::TearDown();
  }

  std::unique_ptr<DPServer> bridge;
  boost::shared_ptr<kvx::MediaEngine> engine;
};

TEST_F(VoIPControllerBridge, SpeakerLevelsInSealedAudioReachTheRegistryAndTheDelegate) {
  join(21);
  join(22);
  attendee.record().clear();
  const std::vector<unsigned char> key(30, 0x3c), bridgeKey(30, 0x5a);
  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"set","pair":1,"srtpKey":")" + hexOf(key) +
                                R"(","bridgeKey":")" + hexOf(bridgeKey) + R"("})"))
      << bridge->log();
  const auto session = lineSession();
  ASSERT_TRUE(session);
  session->sbcInfo()->setSid(7);
  session->sbcInfo()->setRtpKey(8);
  session->sbcInfo()->setLocalIPv4("7F000001");
  onLoop([&] {
    // The application's start switches the announcements on.
    line->audioEngine()->enableActiveSpeakerAnnounce(true);
    client->getAttendeesManager()->setAnnouncePeriodMs(3600 * 1000);
    client->getAttendeesManager()->announceActiveSpeaker(true, true);
    // The session's audio engine toward the bridge, with the call's keys.
    engine = boost::make_shared<kvx::MediaEngine>(1);
    engine->setSession(session);
    const kvx::CryptoSuite local(kvx::base64_encode(key),
                                 kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80);
    const kvx::CryptoSuite remote(kvx::base64_encode(bridgeKey),
                                  kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80);
    engine->setEncryption(boost::make_shared<kvx::MediaEncryption>(local, remote));
    engine->start(kvx::UdpEndpoint(boost::asio::ip::make_address("127.0.0.1"),
                                   static_cast<unsigned short>(bridge->port())));
  });
  const auto t = engine->transport();
  ASSERT_TRUE(t);
  // The bridge knows the client's address once its ping was answered.
  ASSERT_TRUE(waitFor([&] { return onLoop([&] { return t->bridge()->state(); }) == 201; }));
  // A packet the bridge did not seal does not open: its levels go nowhere.
  const std::string plain =
      bridge->command(R"({"cmd":"speakers","pair":1,"speakers":[[21,9],[22,1]],"plain":true})");
  if (plain.find("\"ev\":\"ok\"") == std::string::npos) {
    for (const std::string& e : bridge->events())
      ADD_FAILURE() << e;
    FAIL() << plain << bridge->log();
  }
  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"speakers","pair":1,"speakers":[[21,3],[22,15]]})"))
      << bridge->log();
  ASSERT_TRUE(attendee.record().waitFor("onAttendeeActiveSpeakerUpdated 22 15"));
  // The rest of the report's handling, on the loop, is done.
  onLoop([] {});
  EXPECT_EQ((std::vector<std::string>{"onAttendeeActiveSpeakerUpdated 21 3",
                                      "onAttendeeActiveSpeakerUpdated 22 15"}),
            attendee.lines());
  const auto registry = client->getAttendeesManager();
  EXPECT_EQ(3u, registry->getAttendee(21)->getSpeakerLevel());
  EXPECT_EQ(15u, registry->getAttendee(22)->getSpeakerLevel());
  EXPECT_EQ(1u, bundled.record().count("onAttendeeActiveSpeakerUpdated 21 3"));
  EXPECT_EQ(1u, bundled.record().count("onAttendeeActiveSpeakerUpdated 22 15"));
  // The whole report reached the speaker tracking: 22, the loudest, leads.
  bool leads = false;
  for (const auto& s : registry->speakerScores())
    leads |= s.first == 22 && s.second > 0;
  EXPECT_TRUE(leads);
  // The same report again changes nothing (the session passes changes only).
  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"speakers","pair":1,"speakers":[[21,3],[22,15]]})"));
  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"speakers","pair":1,"speakers":[[21,4]]})"));
  ASSERT_TRUE(attendee.record().waitFor("onAttendeeActiveSpeakerUpdated 21 4"));
  onLoop([] {});
  EXPECT_EQ(3u, attendee.lines().size());
  onLoop([&] { t->close(); });
}

TEST_F(VoIPControllerBridge, BadSpeakerEntriesAreRefusedByTheBridge) {
  // The command's own checks (the peer is shared by other suites).
  const std::vector<std::string> bad = {
      R"({"cmd":"speakers","pair":1,"speakers":[[268435456,1]]})",
      R"({"cmd":"speakers","pair":1,"speakers":[[1,16]]})",
      R"({"cmd":"speakers","pair":1,"speakers":[[1]]})",
      R"({"cmd":"speakers","pair":9,"speakers":[[1,1]]})",
  };
  for (const std::string& c : bad)
    EXPECT_FALSE(bridge->commandOk(c)) << c;
}

// ------------------------------------------------------------- devices and levels

class VoIPControllerPulse : public LiveClientTest {
protected:
  void SetUp() override {
    const std::string missing = testsupport::PulseAudio::missingTools();
    if (!missing.empty()) GTEST_SKIP() << "needs PulseAudio tools: " << missing;
    pulse.start();
    kvx::VoE::Engine::create();
    ASSERT_TRUE(kvx::VoE::Engine::instance()->isStarted());
    startClient();
  }
  void TearDown() override {
    if (client) {
      onLoop([&] {
        if (kvx::AudioEngine* a = line->audioEngine()) {
          a->stopPlayoutDeviceCheck();
          a->stopRecordDeviceCheck();
        }
      });
    }
    LiveClientTest::TearDown();
    kvx::VoE::Engine::destroy();
    pulse.stop();
  }
  // "name device level [flag]" of a check line.
  static std::vector<unsigned> numbers(const std::string& l) {
    std::vector<unsigned> out;
    std::istringstream in(l.substr(l.find(' ') + 1));
    unsigned v;
    while (in >> v)
      out.push_back(v);
    return out;
  }

  testsupport::PulseAudio pulse;
};

TEST_F(VoIPControllerPulse, DeviceChecksReportTheirLevelsAndThePlayoutsEnd) {
  onLoop([&] {
    line->audioEngine()->checkPlayoutDevice(1); // the other sink
    line->audioEngine()->checkRecordDevice(0);  // the sine source
  });
  // The prompt plays for a second; its end is reported with level 0.
  ASSERT_TRUE(delegates.record.waitFor("voipPlayoutDeviceChecked 1 0 1", std::chrono::seconds(15)));
  unsigned loudest = 0;
  int ends = 0;
  for (const std::string& l : voipLines("voipPlayoutDeviceChecked")) {
    const auto n = numbers(l);
    ASSERT_EQ(3u, n.size()) << l;
    EXPECT_EQ(1u, n[0]) << l;
    loudest = std::max(loudest, n[1]);
    ends += n[2];
  }
  EXPECT_EQ(1, ends);
  EXPECT_GE(loudest, 3u); // a tone at half of full scale
  ASSERT_TRUE(waitFor(
      [&] {
        for (const std::string& l : voipLines("voipRecordDeviceChecked"))
          if (numbers(l).size() == 2 && numbers(l)[1] > 0) return true;
        return false;
      },
      std::chrono::seconds(10)));
  for (const std::string& l : voipLines("voipRecordDeviceChecked"))
    EXPECT_EQ(0u, numbers(l)[0]);
  onLoop([&] { line->audioEngine()->stopRecordDeviceCheck(); });
  const size_t count = voipLines("voipRecordDeviceChecked").size();
  // A check stopped reports nothing more (two tick periods).
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(count, voipLines("voipRecordDeviceChecked").size());
}

TEST_F(VoIPControllerPulse, TheEnginesLevelsReachTheDelegateWhileTheAudioRuns) {
  const auto session = lineSession();
  ASSERT_TRUE(session);
  auto voe = kvx::VoE::Engine::instance();
  voe->setPlayoutDevice(0, false);
  voe->setRecordDevice(0, false);
  pulse.pactl({"set-sink-volume", "nullsink", "32768"}); // 50 %
  pulse.pactl({"set-source-volume", "sine", "65536"});   // 100 %
  // The microphone's speech level, as a voice channel measures it.
  auto player = std::make_shared<kvx::VoE::Player>();
  player->setRecordDevice(0);
  player->startRecording();
  ASSERT_TRUE(waitFor([&] { return player->speechInputLevel() > 0; }, std::chrono::seconds(5)));
  const unsigned input = player->speechInputLevel();
  player->stopRecording();

  // Before the audio starts the session's announcements go nowhere.
  session->announceVolumeLevels(voe->micVolume(), voe->speakerVolume());
  session->announceSpeechLevels(input, 0);
  service->drain();
  EXPECT_TRUE(voipLines("voipVolumeLevelsUpdated").empty());
  EXPECT_TRUE(voipLines("voipSpeechLevelsUpdated").empty());

  onLoop([&] {
    client->onTransportMediaStateChanged(kvx::VoIPClient::MT_Audio, kvx::VoIPClient::ST_Active);
  });
  session->announceVolumeLevels(voe->micVolume(), voe->speakerVolume());
  session->announceSpeechLevels(input, 0);
  service->drain();
  // 255 and 127 of 255 as percent.
  EXPECT_EQ(std::vector<std::string>{"voipVolumeLevelsUpdated 100 49"},
            voipLines("voipVolumeLevelsUpdated"));
  EXPECT_EQ(std::vector<std::string>{"voipSpeechLevelsUpdated " + std::to_string(input) + " 0"},
            voipLines("voipSpeechLevelsUpdated"));

  onLoop([&] {
    client->onTransportMediaStateChanged(kvx::VoIPClient::MT_Audio, kvx::VoIPClient::ST_Terminated);
  });
  session->announceVolumeLevels(voe->micVolume(), voe->speakerVolume());
  service->drain();
  EXPECT_EQ(1u, voipLines("voipVolumeLevelsUpdated").size());
}

// ------------------------------------------------------------- a voice channel's levels

// The call's audio on a voice channel of the engine (the sine source is its
// microphone, the null sink its speaker) under the product's dispatcher,
// whose level timer announces the channel's speech levels and the engine's
// volumes while the facade announces them.
class VoIPControllerVoice : public LiveClientTest {
protected:
  void SetUp() override {
    const std::string missing = testsupport::PulseAudio::missingTools();
    if (!missing.empty()) GTEST_SKIP() << "needs PulseAudio tools: " << missing;
    pulse.start();
    // The channel's notices (its voice-quality report) go nowhere.
    kvx::SIPEngine::setNoticeSink([](const kvx::SIPNotice&) {});
    kvx::VoE::Channel::setDeviceManagerFactory(
        [] { return std::make_shared<kvx::VoE::DeviceManager>(); });
    kvx::MediaDispatcher::setLevelPeriod(std::chrono::milliseconds(100));
    kvx::VoE::Engine::create();
    ASSERT_TRUE(kvx::VoE::Engine::instance()->isStarted());
    startClient(true);
  }
  void TearDown() override {
    if (channel) channel->stop();
    if (client) {
      onLoop([&] {
        if (auto d = kvx::OLCManager::instance()->mediaDispatcherBySession(
                line->implementation()->session))
          d->close();
      });
      service->drain();
    }
    channel.reset();
    LiveClientTest::TearDown();
    kvx::VoE::Engine::destroy();
    kvx::VoE::Channel::setDeviceManagerFactory(nullptr);
    kvx::MediaDispatcher::setLevelPeriod(std::chrono::milliseconds(250));
    kvx::SIPEngine::setNoticeSink(nullptr);
    kvx::SIPEngine::release();
    pulse.stop();
  }
  // The first two numbers of each line of that name.
  std::vector<std::pair<int, int>> levels(const std::string& name) {
    std::vector<std::pair<int, int>> out;
    for (const std::string& l : voipLines(name + " ")) {
      std::istringstream in(l.substr(name.size() + 1));
      int a = -1, b = -1;
      in >> a >> b;
      out.emplace_back(a, b);
    }
    return out;
  }

  testsupport::PulseAudio pulse;
  boost::shared_ptr<kvx::VoE::Channel> channel;
};

TEST_F(VoIPControllerVoice, TheChannelsLevelsReachTheDelegateWhileTheAudioRuns) {
  pulse.pactl({"set-sink-volume", "nullsink", "32768"}); // 50 %
  pulse.pactl({"set-source-volume", "sine", "65536"});   // 100 %
  const auto session = lineSession();
  ASSERT_TRUE(session);
  session->sbcInfo()->setSid(7);
  session->sbcInfo()->setRtpKey(8);
  session->sbcInfo()->setLocalIPv4("7F000001");
  int opus = -1;
  const auto codecs = kvx::VoE::Engine::instance()->codecs();
  for (size_t i = 0; i < codecs.size(); ++i)
    if (codecs[i].name == "opus") opus = static_cast<int>(i);
  ASSERT_GE(opus, 0);
  channel = kvx::VoE::Engine::instance()->createChannel();
  ASSERT_TRUE(channel);
  channel->setSession(session);
  onLoop([&] {
    auto dispatcher = kvx::OLCManager::instance()->mediaDispatcherBySession(session);
    ASSERT_TRUE(dispatcher);
    dispatcher->addEngine(1, channel);
    // Nobody listens there: the levels are the microphone's and the
    // engine's own.
    dispatcher->setupAudioEngine(kvx::UdpEndpoint(boost::asio::ip::make_address("127.0.0.1"), 9),
                                 opus, false);
    // The call's audio is active: the client switches the announcements on.
    client->onTransportMediaStateChanged(kvx::VoIPClient::MT_Audio, kvx::VoIPClient::ST_Active);
  });
  // The sine source is heard: a speech level above 0 comes.
  ASSERT_TRUE(waitFor(
      [&] {
        for (const auto& l : levels("voipSpeechLevelsUpdated"))
          if (l.first > 0) return true;
        return false;
      },
      std::chrono::seconds(15)))
      << "no speech level";
  ASSERT_TRUE(waitFor([&] { return !levels("voipVolumeLevelsUpdated").empty(); }));
  // 255 and 127 of 255 as percent, reported once while they stay.
  EXPECT_EQ((std::vector<std::pair<int, int>>{{100, 49}}), levels("voipVolumeLevelsUpdated"));
  // The audio ends: the facade announces no more, and nothing reaches the
  // delegate from the timer's later rounds.
  onLoop([&] {
    client->onTransportMediaStateChanged(kvx::VoIPClient::MT_Audio, kvx::VoIPClient::ST_Terminated);
  });
  const size_t speech = levels("voipSpeechLevelsUpdated").size();
  pulse.pactl({"set-sink-volume", "nullsink", "16384"});
  std::this_thread::sleep_for(std::chrono::milliseconds(400)); // four timer periods
  service->drain();
  EXPECT_EQ(speech, levels("voipSpeechLevelsUpdated").size());
  EXPECT_EQ(1u, levels("voipVolumeLevelsUpdated").size());
}

} // namespace voipcontroller_live_test
