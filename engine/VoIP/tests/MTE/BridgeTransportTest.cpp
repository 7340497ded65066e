// The bridge transport and its UDP channel against the scripted bridge
// (tests/peers/media/bridge.js): the channels the switches leave, the ping
// bytes and flags as the bridge reads them, the ping cadence, three passes
// on a change and on close, ESTABLISHED after an RTP and an RTCP ping, the
// health watch (pings lost, stream lost, failing sends), pings in clear and
// media protected. Ticks and the clock are driven by the test.

#include "CryptoSuite.h"
#include "Log/Log.h"
#include "Log/LogCapture.h"
#include "MTE/MTEFixture.h"
#include "MTE/P2B/BridgeRTPTransport.h"
#include "MTE/P2B/GWRTPChannel.h"
#include "MTE/P2B/UDPRTPChannel.h"
#include "MediaEncryption.h"
#include "Utils/EngineText.h"
#include "support/ScopedEnv.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace {

using kvx::MTE::ARTPChannel;
using kvx::MTE::P2B::BridgeRTPTransport;
using kvx::MTE::P2B::UDPRTPChannel;
using testsupport::DPServer;
using testsupport::waitFor;
using TransportPtr = RefObj::Ptr<BridgeRTPTransport>;

class BridgeTransportTest : public mtetest::MTETest {
protected:
  void SetUp() override {
    mtetest::MTETest::SetUp();
    const std::string missing = mtetest::nodeMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    port = startBridge();
  }
  void TearDown() override {
    if (transport) close();
    mtetest::MTETest::TearDown();
  }

  TransportPtr make(int media = 1) {
    return onLoop([&] {
      return TransportPtr(new BridgeRTPTransport(*service->ioService(), session, &agent, media),
                          RefCounting::Adopt);
    });
  }
  void close() {
    TransportPtr t;
    t.swap(transport);
    onLoop([&] {
      t->close();
      t.reset();
    });
  }
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i)
      onLoop([&] { transport->onTimer(); });
  }
  int state() {
    return onLoop([&] { return transport->state(); });
  }
  UDPRTPChannel* udp() { return static_cast<UDPRTPChannel*>(transport->channels()[0].get()); }
  ARTPChannel::Status udpStatus() {
    return onLoop([&] { return udp()->status(); });
  }
  size_t pings(const std::string& path, size_t from = 0, unsigned pair = 1) {
    return bridgeEvents({"\"ev\":\"ping\"", "\"pair\":" + std::to_string(pair) + ",",
                         "\"path\":\"" + path + "\""},
                        from)
        .size();
  }
  // Waits until `n` RTP and RTCP pings arrived since the mark.
  bool waitPings(size_t n, size_t from, unsigned pair = 1) {
    return waitFor([&] { return pings("rtp", from, pair) >= n && pings("rtcp", from, pair) >= n; },
                   std::chrono::seconds(10));
  }
  void establish() {
    transport = make();
    onLoop([&] { transport->setDST("127.0.0.1", port); });
    ASSERT_TRUE(waitFor([&] { return state() == kvx::MTE::StateActive; })) << state();
    // Every answer to the first passes is in.
    ASSERT_TRUE(waitFor([&] {
      return onLoop([&] {
        using S = kvx::MTE::RTPStats;
        return S::get(transport->stats().rtp.recv) == 6 &&
               S::get(transport->stats().rtcp.recv) == 6;
      });
    }));
  }
  void bridgeSet(const std::string& json) {
    ASSERT_TRUE(bridge->commandOk(R"({"cmd":"set","pair":1,)" + json + "}"));
  }

  unsigned port = 0;
  TransportPtr transport;
};

