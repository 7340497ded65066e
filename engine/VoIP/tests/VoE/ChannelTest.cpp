// The voice channel on a scripted device module: configuration, streams,
// transport and report, remote sources, packets that do not decrypt (never
// counted as arriving), ring-back gating and the channel's controls, driven
// from the test thread while the engine thread runs.

#include "VoE/ChannelFixture.h"

#include "CryptoSuite.h"
#include "Log/Log.h"
#include "Log/LogCapture.h"
#include "MTE/DualRTPTransport.h"
#include "MTE/P2B/BridgeRTPTransport.h"
#include "MediaEncryption.h"
#include "ReceiveFlow.h"
#include "Utils/EngineText.h"
#include "VoE/DeviceManager.h"
#include "VoE/FileSource.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using kvx::VoE::Channel;
using testsupport::waitFor;
using voetest::ChannelSession;
using voetest::rtp;

size_t countLines(LogTest::ScopedCapture& cap, const std::string& text) {
  const auto t = cap->texts();
  return static_cast<size_t>(std::count(t.begin(), t.end(), text));
}

bool hasLine(LogTest::ScopedCapture& cap, const std::string& part) {
  for (const auto& t : cap->texts())
    if (t.find(part) != std::string::npos) return true;
  return false;
}

TEST(VoiceChannelConfig, EqualityTable) {
  Channel::Config base;
  base.remote = kvx::UdpEndpoint(boost::asio::ip::make_address("10.0.0.1"), 5000);
  base.codecIndex = 2;
  struct Case {
    const char* name;
    std::function<void(Channel::Config&)> change;
    bool equal;
  };
  const Case cases[] = {
      {"same", [](Channel::Config&) {}, true},
      {"unset codec matches any", [](Channel::Config& c) { c.codecIndex = -1; }, true},
      {"other codec", [](Channel::Config& c) { c.codecIndex = 1; }, false},
      {"port", [](Channel::Config& c) { c.remote.port(5002); }, false},
      {"address",
       [](Channel::Config& c) { c.remote.address(boost::asio::ip::make_address("10.0.0.2")); },
       false},
      {"family",
       [](Channel::Config& c) {
         c.remote.address(boost::asio::ip::make_address("::ffff:10.0.0.1"));
       },
       false},
      {"ssrc", [](Channel::Config& c) { c.localSsrc = 9; }, false},
      {"playout", [](Channel::Config& c) { c.playoutDevice = 1; }, false},
      {"record", [](Channel::Config& c) { c.recordDevice = 1; }, false},
      {"ringing", [](Channel::Config& c) { c.ringingTone = true; }, false},
      {"ringing timeout", [](Channel::Config& c) { c.ringingTimeout = 30; }, false},
      {"busy", [](Channel::Config& c) { c.busyTone = true; }, false},
      {"busy timeout", [](Channel::Config& c) { c.busyTimeout = 5; }, false},
      {"muted", [](Channel::Config& c) { c.muted = true; }, false},
      {"held", [](Channel::Config& c) { c.held = true; }, false},
      {"server muted", [](Channel::Config& c) { c.serverMuted = true; }, false},
  };
  for (const Case& c : cases) {
    Channel::Config other = base;
    c.change(other);
    EXPECT_EQ(c.equal, base == other) << c.name;
    EXPECT_EQ(!c.equal, base != other) << c.name;
  }
  // An unset index on the left does not match a set one.
  Channel::Config unset = base;
  unset.codecIndex = -1;
  EXPECT_NE(unset, base);
  // IPv6 scope ids count.
  Channel::Config a, b;
  a.remote = kvx::UdpEndpoint(boost::asio::ip::make_address("fe80::1%1"), 1);
  b.remote = kvx::UdpEndpoint(boost::asio::ip::make_address("fe80::1%2"), 1);
  EXPECT_NE(a, b);
}

TEST(VoiceChannelLevels, SpeechLevelTable) {
  const std::pair<int, unsigned> cases[] = {{32767, 9}, {5000, 2}, {4300, 1}, {0, 0},
                                            {-5, 0},    {1, 0},    {3641, 1}, {29000, 8}};
  for (const auto& c : cases)
    EXPECT_EQ(c.second, Channel::speechLevelOf(c.first)) << c.first;
}

