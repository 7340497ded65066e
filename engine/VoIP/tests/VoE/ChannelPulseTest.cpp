// Two voice channels on a private PulseAudio daemon, joined through the
// scripted bridge's relay with SRTP, loss and reordering: the sine source's
// tone reaches the other channel's sink, ring-back holds the audio back
// until someone else is in the call, a new remote source is followed, DTMF
// arrives as the bridge decodes it, the voice-quality report leaves at stop,
// the send stream moves to the peer-to-peer path and back, and a muted user
// stays silent on it. Kept out of the ThreadSanitizer run.

#include "VoE/ChannelFixture.h"

#include "CryptoSuite.h"
#include "Log/Log.h"
#include "Log/LogCapture.h"
#include "MTE/DualRTPTransport.h"
#include "MediaEncryption.h"
#include "ToneAnalysis.h"
#include "Utils/EngineText.h"
#include "VoE/DeviceManager.h"
#include "VoE/FileSource.h"
#include "support/PulseAudio.h"

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace {

using kvx::VoE::Channel;
using testsupport::DPServer;
using testsupport::waitFor;
using voetest::ChannelSession;

const std::vector<unsigned char> kKeyA(30, 0x11), kKeyB(30, 0x22);

std::string hexOf(const std::vector<unsigned char>& v) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : v) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

boost::shared_ptr<kvx::MediaEncryption> encryption(const std::vector<unsigned char>& mine,
                                                   const std::vector<unsigned char>& theirs) {
  const kvx::CryptoSuite local(kvx::base64_encode(mine), kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80);
  const kvx::CryptoSuite remote(kvx::base64_encode(theirs),
                                kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80);
  return boost::make_shared<kvx::MediaEncryption>(local, remote);
}

class VoEPulseChannel : public voetest::ChannelTest {
protected:
  void SetUp() override {
    const std::string missing = testsupport::PulseAudio::missingTools();
    if (!missing.empty()) GTEST_SKIP() << "needs PulseAudio tools: " << missing;
    if (!mtetest::nodeMissing().empty()) GTEST_SKIP() << mtetest::nodeMissing();
    pulse.start();
    pulse.startToneMicrophone(440);
    voetest::ChannelTest::SetUp();
    startBridge();
    ASSERT_TRUE(bridge->commandOk(R"({"cmd":"open"})"));
    port2 =
        static_cast<unsigned>(DPServer::uintField(bridge->waitEvent("\"ev\":\"opened\""), "port"));
    ASSERT_TRUE(bridge->commandOk(R"({"cmd":"set","pair":1,"mode":"relay","to":2})"));
    ASSERT_TRUE(bridge->commandOk(R"({"cmd":"set","pair":2,"mode":"relay","to":1})"));
  }
  void TearDown() override {
    voetest::ChannelTest::TearDown();
    pulse.stop();
  }
  std::shared_ptr<kvx::VoE::DeviceManager> makeDeviceManager() override {
    return std::make_shared<kvx::VoE::DeviceManager>();
  }
  // A channel with SRTP for the pair's port: A sends with key A, B with B.
  boost::shared_ptr<Channel> side(bool a, boost::shared_ptr<ChannelSession>* session,
                                  uint32_t sid) {
    auto c = makeChannel(session);
    (*session)->sbcInfo()->setSid(sid);
    (*session)->sbcInfo()->setRtpKey(sid + 1);
    (*session)->sbcInfo()->setLocalIPv4("7F000001");
    c->setEncryption(a ? encryption(kKeyA, kKeyB) : encryption(kKeyB, kKeyA));
    return c;
  }
  Channel::Config sideConfig(bool a, uint32_t ssrc) {
    Channel::Config c = config(a ? bridge->port() : port2, "opus");
    c.localSsrc = ssrc;
    c.recordDevice = 0;          // the tone microphone
    c.playoutDevice = a ? 0 : 1; // nullsink / othersink
    // B sends silence: A's echo canceller then has nothing like A's own
    // tone on its far end.
    c.muted = !a;
    return c;
  }
  // 100 ms windows of clean 440 Hz tone in what B's sink played over
  // `time` (the first 300 ms left out: audio still on its way).
  int toneWindowsIn(std::chrono::milliseconds time) {
    testsupport::PulseAudio::Recording rec("othersink.monitor", 48000);
    std::this_thread::sleep_for(time);
    std::vector<int16_t> s = rec.finish();
    int good = 0;
    for (size_t i = 48000 * 3 / 10; i + 4800 <= s.size(); i += 4800) {
      if (mediatest::rms(&s[i], 4800) > 2000 &&
          mediatest::toneCorrelation(&s[i], 4800, 440, 48000) > 0.9)
        ++good;
    }
    return good;
  }
  // Whether half a second of clean tone reaches B's sink within the limit
  // (a loaded machine may starve the audio threads for a while).
  bool toneReachesB() {
    int good = 0;
    for (int i = 0; i < 10 && good < 5; ++i)
      good += toneWindowsIn(std::chrono::milliseconds(1300));
    return good >= 5;
  }
  // Whether B's sink goes quiet: a recording without any clean tone window
  // within the limit (audio queued before the change still plays out).
  bool toneStopsAtB() {
    for (int i = 0; i < 10; ++i)
      if (toneWindowsIn(std::chrono::milliseconds(1300)) == 0) return true;
    return false;
  }
  uint32_t receiveSsrc(const boost::shared_ptr<Channel>& c) {
    return onEngine([&] { return c->receiveSsrc(); });
  }
  size_t bridgeMedia(int pair) {
    return bridgeEvents({"\"ev\":\"media\",\"pair\":" + std::to_string(pair) + ","}).size();
  }

