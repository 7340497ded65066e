// The gateway channels against the scripted media gateway
// (tests/peers/media/gw.js) and the scripted bridge behind it: the request
// path, starts at 0, 500 and 1,000 ms of ticks, plain, TLS with the test CA
// and through tinyproxy; READY, ACTIVATE and DEACTIVATE; media moving to the
// direct gateway when UDP pings go unanswered, to the proxied gateway when
// the direct one dies, and back to UDP when pings are answered again; no
// READY: the idle time-out and a new attempt.

#include "Log/Log.h"
#include "Log/LogCapture.h"
#include "MTE/MTEFixture.h"
#include "MTE/P2B/BridgeRTPTransport.h"
#include "MTE/P2B/GWRTPChannel.h"
#include "MTE/P2B/UDPRTPChannel.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestCA.h"
#include "support/TinyProxy.h"

#include <sys/stat.h>

#include <cstdio>

#include <gtest/gtest.h>

namespace {

using kvx::MTE::ARTPChannel;
using kvx::MTE::P2B::BridgeRTPTransport;
using kvx::MTE::P2B::GWRTPChannel;
using testsupport::DPServer;
using testsupport::waitFor;
using TransportPtr = RefObj::Ptr<BridgeRTPTransport>;

class GatewayChannelTest : public mtetest::MTETest {
protected:
  void SetUp() override {
    mtetest::MTETest::SetUp();
    const std::string missing = mtetest::nodeMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    bridgePort = startBridge();
  }
  void TearDown() override {
    if (transport) {
      TransportPtr t;
      t.swap(transport);
      onLoop([&] {
        t->close();
        t.reset();
      });
    }
    if (HasFailure() && gw)
      for (const auto& e : gw->events())
        std::fprintf(stderr, "gateway: %s\n", e.c_str());
    gw.reset();
    proxy.reset();
    mtetest::MTETest::TearDown();
  }

  void startGateway(const std::vector<std::string>& args = {}, const std::string& scheme = "http",
                    const std::string& host = "127.0.0.1") {
    gw.reset(new DPServer(mtetest::peerScript("gw.js")));
    gw->start(args);
    session->sbcInfo()->setGwURL(scheme + "://" + host + ":" + std::to_string(gw->port()) +
                                 "/media/");
  }
  void startProxy() {
    proxy.reset(new testsupport::TinyProxy(dir.path()));
    testsupport::TinyProxy::Options o;
    o.connectPorts = {gw->port()};
    proxy->start(o);
    service->setProxyAddress("127.0.0.1:" + std::to_string(proxy->port()));
  }
  void make() {
    transport = onLoop([&] {
      return TransportPtr(new BridgeRTPTransport(*service->ioService(), session, &agent, 1),
                          RefCounting::Adopt);
    });
  }
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i)
      onLoop([&] { transport->onTimer(); });
  }
  ARTPChannel* channel(const std::string& name) {
    for (const auto& ch : transport->channels())
      if (name == ch->name()) return ch.get();
    return nullptr;
  }
  GWRTPChannel* gwChannel(const std::string& name) {
    return static_cast<GWRTPChannel*>(channel(name));
  }
  ARTPChannel::Status status(const std::string& name) {
    return onLoop([&] { return channel(name)->status(); });
  }
  int activeType() {
    return onLoop([&] {
      auto a = transport->activeChannel();
      return a ? static_cast<int>(a->type()) : 0;
    });
  }
  size_t upgrades() { return gw->findEvents({"\"ev\":\"upgrade\""}).size(); }
  // The gateway's answer to a command comes after every event it printed
  // before: a settled view of its events.
  void settle() { ASSERT_TRUE(gw->commandOk(R"({"cmd":"set"})")); }
  void bridgeSet(const std::string& json) {
    ASSERT_TRUE(bridge->commandOk(R"({"cmd":"set","pair":1,)" + json + "}"));
  }
  bool sendMedia(const std::string& payload) {
    const std::string p =
        std::string("\x80\x00\x00\x09\x00\x00\x00\x10\x00\x00\x00\x2A", 12) + payload;
    return transport->webrtcTransport()->SendRtp(reinterpret_cast<const uint8_t*>(p.data()),
                                                 p.size(), webrtc::PacketOptions());
  }

  testsupport::TempDir dir;
  std::unique_ptr<DPServer> gw;
  std::unique_ptr<testsupport::TinyProxy> proxy;
  TransportPtr transport;
  unsigned bridgePort = 0;
};