class VoiceChannelTest : public voetest::ChannelTest {
protected:
  std::shared_ptr<kvx::VoE::DeviceManager> makeDeviceManager() override {
    if (noDeviceModule) return nullptr;
    return voetest::ChannelTest::makeDeviceManager();
  }
  void inject(const boost::shared_ptr<Channel>& c, const std::string& packet) {
    onEngine([&] { c->onIncomingRTP(packet.data(), static_cast<int>(packet.size())); });
  }
  bool noDeviceModule = false;

  // The client's voice through the bridge's echo, sealed both ways: the
  // client with `mine`, the bridge with `theirs`.
  static std::string hexOf(const std::vector<unsigned char>& v) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : v)
      out += {d[c >> 4], d[c & 15]};
    return out;
  }
  bool keyBridge(const std::vector<unsigned char>& mine, const std::vector<unsigned char>& theirs,
                 const char* more = "") {
    return bridge->commandOk(R"({"cmd":"set","pair":1,)" + std::string(more) + R"("srtpKey":")" +
                             hexOf(mine) + R"(","bridgeKey":")" + hexOf(theirs) + "\"}");
  }
  boost::shared_ptr<Channel> keyedEcho(unsigned port, const std::vector<unsigned char>& mine,
                                       const std::vector<unsigned char>& theirs) {
    auto c = makeChannel(nullptr);
    const kvx::CryptoSuite local(kvx::base64_encode(mine),
                                 kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80);
    const kvx::CryptoSuite remote(kvx::base64_encode(theirs),
                                  kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80);
    c->setEncryption(boost::make_shared<kvx::MediaEncryption>(local, remote));
    EXPECT_TRUE(keyBridge(mine, theirs, R"("mode":"echo",)"));
    c->setup(config(port, "PCMU"));
    onEngine([&] { EXPECT_TRUE(c->transport()); });
    return c;
  }
  // One voice packet of 40 bytes from the client, through its transport
  // (sealed there), 62 bytes on the wire.
  void sendVoice(const boost::shared_ptr<Channel>& c, uint16_t seq) {
    const std::string p = rtp(0, seq, 160u * seq, 0x1234, {}, 40);
    onEngine([&] {
      c->transport()->webrtcTransport()->SendRtp(reinterpret_cast<const uint8_t*>(p.data()),
                                                 p.size(), webrtc::PacketOptions());
    });
  }
  size_t receivedBy(const boost::shared_ptr<Channel>& c) {
    return onEngine([&] { return c->receivedPackets(); });
  }
};

TEST_F(VoiceChannelTest, FirstSetupWithoutCodecStartsWithoutStreams) {
  auto c = makeChannel(nullptr);
  c->setup(config(0, ""));
  onEngine([&] {
    EXPECT_TRUE(c->isStarted());
    EXPECT_FALSE(c->hasSendStream());
    EXPECT_FALSE(c->transport());
  });
  inject(c, rtp(0, 1, 160, 0xabc));
  onEngine([&] {
    EXPECT_FALSE(c->hasReceiveStream());
    EXPECT_EQ(0u, c->receiveSsrc());
  });
  EXPECT_EQ(static_cast<unsigned>(-1), c->localReceivePort());
  EXPECT_TRUE(c->isRunning());
}