TEST(BridgeTransportChannels, ForceVariablesTable) {
  struct Case {
    const char* gw;
    const char* proxy;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {nullptr, nullptr, {"UDP", "DIRECT_GW", "PROXY_GW"}},
      {"YES", nullptr, {"DIRECT_GW", "PROXY_GW"}},
      {"YES", "YES", {"PROXY_GW"}},
      {nullptr, "YES", {"UDP", "PROXY_GW"}},
      {"yes", "YES ", {"UDP", "DIRECT_GW", "PROXY_GW"}},
      {"YESS", "1", {"UDP", "DIRECT_GW", "PROXY_GW"}},
  };
  mtetest::ScopedSettings settings;
  voiptest::RecordingService service;
  auto session = boost::make_shared<voiptest::RecordingSession>();
  mtetest::RecordingAgent agent;
  for (const Case& c : cases) {
    testsupport::ScopedEnv gw("VX_FORCE_USE_GW", c.gw);
    testsupport::ScopedEnv proxy("VX_FORCE_USE_PROXY", c.proxy);
    LogTest::ScopedCapture cap(Log::WRN);
    TransportPtr t(new BridgeRTPTransport(*service.ioService(), session, &agent, 1),
                   RefCounting::Adopt);
    std::vector<std::string> names;
    for (const auto& ch : t->channels())
      names.push_back(ch->name());
    EXPECT_EQ(names, c.names) << (c.gw ? c.gw : "-") << " " << (c.proxy ? c.proxy : "-");
    size_t warnings = 0;
    for (const auto& text : cap->texts())
      if (text == "MTE:: VX_FORCE_USE_GW set to YES" ||
          text == "MTE:: VX_FORCE_USE_PROXY set to YES")
        ++warnings;
    EXPECT_EQ(warnings, 3 - c.names.size());
    EXPECT_EQ(t->state(), kvx::MTE::StateOff);
    EXPECT_TRUE(t->isSelected());
    t->close();
  }
}

TEST_F(BridgeTransportTest, NothingRunsBeforeTheFirstDestination) {
  transport = make();
  tick(3);
  onLoop([&] { transport->selectActiveChannel(false); });
  EXPECT_EQ(state(), kvx::MTE::StateOff);
  onLoop([&] {
    for (const auto& ch : transport->channels())
      EXPECT_FALSE(ch->isStarted()) << ch->name();
  });
  // The bridge has heard nothing: a later command's answer comes first.
  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"stats","pair":1})"));
  EXPECT_EQ(pings("rtp"), 0u);
}

TEST_F(BridgeTransportTest, PingBytesAndEstablishment) {
  transport = make();
  const uint32_t stream = transport->stats().id;
  const uint32_t now = static_cast<uint32_t>(mtetest::DrivenClock::now());
  onLoop([&] { transport->setDST("127.0.0.1", port); });
  // The first election (the UDP channel going PENDING) makes UDP active at
  // once: three passes; the new destination with an active channel: three
  // more. Their answers establish it.
  ASSERT_TRUE(waitFor([&] { return state() == kvx::MTE::StateActive; })) << state();
  EXPECT_EQ(udpStatus(), ARTPChannel::ESTABLISHED);
  EXPECT_TRUE(agent.log.waitFor("active 0 80000"));
  ASSERT_TRUE(waitPings(6, 0));
  const auto rtp = bridgeEvents({"\"ev\":\"ping\"", "\"path\":\"rtp\""});
  ASSERT_EQ(rtp.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    const std::string& e = rtp[i];
    EXPECT_EQ(DPServer::uintField(e, "len"), 52u) << e;
    EXPECT_EQ(DPServer::uintField(e, "sid"), 77u);
    EXPECT_EQ(DPServer::uintField(e, "key"), 99u);
    EXPECT_EQ(DPServer::uintField(e, "flags"), 1u); // the active channel
    EXPECT_EQ(DPServer::uintField(e, "stream"), stream);
    EXPECT_EQ(DPServer::uintField(e, "time"), now);
    // The ping counts itself.
    EXPECT_EQ(DPServer::uintField(e, "sent"), i + 1);
  }
  const auto rtcp = bridgeEvents({"\"ev\":\"ping\"", "\"path\":\"rtcp\""});
  EXPECT_EQ(DPServer::uintField(rtcp[0], "rttMax"), 0u);
  onLoop([&] {
    EXPECT_EQ(kvx::MTE::RTPStats::get(transport->stats().rtp.ping), 6u);
    EXPECT_EQ(kvx::MTE::RTPStats::get(transport->stats().rtcp.ping), 6u);
    // The answers' time fields came back unchanged on a clock that stood
    // still: round trips of 0.
    EXPECT_GE(transport->stats().rttCount(), 1u);
    EXPECT_EQ(transport->stats().rttMax(), 0u);
    // Gateway channels were stopped by the election that followed.
    EXPECT_FALSE(transport->channels()[1]->isStarted());
    EXPECT_FALSE(transport->channels()[2]->isStarted());
  });
}