  testsupport::PulseAudio pulse;
  unsigned port2 = 0;
};

TEST_F(VoEPulseChannel, ToneThroughTheRelayWithRingbackSourceChangeDtmfAndReport) {
  for (int pair : {1, 2})
    ASSERT_TRUE(bridge->commandOk(R"({"cmd":"set","pair":)" + std::to_string(pair) +
                                  R"(,"reorder":true,"lossEvery":20})"));
  boost::shared_ptr<ChannelSession> sa, sb;
  auto a = side(true, &sa, 101);
  auto b = side(false, &sb, 202);
  sb->sbcInfo()->setVqr("kb-100");

  // B waits alone with ring-back: A's audio is held back.
  Channel::Config cb = sideConfig(false, 0xb2);
  cb.ringingTone = true;
  cb.ringingTimeout = 2;
  b->setup(cb);
  a->setup(sideConfig(true, 0xa1));
  ASSERT_TRUE(waitFor([&] { return receiveSsrc(b) == 0xa1u; }));
  EXPECT_TRUE(b->isRingingOn());
  onEngine([&] {
    ASSERT_TRUE(b->fileSource());
    EXPECT_EQ(dir.file("ringback.wav"), b->fileSource()->path());
    EXPECT_EQ(0u, b->receivedPackets());
  });
  auto dispatcherB = channelService->channelDispatchers().at(1);
  onEngine([&] { b->onTimerEvent(); });
  onEngine([&] { b->onTimerEvent(); });
  onEngine([&] { b->onTimerEvent(); });
  ASSERT_TRUE(dispatcherB->log.waitFor("ringingTerminated 0"));

  // Someone joins: the tone stops and A's sine plays at B.
  kvx::SessionController::Participant other;
  other.id = 0xa1;
  sb->setParticipants({{1, other}});
  b->participantJoined(other);
  ASSERT_TRUE(waitFor([&] { return !b->isRingingOn(); }));
  EXPECT_TRUE(toneReachesB());
  EXPECT_GT(b->speechOutputLevel(), 0u);
  EXPECT_GT(a->speechInputLevel(), 0u);
  channelService->drain();
  EXPECT_EQ(1u, dispatcherB->log.count("ringingTerminated 0"));

  // DTMF as the bridge reads it from A's protected stream.
  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"set","pair":1,"srtpKey":")" + hexOf(kKeyA) + "\"}"));
  a->sendDTMF(5, true);
  const std::string end = bridge->waitEvent([](const std::string& e) {
    return e.find("\"ev\":\"dtmf\"") != std::string::npos &&
           e.find("\"end\":true") != std::string::npos;
  });
  ASSERT_FALSE(end.empty());
  EXPECT_EQ(5u, DPServer::uintField(end, "event"));
  EXPECT_EQ(0xa1u, DPServer::uintField(end, "ssrc"));
  EXPECT_EQ(1280u, DPServer::uintField(end, "duration")); // 160 ms at 8 kHz
  EXPECT_EQ(10u, DPServer::uintField(end, "volume"));

  // A leaves and comes back with a new source: B follows it.
  a->stop();
  boost::shared_ptr<ChannelSession> sa2;
  auto a2 = side(true, &sa2, 103);
  LogTest::ScopedCapture cap(Log::EVT);
  a2->setup(sideConfig(true, 0xa3));
  ASSERT_TRUE(waitFor([&] { return receiveSsrc(b) == 0xa3u; }));
  size_t changes = 0;
  for (const auto& t : cap->texts())
    if (t == "Channel(id=" + std::to_string(b->id()) + "): remote SSRC is changed: 0xa1 -> 0xa3")
      ++changes;
  // (A last packet of the old source held back by the bridge's reordering
  // may switch B back and forth once more.)
  EXPECT_GE(changes, 1u);
  EXPECT_TRUE(toneReachesB());
  EXPECT_EQ(0xa3u, receiveSsrc(b));

  // B reported A's first source when the new one came, and reports the
  // rest at stop.
  auto reports = [&] {
    std::vector<std::string> r;
    for (const auto& n : notices())
      if (n.first == 11) r.push_back(n.second);
    return r;
  };
  ASSERT_EQ(1u, reports().size());
  EXPECT_NE(std::string::npos, reports()[0].find("\"seqnum\":\"1\"")) << reports()[0];
  b->stop();
  ASSERT_EQ(2u, reports().size());
  for (const std::string& r : reports()) {
    EXPECT_NE(std::string::npos, r.find("\"key\":\"kb\"")) << r;
    EXPECT_NE(std::string::npos, r.find("\"cp\":\"Client\"")) << r;
    EXPECT_NE(std::string::npos, r.find("\"fmt\":\"opus\"")) << r;
    EXPECT_EQ(std::string::npos, r.find("\"rx_count\":\"0\"")) << r;
  }
}