TEST_F(VoiceChannelTest, TransportAndReportComeWithTheFirstRealEndpoint) {
  if (!mtetest::nodeMissing().empty()) GTEST_SKIP() << mtetest::nodeMissing();
  const unsigned port = startBridge();
  boost::shared_ptr<ChannelSession> s;
  auto c = makeChannel(&s);
  s->sbcInfo()->setVqr("k1-100");
  c->setup(config(0, "PCMU"));
  onEngine([&] { EXPECT_FALSE(c->transport()); });
  LogTest::ScopedCapture cap(Log::EVT | Log::FLT);
  kvx::VoE::Channel::Config cfg = config(port, "PCMU");
  c->setup(cfg);
  onEngine([&] {
    EXPECT_TRUE(c->transport());
    EXPECT_TRUE(c->hasSendStream());
    EXPECT_EQ(0x1234u, c->sendSsrc());
  });
  const std::string id = std::to_string(c->id());
  EXPECT_EQ(1u, countLines(cap, "Channel(id=" + id + ") got new destination (127.0.0.1:" +
                                    std::to_string(port) + ")"));
  EXPECT_EQ(1u, countLines(cap, "Channel(id=" + id + "): send stream(local=0x1234) is started"));
  // The send stream reaches the bridge (the scripted module captures
  // nothing, so only the stream's reports and packets from the capture
  // path would come; drive one through the transport adapter instead).
  const std::string p = rtp(0, 7, 160, 0x1234);
  onEngine([&] {
    c->transport()->webrtcTransport()->SendRtp(reinterpret_cast<const uint8_t*>(p.data()), p.size(),
                                               webrtc::PacketOptions());
  });
  ASSERT_FALSE(bridge->waitEvent("\"ev\":\"media\"").empty());
  // The echo comes back as a new remote source.
  ASSERT_TRUE(waitFor([&] { return onEngine([&] { return c->receiveSsrc(); }) == 0x1234u; }));

  c->stop();
  auto n = notices();
  ASSERT_EQ(1u, std::count_if(n.begin(), n.end(), [](const auto& x) { return x.first == 11; }));
  const auto report = std::find_if(n.begin(), n.end(), [](const auto& x) { return x.first == 11; });
  EXPECT_NE(std::string::npos, report->second.find("\"key\":\"k1\"")) << report->second;
  EXPECT_NE(std::string::npos, report->second.find("\"cp\":\"Client\"")) << report->second;
  EXPECT_NE(std::string::npos, report->second.find("\"fmt\":\"PCMU\"")) << report->second;
  EXPECT_NE(std::string::npos, report->second.find("\"rx_count\":\"1\"")) << report->second;
  onEngine([&] {
    EXPECT_FALSE(c->transport());
    EXPECT_FALSE(c->hasSendStream());
    EXPECT_FALSE(c->hasReceiveStream());
  });
  EXPECT_FALSE(c->isRunning());
}

TEST_F(VoiceChannelTest, NoReportWithoutAKey) {
  if (!mtetest::nodeMissing().empty()) GTEST_SKIP() << mtetest::nodeMissing();
  const unsigned port = startBridge();
  auto c = makeChannel(nullptr);
  c->setup(config(port, "PCMU"));
  c->stop();
  for (const auto& n : notices())
    EXPECT_NE(11, n.first);
}

TEST_F(VoiceChannelTest, EqualSetupChangesNothingAndADeviceChangeOnlySelectsIt) {
  if (!mtetest::nodeMissing().empty()) GTEST_SKIP() << mtetest::nodeMissing();
  const unsigned port = startBridge();
  auto c = makeChannel(nullptr);
  kvx::VoE::Channel::Config cfg = config(port, "opus");
  c->setup(cfg);
  const std::string id = std::to_string(c->id());
  {
    LogTest::ScopedCapture cap(Log::EVT | Log::FLT);
    kvx::VoE::Channel::Config same = cfg;
    same.codecIndex = -1; // an unset index matches the applied one
    c->setup(same);
    EXPECT_FALSE(hasLine(cap, "Channel(id=" + id + ")"));
  }
  LogTest::ScopedCapture cap(Log::EVT | Log::FLT);
  cfg.playoutDevice = 1;
  c->setup(cfg);
  EXPECT_EQ(1u, countLines(cap, "Channel(id=" + id + ") set playout device to [Headset]"));
  EXPECT_FALSE(hasLine(cap, "set record device"));
  EXPECT_FALSE(hasLine(cap, "got new destination"));
  EXPECT_FALSE(hasLine(cap, "send stream"));
  EXPECT_EQ(1u, countLines(cap, "Channel(id=" + id + "): started"));
  onEngine([&] { EXPECT_EQ(1, c->appliedConfig().playoutDevice); });

  // An index past the list selects the default device.
  cap->clear();
  cfg.recordDevice = 9;
  c->setup(cfg);
  EXPECT_EQ(1u, countLines(cap, "Channel(id=" + id + ") set record device to [Microphone]"));
}

// The engine applies a device choice to every channel, also to one whose
// call is not made yet: that choice is not taken as applied, so the set-up
// that makes the call selects (and starts) both devices.
TEST_F(VoiceChannelTest, DevicesChosenBeforeTheCallAreSelectedByItsSetUp) {
  if (!mtetest::nodeMissing().empty()) GTEST_SKIP() << mtetest::nodeMissing();
  const unsigned port = startBridge();
  auto c = makeChannel(nullptr);
  onEngine([&] {
    c->setPlayoutDevice(1, true);
    c->setRecordDevice(0, true);
  });
  LogTest::ScopedCapture cap(Log::EVT | Log::FLT);
  kvx::VoE::Channel::Config cfg = config(port, "opus");
  cfg.playoutDevice = 1;
  cfg.recordDevice = 0;
  c->setup(cfg);
  const std::string id = std::to_string(c->id());
  EXPECT_EQ(1u, countLines(cap, "Channel(id=" + id + ") set playout device to [Headset]"));
  EXPECT_TRUE(hasLine(cap, "Channel(id=" + id + ") set record device to ["));
  onEngine([&] {
    EXPECT_EQ(1, c->appliedConfig().playoutDevice);
    EXPECT_EQ(0, c->appliedConfig().recordDevice);
  });
}