TEST_F(BridgeTransportTest, RtpPingsAloneDoNotEstablish) {
  bridgeSet(R"("ignorePings":true)");
  transport = make();
  onLoop([&] { transport->setDST("127.0.0.1", port); });
  ASSERT_TRUE(waitPings(6, 0));
  EXPECT_EQ(udpStatus(), ARTPChannel::PENDING);
  // 52 bytes: a zero word, sid 1, key 2, flags 0, stream 3, time (low byte
  // first), then zeros.
  const std::string ping = "00000000"
                           "01000000"
                           "02000000"
                           "00000000"
                           "03000000"
                           "10270000" +
                           std::string(56, '0');
  ASSERT_EQ(ping.size(), 104u);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(bridge->commandOk(R"({"cmd":"send","pair":1,"path":"rtp","hex":")" + ping + "\"}"));
  ASSERT_TRUE(waitFor([&] {
    return onLoop([&] { return kvx::MTE::RTPStats::get(transport->stats().rtp.recv); }) == 2;
  }));
  EXPECT_EQ(udpStatus(), ARTPChannel::PENDING);
  EXPECT_EQ(state(), kvx::MTE::StateProbe);
  // A 52-byte ping is a ping on the RTCP socket too.
  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"send","pair":1,"path":"rtcp","hex":")" + ping + "\"}"));
  ASSERT_TRUE(waitFor([&] { return udpStatus() == ARTPChannel::ESTABLISHED; }));
  EXPECT_EQ(agent.rtp.load() + agent.rtcp.load(), 0);
}

TEST_F(BridgeTransportTest, ShortPingsAndZeroWordMedia) {
  establish();
  const uint32_t rttSamples = onLoop([&] { return transport->stats().rttCount(); });
  const uint32_t recvBefore =
      onLoop([&] { return kvx::MTE::RTPStats::get(transport->stats().rtp.recv); });
  // 16 and 40 bytes with a zero word: pings (kept off the media path); the
  // 16-byte one has no time field and gives no round-trip sample. 60 bytes
  // with a zero word: media.
  const std::string p16 = "00000000" + std::string(24, '1');
  const std::string p40 = "00000000" + std::string(32, '0') + "40420f00" + std::string(32, '0');
  const std::string m60 = "00000000" + std::string(112, 'a');
  for (const std::string& hex : {p16, p40, m60})
    ASSERT_TRUE(bridge->commandOk(R"({"cmd":"send","pair":1,"path":"rtp","hex":")" + hex + "\"}"));
  ASSERT_TRUE(waitFor([&] { return agent.rtp.load() == 1; }));
  ASSERT_TRUE(waitFor([&] {
    return onLoop([&] { return kvx::MTE::RTPStats::get(transport->stats().rtp.recv); }) ==
           recvBefore + 3;
  }));
  EXPECT_EQ(agent.packets()[0].size(), 60u);
  onLoop([&] { EXPECT_EQ(transport->stats().rttCount(), rttSamples + 1); });
}