class VoEPulseChannelP2P : public VoEPulseChannel {
protected:
  // The bridge's side of the peer-to-peer lines between the two sessions
  // (which outlive the test's posted steps: the fixture drains the loop).
  void link(ChannelSession* a, ChannelSession* b) {
    a->line.relay = [this, a, b](const std::string& t) { relay(a, b, t); };
    b->line.relay = [this, a, b](const std::string& t) { relay(b, a, t); };
  }
  void relay(ChannelSession* from, ChannelSession* to, const std::string& text) {
    const auto w = mtetest::split(text);
    if (w.size() < 4) return;
    const std::string sid = std::to_string(from->sbcInfo()->sid());
    deliver(from, "RESPONSE " + w[1] + " 200");
    if (w[0] == "P2P-INFO") deliver(to, "NOTIFY-P2P-INFO " + sid + " " + w[2] + " " + w[3]);
    if (w[0] == "P2P-ICE") deliver(to, "NOTIFY-P2P-ICE " + sid + " " + w[2] + " " + w[3]);
    if (w[0] == "P2P-STATUS" && w[3] == "ESTABLISHED") ++established;
  }
  void deliver(ChannelSession* s, const std::string& line) {
    boost::asio::post(*service->ioService(),
                      [s, line] { s->audio->processRTLine(mtetest::split(line)); });
  }
  std::atomic<int> established{0};
};

