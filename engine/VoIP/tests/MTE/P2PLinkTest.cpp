// Two dual transports (test agents), each on its own loop, with SRTP on both
// paths, joined through a relay of the bridge's peer-to-peer lines between
// their recording call lines and, for the bridge path, the scripted bridge:
// PROBE, both ESTABLISHED over the LAN channel on loopback, the P2P-STATUS
// lines in order; P2P-START moves the outgoing RTP to the direct socket
// (the bridge then sees pings only) and the peer decrypts it with the
// exchanged keys; P2P-STOP moves it back; P2P-CLOSE gives OFF.

#include "ASIO/Processor.h"
#include "CryptoSuite.h"
#include "MTE/DualRTPTransport.h"
#include "MTE/MTEFixture.h"
#include "MTE/P2B/BridgeRTPTransport.h"
#include "MTE/P2P/DirectRTPChannel.h"
#include "MTE/P2P/DirectRTPTransport.h"
#include "MTE/RTFilterPlugin.h"
#include "MediaEncryption.h"
#include "RTFilter.h"
#include "Utils/EngineText.h"

#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <thread>

namespace {

using kvx::MTE::DualRTPTransport;
using kvx::MTE::RTFilterPlugin;
using testsupport::DPServer;
using testsupport::waitFor;

using mtetest::P2PSession;
using mtetest::split;

struct Side {
  explicit Side(const char* name) : loop(name) { loop.start(); }
  ~Side() { loop.stop(true); }
  template <class Fn> auto run(Fn fn) -> decltype(fn()) {
    struct Ref {
      boost::asio::io_context& c;
      boost::asio::io_context& ioService() { return c; }
    } r{loop.ioService()};
    return testsupport::onLoop(r, std::move(fn));
  }
  ASIO::Processor loop;
  boost::shared_ptr<P2PSession> session = boost::make_shared<P2PSession>();
  mtetest::RecordingAgent agent;
  RefObj::Ptr<DualRTPTransport> dual;
  std::vector<std::string> states; // P2P-STATUS words, in order
  std::mutex mutex;
};

class P2PLinkTest : public mtetest::MTETest {
protected:
  void SetUp() override {
    mtetest::MTETest::SetUp();
    if (!mtetest::nodeMissing().empty()) GTEST_SKIP() << mtetest::nodeMissing();
    ASSERT_EQ(kvx::MediaEncryption::initLibrary(), 0);
    startBridge();
    ASSERT_TRUE(bridge->commandOk(R"({"cmd":"open"})"));
    const std::string opened = bridge->waitEvent("\"ev\":\"opened\"");
    port2 = static_cast<unsigned>(DPServer::uintField(opened, "port"));
    ASSERT_TRUE(bridge->commandOk(R"({"cmd":"set","pair":1,"mode":"relay","to":2})"));
    ASSERT_TRUE(bridge->commandOk(R"({"cmd":"set","pair":2,"mode":"relay","to":1})"));
    setUp(a, 101, &b, bridge->port());
    setUp(b, 202, &a, port2);
  }
  // Before a side's transport is made.
  virtual void configure(Side& s) { s.session->sbcInfo()->setLocalIPv4("7F000001"); }
  void TearDown() override {
    for (Side* s : {&a, &b})
      if (s->dual)
        s->run([&] {
          s->dual->close();
          s->dual.reset();
        });
    if (service) service->drain();
    mtetest::MTETest::TearDown();
  }
  void setUp(Side& s, uint32_t sid, Side* other, unsigned bridgePort) {
    s.session->sbcInfo()->setSid(sid);
    s.session->sbcInfo()->setRtpKey(sid + 1);
    configure(s);
    s.session->line.relay = [this, &s, other](const std::string& text) { relay(s, *other, text); };
    const std::vector<unsigned char> k1(30, 0x11), k2(30, 0x22);
    const kvx::CryptoSuite mine(kvx::base64_encode(sid == 101 ? k1 : k2),
                                kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80);
    const kvx::CryptoSuite theirs(kvx::base64_encode(sid == 101 ? k2 : k1),
                                  kvx::CryptoSuite::AES_CM_128_HMAC_SHA1_80);
    auto enc = boost::make_shared<kvx::MediaEncryption>(mine, theirs);
    s.dual = s.run([&] {
      RefObj::Ptr<DualRTPTransport> d(
          new DualRTPTransport(s.loop.ioService(), s.session, &s.agent, &s.agent, 1),
          RefCounting::Adopt);
      d->bridge()->setMediaEncryption(enc);
      d->bridge()->setDST("127.0.0.1", bridgePort);
      return d;
    });
  }
  // The bridge's side of the P2P lines: answers every command, hands a
  // client's info and candidates to the other client as NOTIFY lines, and
  // keeps the state words.
  void relay(Side& from, Side& to, const std::string& text) {
    const auto w = split(text);
    if (w.size() < 4) return;
    const std::string sid = std::to_string(from.session->sbcInfo()->sid());
    deliver(from, "RESPONSE " + w[1] + " 200");
    if (w[0] == "P2P-INFO") deliver(to, "NOTIFY-P2P-INFO " + sid + " " + w[2] + " " + w[3]);
    if (w[0] == "P2P-ICE") deliver(to, "NOTIFY-P2P-ICE " + sid + " " + w[2] + " " + w[3]);
    if (w[0] == "P2P-STATUS") {
      std::lock_guard<std::mutex> lock(from.mutex);
      from.states.push_back(w[3]);
    }
  }
  // An RT line from the bridge, on the service loop.
  void deliver(Side& s, const std::string& line) {
    auto session = s.session;
    boost::asio::post(*service->ioService(), [session, line] {
      const auto words = split(line);
      const bool taken = session->audio->processRTLine(words);
      EXPECT_TRUE(taken) << line;
    });
  }
  void both(const std::string& line) {
    deliver(a, line);
    deliver(b, line);
  }
  std::vector<std::string> states(Side& s) {
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.states;
  }
  bool sendFrom(Side& s, const std::string& payload) {
    // A new sequence number each time: SRTP drops replays.
    std::string p = std::string("\x80\x00\x00\x05\x00\x00\x00\x10\x00\x00\x00\x2A", 12) + payload;
    p[3] = static_cast<char>(++m_seq);
    return s.dual->webrtcTransport()->SendRtp(reinterpret_cast<const uint8_t*>(p.data()), p.size(),
                                              webrtc::PacketOptions());
  }
  bool received(Side& s, const std::string& payload) {
    for (const auto& p : s.agent.packets())
      if (p.find(payload) != std::string::npos) return true;
    return false;
  }
  size_t bridgeMedia() { return bridgeEvents({"\"ev\":\"media\""}).size(); }