TEST_F(BridgeTransportTest, PingCadence) {
  establish();
  // Passes are told apart by their time field: the ticks run at one time,
  // a marker pass at the next millisecond; once the marker is in on a path,
  // every earlier pass on that path is too (the two paths are separate
  // sockets, read in no set order).
  auto passesAt = [&](uint64_t t) {
    const std::string time = "\"time\":" + std::to_string(static_cast<uint32_t>(t)) + ",";
    const std::string marker = "\"time\":" + std::to_string(static_cast<uint32_t>(t + 1)) + ",";
    mtetest::DrivenClock::advance(1);
    onLoop([&] { transport->sendPing(); });
    EXPECT_TRUE(waitFor([&] {
      return !bridgeEvents({"\"ev\":\"ping\"", "\"path\":\"rtp\"", marker}).empty() &&
             !bridgeEvents({"\"ev\":\"ping\"", "\"path\":\"rtcp\"", marker}).empty();
    }));
    const size_t rtp = bridgeEvents({"\"ev\":\"ping\"", "\"path\":\"rtp\"", time}).size();
    EXPECT_EQ(rtp, bridgeEvents({"\"ev\":\"ping\"", "\"path\":\"rtcp\"", time}).size());
    return rtp;
  };
  // Established and active: a pass every other tick (500 ms).
  mtetest::DrivenClock::advance(1);
  const uint64_t a = mtetest::DrivenClock::now();
  tick(4);
  EXPECT_EQ(passesAt(a), 2u);
  // Looking for a path: a pass every tick (250 ms).
  ASSERT_TRUE(mtetest::waitPingsAnswered(transport->stats()));
  bridgeSet(R"("ignorePings":true)");
  mtetest::DrivenClock::advance(2600);
  const uint64_t b = mtetest::DrivenClock::now();
  tick(); // pings lost: PENDING, then a pass
  EXPECT_EQ(udpStatus(), ARTPChannel::PENDING);
  tick(4);
  EXPECT_EQ(passesAt(b), 5u);
}

TEST_F(BridgeTransportTest, ThreePassesOnNewDestinationAndOnClose) {
  establish();
  ASSERT_TRUE(waitPings(3, 0));
  const std::string opened = bridge->command(R"({"cmd":"open"})");
  ASSERT_NE(opened.find("\"ev\":\"ok\""), std::string::npos) << opened;
  const std::string ev = bridge->waitEvent("\"ev\":\"opened\"");
  const unsigned pair2 = static_cast<unsigned>(DPServer::uintField(ev, "pair"));
  const unsigned port2 = static_cast<unsigned>(DPServer::uintField(ev, "port"));
  size_t mark = bridge->eventCount();
  onLoop([&] { transport->setDST("127.0.0.1", port2); });
  ASSERT_TRUE(waitPings(3, mark, pair2));
  // The same destination again changes nothing.
  onLoop([&] { transport->setDST("127.0.0.1", port2); });
  ASSERT_TRUE(waitFor([&] { return udpStatus() == ARTPChannel::ESTABLISHED; }));
  mark = bridge->eventCount();
  close();
  ASSERT_TRUE(waitPings(3, mark, pair2));
  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"stats","pair":1})"));
  EXPECT_EQ(pings("rtp", mark, pair2), 3u);
}

TEST_F(BridgeTransportTest, PendingAfterPingsStop) {
  establish();
  bridgeSet(R"("ignorePings":true)");
  LogTest::ScopedCapture cap(Log::FLT);
  mtetest::DrivenClock::advance(2400);
  tick();
  EXPECT_EQ(udpStatus(), ARTPChannel::ESTABLISHED);
  mtetest::DrivenClock::advance(200);
  tick();
  EXPECT_EQ(udpStatus(), ARTPChannel::PENDING);
  EXPECT_EQ(state(), kvx::MTE::StateProbe);
  const auto texts = cap->texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_NE(texts[0].find("stream lost ping on 2600 msec, set state to pending ..."),
            std::string::npos)
      << texts[0];
  // Answered pings bring it back.
  bridgeSet(R"("ignorePings":false)");
  tick();
  ASSERT_TRUE(waitFor([&] { return state() == kvx::MTE::StateActive; }));
}