TEST_F(GatewayChannelTest, PathAndStartDelaysWithUdp) {
  startGateway();
  startProxy();
  bridgeSet(R"("ignorePings":true)"); // UDP stays PENDING
  // No READY yet: an established gateway would stop the channels below it.
  ASSERT_TRUE(gw->commandOk(R"({"cmd":"set","ready":false})"));
  make();
  const uint32_t stream = transport->stats().id;
  onLoop([&] { transport->setDST("127.0.0.1", bridgePort); });
  // One election started UDP, DIRECT_GW and PROXY_GW with indexes 0, 1, 2.
  EXPECT_EQ(onLoop([&] { return gwChannel("DIRECT_GW")->countdown(); }), 2);
  EXPECT_EQ(onLoop([&] { return gwChannel("PROXY_GW")->countdown(); }), 4);
  tick();
  settle();
  EXPECT_EQ(upgrades(), 0u);
  tick(); // 500 ms: the direct gateway
  const std::string direct = gw->waitEvent("\"ev\":\"upgrade\"");
  EXPECT_EQ(DPServer::field(direct, "path"),
            "/media/rtp.gw?ses=77&strm=" + std::to_string(stream) + "&ch=1");
  EXPECT_EQ(DPServer::field(direct, "host"), "127.0.0.1");
  tick();
  settle();
  EXPECT_EQ(upgrades(), 1u);
  tick(); // 1,000 ms: the proxied gateway, through tinyproxy
  ASSERT_TRUE(waitFor([&] { return upgrades() == 2; }));
  EXPECT_EQ(DPServer::field(gw->findEvents({"\"ev\":\"upgrade\""})[1], "path"),
            "/media/rtp.gw?ses=77&strm=" + std::to_string(stream) + "&ch=2");
  EXPECT_NE(proxy->log().find("CONNECT"), std::string::npos);
  // Both answer READY after SETDST; the direct gateway wins (UDP pending).
  const std::string setdst = "\"text\":\"SETDST 127.0.0.1:" + std::to_string(bridgePort) + "\"";
  ASSERT_TRUE(gw->waitForEvents({setdst}, 2));
  ASSERT_EQ(gw->findEvents({setdst}).size(), 2u);
  EXPECT_EQ(gw->findEvents({"\"text\":\"SETDST"}).size(), 2u);
  EXPECT_EQ(status("DIRECT_GW"), ARTPChannel::PENDING);
  EXPECT_EQ(status("PROXY_GW"), ARTPChannel::PENDING);
  ASSERT_TRUE(gw->commandOk(R"({"cmd":"text","text":"READY"})"));
  ASSERT_TRUE(waitFor([&] { return activeType() == 40000; }));
  EXPECT_TRUE(agent.log.waitFor("active 80000 40000"));
  EXPECT_FALSE(gw->waitEvent("\"text\":\"ACTIVATE\"").empty());
  EXPECT_EQ(onLoop([&] { return transport->state(); }), kvx::MTE::StateActive);
}