TEST_F(VoiceChannelTest, CodecChangeReconfiguresTheRunningSendStream) {
  if (!mtetest::nodeMissing().empty()) GTEST_SKIP() << mtetest::nodeMissing();
  const unsigned port = startBridge();
  auto c = makeChannel(nullptr);
  kvx::VoE::Channel::Config cfg = config(port, "opus");
  c->setup(cfg);
  LogTest::ScopedCapture cap(Log::EVT);
  cfg.codecIndex = codecIndex("PCMA");
  c->setup(cfg);
  const std::string id = std::to_string(c->id());
  EXPECT_EQ(1u,
            countLines(cap, "Channel(id=" + id + "): send stream(local=0x1234) is reconfigured"));
  EXPECT_FALSE(hasLine(cap, "destroying send stream"));
  onEngine([&] { EXPECT_EQ(codecIndex("PCMA"), c->appliedConfig().codecIndex); });
}

TEST_F(VoiceChannelTest, CodecOutOfRangeIsReported) {
  auto c = makeChannel(nullptr);
  kvx::VoE::Channel::Config cfg = config(0, "");
  cfg.codecIndex = 7;
  LogTest::ScopedCapture cap(Log::FLT);
  c->setup(cfg);
  EXPECT_EQ(1u, countLines(cap, "Channel(id=" + std::to_string(c->id()) +
                                    ") setup failure: Codec(id=7) is out of range"));
  onEngine([&] { EXPECT_FALSE(c->hasSendStream()); });
}

TEST_F(VoiceChannelTest, WithoutADeviceModuleTheTransportComesButTheChannelNeverStarts) {
  if (!mtetest::nodeMissing().empty()) GTEST_SKIP() << mtetest::nodeMissing();
  const unsigned port = startBridge();
  noDeviceModule = true;
  auto c = makeChannel(nullptr);
  LogTest::ScopedCapture cap(Log::FLT);
  c->setup(config(port, "PCMU"));
  EXPECT_EQ(1u, countLines(cap, "Channel(id=" + std::to_string(c->id()) +
                                    ") failed to create call: ADM is null"));
  onEngine([&] {
    EXPECT_TRUE(c->transport());
    EXPECT_FALSE(c->isStarted());
    EXPECT_FALSE(c->hasSendStream());
  });
}

TEST_F(VoiceChannelTest, NewRemoteSourceRecreatesTheReceiveStreamOnce) {
  if (!mtetest::nodeMissing().empty()) GTEST_SKIP() << mtetest::nodeMissing();
  const unsigned port = startBridge();
  auto c = makeChannel(nullptr);
  c->setup(config(port, "PCMU"));
  LogTest::ScopedCapture cap(Log::EVT);
  inject(c, rtp(0, 1, 160, 0xa));
  inject(c, rtp(0, 2, 320, 0xa));
  inject(c, rtp(0, 100, 16000, 0xb));
  inject(c, rtp(0, 101, 16160, 0xb));
  const std::string id = std::to_string(c->id());
  EXPECT_EQ(1u, countLines(cap, "Channel(id=" + id + "): remote SSRC is changed: 0x0 -> 0xa"));
  EXPECT_EQ(1u, countLines(cap, "Channel(id=" + id + "): remote SSRC is changed: 0xa -> 0xb"));
  EXPECT_EQ(1u, countLines(cap, "Channel(id=" + id +
                                    "): receive stream(local=0x1234, remote=0xb) is started"));
  onEngine([&] {
    EXPECT_EQ(0xbu, c->receiveSsrc());
    EXPECT_EQ(2u, c->receivedPackets());
  });
  // Contributing sources reach the session's active-speaker report.
  boost::shared_ptr<kvx::VoIPSession> s = c->session();
  auto rs = boost::static_pointer_cast<voiptest::RecordingSession>(s);
  inject(c, rtp(0, 102, 16320, 0xb, {0x123}));
  EXPECT_EQ(1u, rs->log.count("speakers"));
}