// The watch comes late (its loop held up for longer than the ping-loss
// time) while the bridge's answer already waits in the socket: that ping
// is not lost, the path stays, and nothing is logged as a fault.
TEST_F(BridgeTransportTest, APingWaitingInTheSocketIsNotLost) {
  establish();
  ASSERT_TRUE(mtetest::waitPingsAnswered(transport->stats()));
  LogTest::ScopedCapture cap(Log::FLT);
  bool waited = false;
  onLoop([&] {
    // All in one task of the loop: nothing is read meanwhile.
    transport->sendPing();
    waited = waitFor([&] { return udp()->rtpSocket()->unread() > 0; });
    mtetest::DrivenClock::advance(2600);
    transport->onTimer();
  });
  ASSERT_TRUE(waited) << "no answer came";
  EXPECT_EQ(udpStatus(), ARTPChannel::ESTABLISHED);
  EXPECT_TRUE(cap->texts().empty()) << cap->texts()[0];
  // Once read, the next watch finds the path alive.
  ASSERT_TRUE(waitFor([&] { return onLoop([&] { return udp()->rtpSocket()->unread() == 0; }); }));
  mtetest::DrivenClock::advance(200);
  tick();
  EXPECT_EQ(udpStatus(), ARTPChannel::ESTABLISHED);
  EXPECT_TRUE(cap->texts().empty());
}

TEST_F(BridgeTransportTest, SilentStreamGetsNewSockets) {
  establish();
  const unsigned before = onLoop([&] { return udp()->rtpSocket()->localPort(); });
  bridgeSet(R"("silent":true)");
  LogTest::ScopedCapture cap(Log::FLT);
  mtetest::DrivenClock::advance(2600);
  tick();
  EXPECT_EQ(udpStatus(), ARTPChannel::PENDING);
  mtetest::DrivenClock::advance(7401); // 10,001 ms since the last packet
  tick();
  bool restarted = false;
  for (const auto& t : cap->texts())
    if (t.find("stream lost on 10001 msec, restart ...") != std::string::npos) restarted = true;
  EXPECT_TRUE(restarted);
  const unsigned after = onLoop([&] { return udp()->rtpSocket()->localPort(); });
  EXPECT_NE(after, 0u);
  EXPECT_NE(after, before);
  // With nothing ever coming back, pending again after 2.5 s and rebuilt
  // again after 10 s, counted from the restart.
  cap->clear();
  mtetest::DrivenClock::advance(2501);
  tick();
  mtetest::DrivenClock::advance(7500);
  tick();
  size_t lost = 0, pending = 0;
  for (const auto& t : cap->texts()) {
    if (t.find("stream lost on") != std::string::npos) ++lost;
    if (t.find("set state to pending") != std::string::npos) ++pending;
  }
  EXPECT_EQ(pending, 1u);
  EXPECT_EQ(lost, 1u);
  // Back to a talking bridge: established on the new sockets.
  bridgeSet(R"("silent":false)");
  tick();
  ASSERT_TRUE(waitFor([&] { return state() == kvx::MTE::StateActive; }));
}

TEST_F(BridgeTransportTest, FailingSendsRebuildTheSockets) {
  transport = make();
  // Not an IPv4 address: the sockets do not open, arm no receive, and every
  // send on them fails.
  LogTest::ScopedCapture cap(Log::FLT);
  onLoop([&] { transport->setDST("bridge.invalid", 5004); });
  struct Case {
    int sends;
    bool restart;
  };
  for (const Case c : {Case{10, false}, Case{12, true}}) {
    onLoop([&] { udp()->doReconnect(); });
    EXPECT_FALSE(onLoop([&] { return udp()->rtpSocket()->isOpen(); }));
    EXPECT_EQ(onLoop([&] { return udp()->rtpSocket()->balance(); }), 2);
    for (int i = 0; i < c.sends; ++i)
      EXPECT_FALSE(udp()->webrtc_sendRTP("x", 1));
    cap->clear();
    tick();
    bool restarted = false;
    for (const auto& t : cap->texts()) {
      if (t.find("too much errors on UDP sockets, restart ...") != std::string::npos)
        restarted = true;
      EXPECT_EQ(t.find("fail reaceive"), std::string::npos) << t;
    }
    EXPECT_EQ(restarted, c.restart) << c.sends;
  }
}