TEST_F(GatewayChannelTest, StartDelaysWithoutUdp) {
  testsupport::ScopedEnv noUdp("VX_FORCE_USE_GW", "YES");
  startGateway();
  startProxy();
  ASSERT_TRUE(gw->commandOk(R"({"cmd":"set","ready":false})"));
  make();
  onLoop([&] { transport->setDST("127.0.0.1", bridgePort); });
  // DIRECT_GW at once, PROXY_GW 500 ms later.
  ASSERT_FALSE(gw->waitEvent("ch=1").empty());
  tick();
  settle();
  EXPECT_EQ(upgrades(), 1u);
  tick();
  ASSERT_TRUE(waitFor([&] { return upgrades() == 2; }));
  ASSERT_TRUE(gw->waitForEvents({"\"text\":\"SETDST"}, 2));
  ASSERT_EQ(gw->findEvents({"\"text\":\"SETDST"}).size(), 2u);
  // READY on both: the direct one is active and told so; the proxied one
  // stops.
  ASSERT_TRUE(gw->commandOk(R"({"cmd":"text","text":"READY"})"));
  ASSERT_TRUE(waitFor([&] { return activeType() == 40000; }));
  EXPECT_FALSE(gw->waitEvent("\"text\":\"ACTIVATE\"").empty());
  EXPECT_TRUE(agent.log.waitFor("active 0 40000"));
  ASSERT_TRUE(waitFor([&] { return !onLoop([&] { return channel("PROXY_GW")->isStarted(); }); }));
}

TEST_F(GatewayChannelTest, MediaMovesBetweenUdpAndTheGateways) {
  startGateway();
  startProxy();
  make();
  onLoop([&] { transport->setDST("127.0.0.1", bridgePort); });
  ASSERT_TRUE(waitFor([&] { return status("UDP") == ARTPChannel::ESTABLISHED; }));
  // UDP established: the gateways were stopped before their turn.
  tick(6);
  settle();
  EXPECT_EQ(upgrades(), 0u);

  // Unanswered UDP pings: PENDING after 2.5 s, and the gateways start.
  ASSERT_TRUE(mtetest::waitPingsAnswered(transport->stats()));
  bridgeSet(R"("ignorePings":true)");
  mtetest::DrivenClock::advance(2600);
  tick();
  ASSERT_EQ(status("UDP"), ARTPChannel::PENDING);
  ASSERT_TRUE(waitFor([&] { return activeType() == 40000; }));
  EXPECT_TRUE(agent.log.waitFor("active 80000 40000"));
  // Media now goes through the direct gateway to the bridge, whose echo
  // comes back the same way.
  const size_t mark = bridge->eventCount();
  ASSERT_TRUE(sendMedia("via-gateway"));
  ASSERT_FALSE(bridge->waitEvent("\"ev\":\"media\"", std::chrono::seconds(10), mark).empty());
  ASSERT_TRUE(waitFor([&] { return agent.rtp.load() >= 1; }));
  EXPECT_NE(agent.packets().back().find("via-gateway"), std::string::npos);
  EXPECT_FALSE(gw->waitEvent("\"opcode\":3").empty());

  // The established direct gateway stopped the proxied one (a lower type).
  EXPECT_FALSE(onLoop([&] { return channel("PROXY_GW")->isStarted(); }));

  // A dead direct gateway: the proxied one starts at once and takes over.
  ASSERT_TRUE(gw->commandOk(R"({"cmd":"refuse","on":true,"match":"ch=1"})"));
  const std::string first = gw->findEvents({"\"ev\":\"upgrade\"", "ch=1"})[0];
  ASSERT_TRUE(gw->commandOk(R"({"cmd":"close","conn":)" + DPServer::field(first, "conn") + "}"));
  EXPECT_TRUE(agent.log.waitFor("active 40000 80000"));
  ASSERT_TRUE(waitFor([&] { return activeType() == 20000; }));
  EXPECT_TRUE(agent.log.waitFor("active 80000 20000"));
  EXPECT_EQ(onLoop([&] { return gwChannel("DIRECT_GW")->countdown(); }), 2);
  ASSERT_TRUE(sendMedia("via-proxy"));
  ASSERT_TRUE(waitFor([&] {
    for (const auto& p : agent.packets())
      if (p.find("via-proxy") != std::string::npos) return true;
    return false;
  }));

  // Answered pings again: back to UDP; the election stops the gateway
  // channels (before the new channel is made active), which close their
  // connections.
  ASSERT_TRUE(gw->commandOk(R"({"cmd":"refuse","on":false})"));
  bridgeSet(R"("ignorePings":false)");
  tick();
  ASSERT_TRUE(waitFor([&] { return activeType() == 80000; }));
  EXPECT_TRUE(agent.log.waitFor("active 20000 80000"));
  const std::string second = gw->findEvents({"\"ev\":\"upgrade\"", "ch=2"})[0];
  EXPECT_FALSE(gw->waitEvent("{\"ev\":\"closed\",\"conn\":" + DPServer::field(second, "conn") + "}")
                   .empty());
  ASSERT_TRUE(waitFor([&] {
    return onLoop(
        [&] { return !channel("DIRECT_GW")->isStarted() && !channel("PROXY_GW")->isStarted(); });
  }));
}