// A media bridge that comes back sealing with a key the call does not know
// (a restart without the call's keys) still sends every 20 ms, but nothing
// it sends opens: those packets never reach the receive stream, so its
// count stays and the voice counts as stopped, as for a silent bridge.
TEST_F(VoiceChannelTest, PacketsThatDoNotDecryptDoNotCountAsArriving) {
  if (!mtetest::nodeMissing().empty()) GTEST_SKIP() << mtetest::nodeMissing();
  const unsigned port = startBridge();
  const std::vector<unsigned char> mine(30, 0x31), theirs(30, 0x42), stranger(30, 0x53);
  // The bridge's pair opens what the client seals and seals its echo with
  // the key the call agreed for it.
  auto c = keyedEcho(port, mine, theirs);
  if (HasFailure()) return;
  uint16_t seq = 1;
  auto send = [&] { sendVoice(c, seq++); };
  auto received = [&] { return receivedBy(c); };
  for (int i = 0; i < 3; ++i)
    send();
  ASSERT_TRUE(waitFor([&] { return received() == 3u; })) << received();

  kvx::ReceiveFlow flow;
  EXPECT_EQ(kvx::ReceiveFlow::None, flow.update(0, received()));
  // The bridge now seals with a key of its own: each echo fails its tag
  // (libsrtp's 7) and is dropped before the stream.
  ASSERT_TRUE(keyBridge(mine, stranger));
  // (The log folds repeats of a line: the transport's count says how many.)
  auto failed = [&] {
    return onEngine(
        [&] { return kvx::MTE::RTPStats::get(c->transport()->bridge()->stats().rtp.recvFail); });
  };
  LogTest::ScopedCapture cap(Log::FLT);
  for (int i = 0; i < 5; ++i)
    send();
  ASSERT_TRUE(waitFor([&] { return failed() == 5u; })) << failed();
  EXPECT_TRUE(
      hasLine(cap, "MediaEncryption::decrypt - srtp_unprotect failed: 7 (packet size: 62)"));
  EXPECT_EQ(3u, received());
  EXPECT_EQ(kvx::ReceiveFlow::None, flow.update(1000, received()));
  EXPECT_EQ(kvx::ReceiveFlow::Stopped, flow.update(kvx::ReceiveFlow::kStallMs, received()));

  // Keyed as the call agreed again: the echo opens, counts and flows.
  ASSERT_TRUE(keyBridge(mine, theirs));
  send();
  ASSERT_TRUE(waitFor([&] { return received() == 4u; })) << received();
  EXPECT_EQ(5u, failed());
  EXPECT_EQ(kvx::ReceiveFlow::Flowing, flow.update(kvx::ReceiveFlow::kStallMs + 250, received()));
}