TEST_F(VoEPulseChannelP2P, SendStreamMovesToThePeerPathAndBack) {
  boost::shared_ptr<ChannelSession> sa, sb;
  auto a = side(true, &sa, 101);
  auto b = side(false, &sb, 202);
  link(sa.get(), sb.get());
  b->setup(sideConfig(false, 0xb2));
  a->setup(sideConfig(true, 0xa1));
  ASSERT_TRUE(waitFor([&] { return receiveSsrc(b) == 0xa1u; }));
  service->drain(); // the transports are attached to the plug-ins

  LogTest::ScopedCapture cap(Log::EVT);
  for (auto* s : {sa.get(), sb.get()})
    deliver(s, "P2P-PROBE audio");
  ASSERT_TRUE(waitFor([&] { return established.load() >= 2; }));
  for (auto* s : {sa.get(), sb.get()})
    deliver(s, "P2P-START audio");
  ASSERT_TRUE(waitFor([&] { return onEngine([&] { return a->isPeerToPeer(); }); }));
  EXPECT_TRUE(cap->waitForText("Channel(id=" + std::to_string(a->id()) + ") is connected to p2p"));
  // A's audio now goes straight to B: the bridge sees no more of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const size_t viaBridge = bridgeMedia(1);
  EXPECT_TRUE(toneReachesB());
  EXPECT_LE(bridgeMedia(1), viaBridge + 2); // at most what was in flight

  // The bridge mutes A while on the direct path: the re-made stream is
  // muted too, and B hears no tone.
  a->serverMuteChanged(true);
  onEngine([] {});
  EXPECT_TRUE(toneStopsAtB());

  // Back to the bridge: a new send stream on the dual adapter, unmuted
  // (the bridge mutes the line itself there; this one relays).
  for (auto* s : {sa.get(), sb.get()})
    deliver(s, "P2P-STOP audio");
  ASSERT_TRUE(waitFor([&] { return !onEngine([&] { return a->isPeerToPeer(); }); }));
  ASSERT_TRUE(waitFor([&] { return bridgeMedia(1) > viaBridge + 10; }));
  EXPECT_TRUE(toneReachesB());
}

// The user's mute on the direct path itself: the send stream made for the
// direct path while A is muted sends silence straight to B, and A's unmute
// there opens it.
class MuteAcrossPathSwitchP2P : public VoEPulseChannelP2P {};

TEST_F(MuteAcrossPathSwitchP2P, MutedUserStaysSilentOnTheDirectPath) {
  boost::shared_ptr<ChannelSession> sa, sb;
  auto a = side(true, &sa, 101);
  auto b = side(false, &sb, 202);
  link(sa.get(), sb.get());
  b->setup(sideConfig(false, 0xb2));
  a->setup(sideConfig(true, 0xa1));
  ASSERT_TRUE(waitFor([&] { return receiveSsrc(b) == 0xa1u; }));
  service->drain();
  ASSERT_TRUE(toneReachesB());
  a->mute(true);
  ASSERT_TRUE(toneStopsAtB());

  for (auto* s : {sa.get(), sb.get()})
    deliver(s, "P2P-PROBE audio");
  ASSERT_TRUE(waitFor([&] { return established.load() >= 2; }));
  for (auto* s : {sa.get(), sb.get()})
    deliver(s, "P2P-START audio");
  ASSERT_TRUE(waitFor([&] { return onEngine([&] { return a->isPeerToPeer(); }); }));
  EXPECT_EQ(0, toneWindowsIn(std::chrono::milliseconds(2600)))
      << "the direct path opened A's microphone";

  a->mute(false);
  EXPECT_TRUE(toneReachesB());
}

} // namespace