TEST_F(GatewayChannelTest, NoReadyIdleTimeoutAndRetry) {
  testsupport::ScopedEnv noUdp("VX_FORCE_USE_GW", "YES");
  testsupport::ScopedEnv noDirect("VX_FORCE_USE_PROXY", "YES");
  // One second of idle time-out over four steps instead of ten.
  kvx::MTE::Settings::current().gwIdleTimeoutSec = 1;
  startGateway();
  startProxy();
  ASSERT_TRUE(gw->commandOk(R"({"cmd":"set","ready":false})"));
  LogTest::ScopedCapture cap(Log::FLT);
  make();
  onLoop([&] { transport->setDST("127.0.0.1", bridgePort); });
  ASSERT_FALSE(gw->waitEvent("\"text\":\"SETDST").empty());
  EXPECT_EQ(status("PROXY_GW"), ARTPChannel::PENDING);
  EXPECT_FALSE(sendMedia("refused")); // not ready: refused, counted
  EXPECT_EQ(onLoop([&] { return kvx::MTE::RTPStats::get(transport->stats().rtp.sentFail); }), 1u);
  // The silent connection times out; a new attempt two ticks later.
  ASSERT_TRUE(cap->waitForPart("lost connection, retry in 500ms"));
  ASSERT_TRUE(waitFor([&] { return status("PROXY_GW") == ARTPChannel::DOWN; }));
  EXPECT_EQ(onLoop([&] { return gwChannel("PROXY_GW")->countdown(); }), 2);
  ASSERT_TRUE(gw->commandOk(R"({"cmd":"set","ready":true})"));
  tick(2);
  ASSERT_TRUE(waitFor([&] { return upgrades() == 2; }));
  ASSERT_TRUE(waitFor([&] { return status("PROXY_GW") == ARTPChannel::ESTABLISHED; }));
}

TEST_F(GatewayChannelTest, SecureGatewayWithTheTestCA) {
  testsupport::ScopedEnv noUdp("VX_FORCE_USE_GW", "YES");
  testsupport::ScopedEnv noProxy("VX_FORCE_USE_PROXY", nullptr);
  testsupport::TestCA ca(dir.file("ca"), "VX Media Gateway Test Root");
  auto leaf = ca.issue("gw", "localhost", {"DNS:localhost"});
  const std::string emptyDir = dir.file("certs");
  mkdir(emptyDir.c_str(), 0700);
  testsupport::ScopedEnv certFile("SSL_CERT_FILE", ca.certFile().c_str());
  testsupport::ScopedEnv certDir("SSL_CERT_DIR", emptyDir.c_str());
  startGateway({"--tls", leaf.chainFile, leaf.keyFile}, "wss", "localhost");
  make();
  onLoop([&] { transport->setDST("127.0.0.1", bridgePort); });
  ASSERT_TRUE(waitFor([&] { return status("DIRECT_GW") == ARTPChannel::ESTABLISHED; }));
  EXPECT_EQ(DPServer::field(gw->waitEvent("\"ev\":\"upgrade\""), "host"), "localhost");
  ASSERT_TRUE(sendMedia("over-tls"));
  ASSERT_TRUE(waitFor([&] { return agent.rtp.load() >= 1; }));
}