// The sequence numbers of a call's stream start anywhere and wrap every
// 65536 packets, so a rollover can come at any time of a call. The bridge
// that ends SRTP must then go on sealing with the rollover count the
// client's context has reached: when each re-offer of the call gives it the
// same keys again, and when it is restarted and given its set-up and the
// state the old one reported (as the demo service does). A fresh context
// counts from zero again, and from then on nothing it seals opens at the
// client (nor its RTCP, whose indexes start again).
TEST_F(VoiceChannelTest, ARolloverOutlivesTheSameKeysAgainAndABridgeRestart) {
  if (!mtetest::nodeMissing().empty()) GTEST_SKIP() << mtetest::nodeMissing();
  const unsigned port = startBridge();
  const std::vector<unsigned char> mine(30, 0x31), theirs(30, 0x42);
  auto c = keyedEcho(port, mine, theirs);
  if (HasFailure()) return;
  uint16_t seq = 65533;
  // A receiver report with no blocks, from the client's source (the
  // streams' own reports come and go besides).
  auto sendReport = [&] {
    const uint8_t rr[8] = {0x80, 201, 0, 1, 0, 0, 0x12, 0x34};
    onEngine([&] { c->transport()->webrtcTransport()->SendRtcp(rr, sizeof rr); });
  };
  auto stat = [&](bool rtcp, bool failures) {
    return onEngine([&] {
      const auto& s = c->transport()->bridge()->stats();
      const auto& own = rtcp ? s.rtcp : s.rtp;
      return kvx::MTE::RTPStats::get(failures ? own.recvFail : own.recv);
    });
  };
  // 65533 to 1: the stream has wrapped once.
  for (int i = 0; i < 5; ++i)
    sendVoice(c, seq++);
  ASSERT_TRUE(waitFor([&] { return receivedBy(c) == 5u; })) << receivedBy(c);
  sendReport();
  ASSERT_TRUE(waitFor([&] { return stat(true, false) >= 1u; }));

  // A re-offer's answer: the same keys.
  ASSERT_TRUE(keyBridge(mine, theirs));
  sendVoice(c, seq++);
  ASSERT_TRUE(waitFor([&] { return receivedBy(c) == 6u || stat(false, true) > 0; }));
  EXPECT_EQ(6u, receivedBy(c));
  EXPECT_EQ(0u, stat(false, true)) << "the echo after the same keys did not open";

  // The bridge restarted, its pair on the old one's ports (where the call
  // sends), given its set-up and the state the old one reported.
  const std::vector<std::string> states = bridge->findEvents({"\"ev\":\"srtpState\""});
  EXPECT_FALSE(states.empty());
  bridge->stop();
  bridge.reset(new testsupport::DPServer(mtetest::peerScript("bridge.js")));
  bridge->start();
  const std::string open =
      bridge->command(R"({"cmd":"open","host":"127.0.0.1","port":)" + std::to_string(port) + "}");
  const std::string pair = "\"pair\":" + testsupport::DPServer::field(open, "pair");
  ASSERT_FALSE(bridge->waitEvent("\"ev\":\"opened\"").empty()) << bridge->log();
  auto onPair = [&](std::string command) {
    command.replace(command.find("\"pair\":1"), 8, pair);
    return command;
  };
  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"set",)" + pair + R"(,"mode":"echo","srtpKey":")" +
                                hexOf(mine) + R"(","bridgeKey":")" + hexOf(theirs) + "\"}"));
  for (std::string state : states) {
    state.replace(state.find("\"ev\":"), 5, "\"cmd\":");
    ASSERT_TRUE(bridge->commandOk(onPair(state))) << state;
  }
  sendVoice(c, seq++);
  ASSERT_TRUE(waitFor([&] { return receivedBy(c) == 7u || stat(false, true) > 0; }));
  EXPECT_EQ(7u, receivedBy(c));
  EXPECT_EQ(0u, stat(false, true)) << "the restarted bridge's echo did not open";
  // (Until its pair was keyed the new bridge echoed the streams' own
  // reports as they came: only what it sealed since counts.)
  const uint64_t reports = stat(true, false), failedBefore = stat(true, true);
  sendReport();
  ASSERT_TRUE(waitFor([&] { return stat(true, false) > reports; }));
  EXPECT_EQ(failedBefore, stat(true, true)) << "the restarted bridge's RTCP did not open";
}

// A client that joins a call whose other side's numbering wrapped already
// (the demo participant talks from the demo's start; a person may join
// minutes later) starts its context for that stream at rollover count 0,
// as every receiver does with its first packet of a source: the bridge's
// new context for the new client's key must count from there too, not
// from the count the sender reached.
TEST_F(VoiceChannelTest, AClientJoiningAfterTheOtherSideWrappedOpensItsVoice) {
  if (!mtetest::nodeMissing().empty()) GTEST_SKIP() << mtetest::nodeMissing();
  const unsigned port = startBridge();
  const std::string open = bridge->command(R"({"cmd":"open","host":"127.0.0.1"})");
  const std::string other = testsupport::DPServer::field(open, "pair");
  const std::string opened = bridge->waitEvent("\"ev\":\"opened\"");
  ASSERT_FALSE(opened.empty()) << bridge->log();
  const unsigned otherPort =
      static_cast<unsigned>(testsupport::DPServer::uintField(opened, "port"));
  // The other side talks into its pair, relayed to the client's.
  const std::vector<unsigned char> itsKey(30, 0x61), toIt(30, 0x72), mine(30, 0x31),
      theirs(30, 0x42);
  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"set","pair":)" + other +
                                R"(,"mode":"relay","to":1,"srtpKey":")" + hexOf(itsKey) +
                                R"(","bridgeKey":")" + hexOf(toIt) + "\"}"));
  auto talker = makeChannel(nullptr);
  const kvx::CryptoSuite talks(kvx::base64_encode(itsKey),
                               kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80);
  const kvx::CryptoSuite hears(kvx::base64_encode(toIt), kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80);
  talker->setEncryption(boost::make_shared<kvx::MediaEncryption>(talks, hears));
  talker->setup(config(otherPort, "PCMU"));
  onEngine([&] { ASSERT_TRUE(talker->transport()); });
  uint16_t seq = 65534;
  auto talk = [&] {
    const std::string p = rtp(0, seq, 160u * seq, 0x5678, {}, 40);
    ++seq;
    onEngine([&] {
      talker->transport()->webrtcTransport()->SendRtp(reinterpret_cast<const uint8_t*>(p.data()),
                                                      p.size(), webrtc::PacketOptions());
    });
  };
  const size_t mark = bridge->eventCount();
  // 65534 to 1, before anyone listens: the talker's count is at 1.
  for (int i = 0; i < 4; ++i)
    talk();
  const std::vector<std::string> talked = {"\"ev\":\"media\"", "\"pair\":" + other, "\"rtp\""};
  ASSERT_TRUE(bridge->waitForEvents(talked, 4, mark));
  ASSERT_EQ(bridge->findEvents(talked, mark).size(), 4u);
  // Now the client's call: its pair keyed with its own keys, its pings
  // telling the bridge where it is.
  const size_t pings = bridge->eventCount();
  auto c = keyedEcho(port, mine, theirs);
  if (HasFailure()) return;
  ASSERT_FALSE(bridge
                   ->waitEvent(
                       [&](const std::string& e) {
                         return e.find("\"ev\":\"ping\"") != std::string::npos &&
                                e.find("\"pair\":1,") != std::string::npos;
                       },
                       std::chrono::seconds(10), pings)
                   .empty());
  talk();
  talk();
  auto failed = [&] {
    return onEngine(
        [&] { return kvx::MTE::RTPStats::get(c->transport()->bridge()->stats().rtp.recvFail); });
  };
  ASSERT_TRUE(waitFor([&] { return receivedBy(c) + failed() >= 2u; }));
  EXPECT_EQ(2u, receivedBy(c));
  EXPECT_EQ(0u, failed()) << "the other side's voice did not open at the new client";
}