  uint8_t m_seq = 0;
  Side a{"P2PSideA"};
  Side b{"P2PSideB"};
  unsigned port2 = 0;
};

TEST_F(P2PLinkTest, LanPathProbeStartStopClose) {
  // Attached to the plug-ins on the service loop.
  service->drain();
  ASSERT_TRUE(waitFor([&] {
    return a.run([&] { return a.dual->bridge()->state(); }) == 201 &&
           b.run([&] { return b.dual->bridge()->state(); }) == 201;
  }));
  both("P2P-PROBE audio");
  auto dump = [&](Side& s) {
    std::string out;
    for (const auto& l : s.session->line.log.lines())
      out += l.substr(0, 40) + " | ";
    return out;
  };
  ASSERT_TRUE(waitFor([&] { return states(a).size() >= 2 && states(b).size() >= 2; }))
      << dump(a) << "\n"
      << dump(b);
  for (Side* s : {&a, &b}) {
    EXPECT_EQ(states(*s)[0], "PROBE");
    EXPECT_EQ(states(*s)[1], "ESTABLISHED");
    const auto lines = s->session->line.log.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("P2P-STATUS ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("P2P-INFO ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("P2P-ICE ", 0), 0u) << lines[2];
    // The key travels only in the info line.
    EXPECT_NE(lines[1].find(",sec:"), std::string::npos);
  }
  // Before the switch media goes through the bridge.
  ASSERT_TRUE(sendFrom(a, "via-bridge"));
  ASSERT_TRUE(waitFor([&] { return received(b, "via-bridge"); }));
  // P2P-START: the direct path carries it, decrypted with the peers' keys.
  both("P2P-START audio");
  ASSERT_TRUE(waitFor([&] { return a.run([&] { return a.dual->usesP2P(); }); }));
  ASSERT_TRUE(waitFor([&] { return states(a).size() >= 3; }));
  EXPECT_EQ(states(a)[2], "ACTIVE");
  // The bridge's report of the one packet it relayed is in.
  ASSERT_TRUE(waitFor([&] { return bridgeMedia() == 1; }));
  const size_t media = bridgeMedia();
  ASSERT_TRUE(sendFrom(a, "via-direct"));
  ASSERT_TRUE(waitFor([&] { return received(b, "via-direct"); }));
  ASSERT_TRUE(bridge->commandOk(R"({"cmd":"stats","pair":1})"));
  EXPECT_EQ(bridgeMedia(), media); // pings only
  // The bridge pings now carry the direct transport's block: 80 bytes,
  // flags 7 on the active UDP channel (direct part selected).
  a.run([&] { a.dual->bridge()->sendPing(); });
  EXPECT_FALSE(bridge
                   ->waitEvent([](const std::string& e) {
                     return e.find("\"ev\":\"ping\",\"pair\":1,") != std::string::npos &&
                            e.find("\"len\":80,") != std::string::npos &&
                            e.find("\"flags\":7,") != std::string::npos;
                   })
                   .empty());
  // P2P-STOP: back to the bridge.
  both("P2P-STOP audio");
  ASSERT_TRUE(waitFor([&] { return !a.run([&] { return a.dual->usesP2P(); }); }));
  ASSERT_TRUE(sendFrom(a, "bridge-again"));
  ASSERT_TRUE(waitFor([&] { return received(b, "bridge-again"); }));
  EXPECT_TRUE(waitFor([&] { return bridgeMedia() > media; }));
  // P2P-CLOSE: OFF.
  both("P2P-CLOSE audio");
  ASSERT_TRUE(waitFor([&] { return !states(a).empty() && states(a).back() == "OFF"; }));
  EXPECT_FALSE(a.run([&] { return a.dual->isP2PStarted(); }));
  // Every command line was answered and consumed.
  service->drain();
  EXPECT_EQ(a.session->audio->pendingCount(), 0u);
}

TEST_F(P2PLinkTest, CutPathFallsBackThenFails) {
  service->drain();
  both("P2P-PROBE audio");
  ASSERT_TRUE(waitFor([&] { return states(a).size() >= 2 && states(b).size() >= 2; }));
  both("P2P-START audio");
  ASSERT_TRUE(waitFor([&] { return states(a).size() >= 3 && states(a)[2] == "ACTIVE"; }));
  ASSERT_TRUE(waitFor([&] {
    return a.run([&] { return a.dual->usesP2P(); }) && b.run([&] { return b.dual->usesP2P(); });
  }));
  // No pong may still be on its way to A when its clock moves (it would
  // count as an answer at the new time). A sends no ping while nobody ticks
  // it, so once B has taken a packet A sent after its last ping, B has
  // answered every ping; and once A has taken a packet B sent after its
  // last pong, A has read every pong. One socket pair carries both, in order.
  ASSERT_TRUE(sendFrom(a, "last-from-a"));
  ASSERT_TRUE(waitFor([&] { return received(b, "last-from-a"); }));
  // The peer goes away: its direct socket is closed, nothing answers.
  ASSERT_TRUE(sendFrom(b, "last-from-b"));
  b.run([&] {
    b.dual->close();
    b.dual.reset();
  });
  ASSERT_TRUE(waitFor([&] { return received(a, "last-from-b"); }));
  auto tickA = [&] { a.run([&] { a.dual->direct()->onTimer(); }); };
  mtetest::DrivenClock::advance(2000);
  tickA();
  EXPECT_EQ(a.run([&] { return a.dual->direct()->state(); }), 201); // not yet
  mtetest::DrivenClock::advance(250);
  tickA(); // 2,250 ms without a pong: the channel is PENDING, the transport PROBE
  ASSERT_TRUE(waitFor([&] { return states(a).back() == "PROBE"; }));
  // The bridge answers with P2P-STOP: media back on the bridge path.
  deliver(a, "P2P-STOP audio");
  ASSERT_TRUE(waitFor([&] { return !a.run([&] { return a.dual->usesP2P(); }); }));
  const size_t media = bridgeMedia();
  ASSERT_TRUE(sendFrom(a, "after-cut"));
  ASSERT_TRUE(waitFor([&] { return bridgeMedia() > media; }));
  // Thirty seconds in PROBE: FAIL.
  mtetest::DrivenClock::advance(29000);
  tickA();
  EXPECT_NE(states(a).back(), "FAIL");
  mtetest::DrivenClock::advance(1000);
  tickA();
  ASSERT_TRUE(waitFor([&] { return states(a).back() == "FAIL"; }));
}

// LAN unusable (no local address): the STUN channels find their mappings at
// the scripted address-discovery server and probe each other through its
// relay, whose delay the round trips follow.
class P2PStunTest : public P2PLinkTest {
protected:
  void SetUp() override {
    if (!mtetest::nodeMissing().empty()) GTEST_SKIP() << mtetest::nodeMissing();
    relayPeer.reset(new DPServer(mtetest::peerScript("stun-relay.js")));
    relayPeer->start();
    P2PLinkTest::SetUp();
  }
  void TearDown() override {
    P2PLinkTest::TearDown();
    relayPeer.reset();
  }
  void configure(Side& s) override {
    s.session->sbcInfo()->setLocalIPv4("");
    s.session->sbcInfo()->setStun("127.0.0.1:" + std::to_string(relayPeer->port()));
  }
  std::unique_ptr<DPServer> relayPeer;
};

TEST_F(P2PStunTest, CandidatesAreTheRelayMappings) {
  // Round trips are measured on the real clock here.
  kvx::MTE::Clock::setSource(nullptr);
  ASSERT_TRUE(relayPeer->commandOk(R"({"cmd":"set","delay":15})"));
  service->drain();
  both("P2P-PROBE audio");
  ASSERT_TRUE(waitFor([&] { return states(a).size() >= 2 && states(b).size() >= 2; }));
  EXPECT_EQ(states(a)[1], "ESTABLISHED");
  // Each side published one type 2 candidate: 127.0.0.1 and its mapping.
  for (Side* s : {&a, &b}) {
    std::string ice;
    for (const auto& l : s->session->line.log.lines())
      if (l.rfind("P2P-ICE ", 0) == 0) ice = l;
    ASSERT_FALSE(ice.empty());
    EXPECT_NE(ice.find("type:2,"), std::string::npos) << ice;
    EXPECT_NE(ice.find("ip4:7F000001,"), std::string::npos) << ice;
    // The relay reports each request on its own output: wait for the line.
    const std::string mapped = "\"mapped\":" + ice.substr(ice.find("port:") + 5) + "}";
    EXPECT_FALSE(relayPeer
                     ->waitEvent([&](const std::string& e) {
                       return e.find("\"ev\":\"request\"") != std::string::npos &&
                              e.find(mapped) != std::string::npos;
                     })
                     .empty())
        << ice;
  }
  // Pings every 50 ms for a second: the averages follow the 2 x 15 ms delay.
  for (int i = 0; i < 20; ++i) {
    a.run([&] { a.dual->direct()->onTimer(); });
    b.run([&] { b.dual->direct()->onTimer(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (Side* s : {&a, &b}) {
    const uint32_t avg = s->run([&] {
      return static_cast<kvx::MTE::P2P::DirectRTPChannel*>(s->dual->direct()->channels()[1].get())
          ->rttAvg();
    });
    EXPECT_GE(avg, 30u);
    EXPECT_LT(avg, 300u); // wide: loaded CI machines
  }
  // The LAN channels stayed DOWN.
  EXPECT_EQ(a.run([&] { return a.dual->direct()->channels()[0]->status(); }),
            kvx::MTE::ARTPChannel::DOWN);
}

} // namespace