TEST_F(BridgeTransportTest, PingsInClearMediaProtected) {
  const std::vector<unsigned char> key(30, 0x42);
  const kvx::CryptoSuite suite(kvx::base64_encode(key), kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80);
  ASSERT_EQ(kvx::MediaEncryption::initLibrary(), 0);
  // The same key both ways, so that the echoed packets decrypt.
  auto enc = boost::make_shared<kvx::MediaEncryption>(suite, suite);
  establish();
  onLoop([&] { transport->setMediaEncryption(enc); });
  std::string plain =
      std::string("\x80\x00\x00\x07\x00\x00\x00\x10\x00\x00\x00\x2A", 12) + std::string(160, 'P');
  const size_t mark = bridge->eventCount();
  ASSERT_TRUE(transport->webrtcTransport()->SendRtp(reinterpret_cast<const uint8_t*>(plain.data()),
                                                    plain.size(), webrtc::PacketOptions()));
  const std::string media = bridge->waitEvent("\"ev\":\"media\"", std::chrono::seconds(10), mark);
  ASSERT_FALSE(media.empty());
  EXPECT_EQ(DPServer::uintField(media, "len"), plain.size() + 10);
  const std::string hex = DPServer::field(media, "hex");
  // The header stays in clear, the payload ('P' = 0x50) does not.
  EXPECT_EQ(hex.substr(0, 24), "80000007000000100000002a");
  EXPECT_EQ(hex.find("50505050"), std::string::npos) << hex;
  ASSERT_TRUE(waitFor([&] { return agent.rtp.load() == 1; }));
  EXPECT_EQ(agent.packets()[0], plain);
  // Pings stay readable.
  onLoop([&] { transport->sendPing(); });
  const std::string ping = bridge->waitEvent("\"ev\":\"ping\"", std::chrono::seconds(10), mark);
  EXPECT_EQ(DPServer::uintField(ping, "sid"), 77u);
}

TEST_F(BridgeTransportTest, SendFromTwoThreadsAmidSwapsAndElections) {
  establish();
  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"set","pair":1,"mode":"sink"})"));
  const std::vector<unsigned char> key(30, 7);
  const kvx::CryptoSuite suite(kvx::base64_encode(key), kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_32);
  ASSERT_EQ(kvx::MediaEncryption::initLibrary(), 0);
  auto enc = boost::make_shared<kvx::MediaEncryption>(suite, suite);
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  auto sender = [&](bool rtcp) {
    std::string p =
        std::string("\x80\x00\x00\x01\x00\x00\x00\x10\x00\x00\x00\x2A", 12) + std::string(160, 'x');
    if (rtcp) p = std::string("\x81\xC9\x00\x07\x00\x00\x00\x2A", 8) + std::string(24, 'y');
    uint16_t seq = 1;
    while (!stop.load()) {
      p[2] = static_cast<char>(seq >> 8);
      p[3] = static_cast<char>(seq++);
      auto* w = transport->webrtcTransport();
      if (rtcp)
        w->SendRtcp(reinterpret_cast<const uint8_t*>(p.data()), p.size());
      else
        w->SendRtp(reinterpret_cast<const uint8_t*>(p.data()), p.size(), webrtc::PacketOptions());
      ++calls;
    }
  };
  std::thread a(sender, false), b(sender, true);
  for (int i = 0; i < 30; ++i) {
    onLoop([&] {
      udp()->doReconnect();
      transport->setMediaEncryption(i % 2 ? enc : boost::shared_ptr<kvx::MediaEncryption>());
      transport->selectActiveChannel(true);
      transport->setActiveChannel(i % 3 ? udp() : nullptr);
    });
  }
  stop = true;
  a.join();
  b.join();
  onLoop([&] {
    const auto& s = transport->stats();
    using S = kvx::MTE::RTPStats;
    const uint32_t total = S::get(s.rtp.sent) + S::get(s.rtp.sentFail) + S::get(s.rtcp.sent) +
                           S::get(s.rtcp.sentFail) - S::get(s.rtp.ping) - S::get(s.rtcp.ping);
    EXPECT_EQ(total, static_cast<uint32_t>(calls.load()));
  });
}

} // namespace