TEST_F(VoiceChannelTest, RingbackGatesIncomingAudioUntilSomeoneCounts) {
  if (!mtetest::nodeMissing().empty()) GTEST_SKIP() << mtetest::nodeMissing();
  const unsigned port = startBridge();
  boost::shared_ptr<ChannelSession> s;
  auto c = makeChannel(&s);
  kvx::SessionController::Participant self, asd, asdWithVideo, other;
  self.id = 0x1234;
  asd.id = 7;
  asd.privateASD = true;
  asd.isPrivate = true;
  asd.medias = {{kvx::VoIPClient::MT_Audio, false}, {kvx::VoIPClient::MT_Video, false}};
  asdWithVideo = asd;
  asdWithVideo.medias[kvx::VoIPClient::MT_Video] = true;
  other.id = 9;
  s->setParticipants({{1, self}, {2, asd}});
  kvx::VoE::Channel::Config cfg = config(port, "PCMU");
  cfg.ringingTone = true;
  c->setup(cfg);
  EXPECT_TRUE(c->isRingingOn());
  onEngine([&] {
    ASSERT_TRUE(c->fileSource());
    EXPECT_EQ(dir.file("ringback.wav"), c->fileSource()->path());
  });
  inject(c, rtp(0, 1, 160, 0xa));
  inject(c, rtp(0, 2, 320, 0xa));
  onEngine([&] {
    EXPECT_TRUE(c->hasReceiveStream()); // the source is still followed
    EXPECT_EQ(0u, c->receivedPackets());
  });

  // A "Private-ASD" participant counts once it shows video marked "p".
  s->setParticipants({{1, self}, {2, asdWithVideo}});
  c->participantJoined(asdWithVideo);
  onEngine([] {}); // the posted control has run
  EXPECT_FALSE(c->isRingingOn());
  onEngine([&] { EXPECT_FALSE(c->fileSource()); });
  inject(c, rtp(0, 3, 480, 0xa));
  onEngine([&] { EXPECT_EQ(1u, c->receivedPackets()); });
}

TEST_F(VoiceChannelTest, RingingTimeoutIsReportedOnceAfterItsTicks) {
  boost::shared_ptr<ChannelSession> s;
  auto c = makeChannel(&s);
  kvx::VoE::Channel::Config cfg = config(0, "PCMU");
  cfg.ringingTone = true;
  cfg.ringingTimeout = 30;
  c->setup(cfg);
  auto d = channelService->channelDispatchers().at(0);
  for (int i = 0; i < 29; ++i)
    onEngine([&] { c->onTimerEvent(); });
  channelService->drain();
  EXPECT_EQ(0u, d->log.count("ringingTerminated 0"));
  onEngine([&] { c->onTimerEvent(); });
  ASSERT_TRUE(d->log.waitFor("ringingTerminated 0"));
  for (int i = 0; i < 40; ++i)
    onEngine([&] { c->onTimerEvent(); });
  channelService->drain();
  EXPECT_EQ(1u, d->log.count("ringingTerminated 0"));
  EXPECT_EQ(0u, d->log.count("ringingTerminated 1"));
}