TEST_F(GatewayChannelTest, UntrustedGatewayIsRefused) {
  testsupport::ScopedEnv noUdp("VX_FORCE_USE_GW", "YES");
  testsupport::TestCA ca(dir.file("ca"), "VX Media Gateway Test Root");
  testsupport::TestCA other(dir.file("other"), "VX Other Root");
  auto leaf = ca.issue("gw", "localhost", {"DNS:localhost"});
  const std::string emptyDir = dir.file("certs");
  mkdir(emptyDir.c_str(), 0700);
  testsupport::ScopedEnv certFile("SSL_CERT_FILE", other.certFile().c_str());
  testsupport::ScopedEnv certDir("SSL_CERT_DIR", emptyDir.c_str());
  startGateway({"--tls", leaf.chainFile, leaf.keyFile}, "wss", "localhost");
  LogTest::ScopedCapture cap(Log::FLT);
  make();
  onLoop([&] { transport->setDST("127.0.0.1", bridgePort); });
  ASSERT_TRUE(cap->waitForPart("lost connection, retry in 500ms"));
  settle();
  EXPECT_EQ(upgrades(), 0u);
  EXPECT_NE(status("DIRECT_GW"), ARTPChannel::ESTABLISHED);
}

TEST_F(GatewayChannelTest, ProxyChannelWithoutProxySetting) {
  testsupport::ScopedEnv noUdp("VX_FORCE_USE_GW", "YES");
  testsupport::ScopedEnv noDirect("VX_FORCE_USE_PROXY", "YES");
  startGateway();
  LogTest::ScopedCapture cap(Log::DBG);
  make();
  onLoop([&] { transport->setDST("127.0.0.1", bridgePort); });
  EXPECT_EQ(status("PROXY_GW"), ARTPChannel::DOWN);
  EXPECT_EQ(onLoop([&] { return gwChannel("PROXY_GW")->countdown(); }), 80);
  tick(80);
  size_t retries = 0;
  for (const auto& t : cap->texts())
    if (t.find("require a proxy, but proxy not found, retry in 20 seconds ...") !=
        std::string::npos)
      ++retries;
  EXPECT_EQ(retries, 2u);
  settle();
  EXPECT_EQ(upgrades(), 0u);
}

TEST_F(GatewayChannelTest, UnknownFramesAndTexts) {
  testsupport::ScopedEnv noUdp("VX_FORCE_USE_GW", "YES");
  testsupport::ScopedEnv noProxy("VX_FORCE_USE_PROXY", "YES");
  startGateway();
  startProxy();
  make();
  onLoop([&] { transport->setDST("127.0.0.1", bridgePort); });
  ASSERT_TRUE(waitFor([&] { return status("PROXY_GW") == ARTPChannel::ESTABLISHED; }));
  LogTest::ScopedCapture cap(Log::PNC | Log::DBG);
  ASSERT_TRUE(gw->commandOk(R"({"cmd":"frame","opcode":2,"hex":"0102"})"));
  ASSERT_TRUE(gw->commandOk(R"({"cmd":"text","text":"HELLO"})"));
  ASSERT_TRUE(cap->waitForPart("unknown frame data type=2"));
  ASSERT_TRUE(cap->waitForPart("command [HELLO]"));
  EXPECT_EQ(agent.rtp.load(), 0);
  EXPECT_EQ(status("PROXY_GW"), ARTPChannel::ESTABLISHED);
  // The active channel told to step back says so to its gateway.
  EXPECT_FALSE(gw->waitEvent("\"text\":\"ACTIVATE\"").empty());
  onLoop([&] { channel("PROXY_GW")->deactivate(); });
  EXPECT_FALSE(gw->waitEvent("\"text\":\"DEACTIVATE\"").empty());
}

} // namespace