TEST_F(VoiceChannelTest, EverybodyLeavingPlaysTheBusyToneAndReportsOnce) {
  boost::shared_ptr<ChannelSession> s;
  auto c = makeChannel(&s);
  kvx::SessionController::Participant other;
  other.id = 9;
  s->setParticipants({{1, other}});
  kvx::VoE::Channel::Config cfg = config(0, "PCMU");
  cfg.ringingTone = true;
  cfg.ringingTimeout = 30;
  cfg.busyTone = true;
  cfg.busyTimeout = 5;
  c->setup(cfg);
  onEngine([&] { EXPECT_FALSE(c->fileSource()); });
  s->setParticipants({});
  c->participantLeft(other);
  onEngine([&] {
    ASSERT_TRUE(c->fileSource());
    EXPECT_EQ(dir.file("busy_tone.wav"), c->fileSource()->path());
  });
  auto d = channelService->channelDispatchers().at(0);
  for (int i = 0; i < 4; ++i)
    onEngine([&] { c->onTimerEvent(); });
  channelService->drain();
  EXPECT_EQ(0u, d->log.count("ringingTerminated 1"));
  onEngine([&] { c->onTimerEvent(); });
  ASSERT_TRUE(d->log.waitFor("ringingTerminated 1"));
  // Later joins change nothing: the tone keeps playing.
  s->setParticipants({{1, other}});
  c->participantJoined(other);
  for (int i = 0; i < 40; ++i)
    onEngine([&] { c->onTimerEvent(); });
  channelService->drain();
  EXPECT_EQ(1u, d->log.count("ringingTerminated 1"));
  EXPECT_EQ(0u, d->log.count("ringingTerminated 0"));
  onEngine([&] { EXPECT_TRUE(c->fileSource()); });
}

// A prompt mutes the microphone while it plays and its end gives back what
// it took, never more: a mute or unmute of the user's during the prompt is
// what the microphone keeps.
TEST_F(VoiceChannelTest, ThePromptsEndKeepsTheUsersOwnSwitch) {
  const struct {
    const char* name;
    bool mutedBefore;
    bool prompt; // the mute prompt (true) or the unmute prompt
    std::vector<bool> during;
    bool mutedAfter;
  } rows[] = {
      {"unmute prompt, nothing meanwhile", false, false, {}, false},
      {"mute prompt while muted", true, true, {}, true},
      {"the user mutes during the prompt", false, false, {true}, true},
      {"the user mutes and unmutes during it", false, false, {true, false}, false},
      {"the user unmutes during a mute prompt", true, true, {false}, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto c = makeChannel(nullptr);
    c->setup(config(0, "PCMU"));
    if (r.mutedBefore) c->mute(true);
    c->playMutePrompt(r.prompt);
    onEngine([&] {
      ASSERT_TRUE(c->fileSource());
      EXPECT_EQ(dir.file(r.prompt ? "line_mute.wav" : "line_unmute.wav"), c->fileSource()->path());
      EXPECT_TRUE(c->appliedConfig().muted) << "the microphone is off while the prompt plays";
    });
    for (bool on : r.during)
      c->mute(on);
    onEngine([&] {
      c->fileSourceEnded(c->fileSource().get());
      EXPECT_FALSE(c->fileSource());
      EXPECT_EQ(r.mutedAfter, c->appliedConfig().muted);
    });
    c->stop();
  }
}

TEST_F(VoiceChannelTest, StopTwiceAndSetupAfterStop) {
  auto c = makeChannel(nullptr);
  c->setup(config(0, "PCMU"));
  c->stop();
  c->stop();
  EXPECT_FALSE(c->isRunning());
  LogTest::ScopedCapture cap(Log::WRN);
  c->setup(config(0, "PCMA"));
  EXPECT_EQ(1u, countLines(cap, "Channel(id=" + std::to_string(c->id()) +
                                    ") can't be configured: already stopped"));
  EXPECT_FALSE(c->setSoftMuteMode(1));
  EXPECT_EQ(0u, c->getSoftMuteMode());
}

} // namespace
