#include "GWTransport.h"

#include "ASIO/ClientConnection.h"
#include "ASIO/HTTPProxyTransport.h"
#include "Log/LogCapture.h"
#include "NetFixture.h"
#include "SSL/SSLEngine.h"
#include "SSL/SSLTransport.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestCA.h"
#include "support/TinyProxy.h"

#include <boost/shared_ptr.hpp>

using kvx::GWTransport;
using testsupport::DPServer;

namespace nettest {
namespace {

// The defaults describe a direct connection; a proxyPort of 0 means no proxy is put in the chain.
struct Chain {
  bool tls = false;
  unsigned proxyPort = 0;
};

class GWTransportTest : public NetTest {
protected:
  void SetUp() override {
    NetTest::SetUp();
    // Skipping here, after the base set-up, keeps the test body from running when the gateway
    // can't be used; the returned text is the reason shown.
    if (!gatewayMissing().empty()) GTEST_SKIP() << gatewayMissing();
  }

  // Builds connection [-> proxy] [-> TLS] -> tunnel -> end protocol and connects.
  GWTransport* open(unsigned mode, const std::string& target, const std::string& basePath,
                    unsigned gwPort, Protocols::IProtocol* end, Chain chain = Chain()) {
    return onLoop(loop, [&] {
      std::string gwAddress = "127.0.0.1:" + std::to_string(gwPort);
      GWTransport* gw = new GWTransport(loop.ioService(), end, target, basePath, gwAddress, mode);
      // The chain is built from the inside out: each layer receives the previous one as the
      // protocol above it, so top ends as the layer next to the TCP connection.
      Protocols::IProtocol* top = gw;
      if (chain.tls)
        top = SSLEngine::instance()->createClientTransport(loop.ioService(), gw, "localhost");
      unsigned port = gwPort;
      // With a proxy, the TCP connection goes to the proxy's port and the gateway's port becomes
      // the proxy's target. With proxyPort 0 both stay the same and the connection goes straight
      // to gwPort.
      if (chain.proxyPort) {
        ASIO::HTTPProxyTransport* proxy = new ASIO::HTTPProxyTransport(loop.ioService(), top);
        proxy->targetHost = "127.0.0.1";
        proxy->targetPort = gwPort;
        top = proxy;
        port = chain.proxyPort;
      }
      boost::shared_ptr<ASIO::ClientConnection> c(
          new ASIO::ClientConnection(loop.ioService(), top, "TunnelTest"));
      c->connect("127.0.0.1", static_cast<int>(port), 5);
      // Keeps a reference to the connection after this function returns. The tests use the
      // returned tunnel pointer only as an address to format into expected messages.
      streams.push_back(c);
      return gw;
    });
  }

  std::string target(unsigned port) { return "127.0.0.1:" + std::to_string(port); }
  // Index of the first event with all needles, or -1.
  long indexOf(const std::vector<std::string>& needles) {
    // One snapshot is searched per call, and positions in it stand for the order in which events
    // were recorded. A missing event gives -1, so callers have to rule that out before comparing
    // positions.
    std::vector<std::string> all = gateway->events();
    for (size_t i = 0; i < all.size(); ++i) {
      bool ok = true;
      for (const auto& n : needles)
        ok = ok && all[i].find(n) != std::string::npos;
      if (ok) return static_cast<long>(i);
    }
    return -1;
  }
};

TEST_F(GWTransportTest, ForwardModeAsksForTheTunnelPathAndNamesTheTarget) {
  unsigned gw = startGateway();
  testsupport::RawListener listener;
  auto seen = std::make_shared<Seen>();
  open(GWTransport::ModeForward, target(listener.port()), "/gw/", gw,
       new EndProtocol(seen, "hello"));
  std::string up = gateway->waitEvent("\"ev\":\"upgrade\"");
  EXPECT_EQ("/gw/tcp.gw", DPServer::field(up, "path"));
  EXPECT_EQ("127.0.0.1:" + std::to_string(gw), DPServer::field(up, "host"));
  std::string first = gateway->waitEvent("\"ev\":\"text\"");
  EXPECT_EQ("CONNECT " + target(listener.port()), DPServer::field(first, "text"));

  testsupport::RawSocket t = listener.accept();
  ASSERT_TRUE(t.valid());
  EXPECT_EQ("hello", t.recv(5));
  ASSERT_TRUE(seen->isConnected());
  ASSERT_TRUE(t.send("world"));
  // Waiting for the reply first gives the checks below their force: data has passed both ways by
  // then, so one text event means that CONNECT was the only one.
  ASSERT_TRUE(waitFor([&] { return seen->received() == "world"; }));
  // Nothing is sent after CONNECTED in this mode.
  EXPECT_TRUE(gateway->findEvents({"FORWARD_MY_IP"}).empty());
  EXPECT_EQ(1u, gateway->findEvents({"\"ev\":\"text\""}).size());
}

TEST_F(GWTransportTest, ServerModeSendsForwardMyIpBeforeTheTunnelReportsConnected) {
  unsigned gw = startGateway();
  testsupport::RawListener listener;
  auto seen = std::make_shared<Seen>();
  open(GWTransport::ModeServer, target(listener.port()), "/ws/", gw,
       new EndProtocol(seen, "first bytes"));
  testsupport::RawSocket t = listener.accept();
  ASSERT_TRUE(t.valid());
  EXPECT_EQ("first bytes", t.recv(11));
  // The positions are looked up only after relayStart has been recorded; an earlier snapshot could
  // lack events that were still to come.
  ASSERT_FALSE(gateway->waitEvent("relayStart").empty());
  long connect = indexOf({"\"text\":\"CONNECT "});
  long forward = indexOf({"\"text\":\"FORWARD_MY_IP\""});
  long relay = indexOf({"relayStart"});
  // Once connect is known to be at least 0, the two greater-than checks also fail for a missing
  // event, because -1 can't exceed it.
  ASSERT_GE(connect, 0);
  ASSERT_GT(forward, connect);
  // The end protocol's first bytes were sent from its onConnected.
  EXPECT_GT(relay, forward);
  EXPECT_EQ("/ws/tcp.gw", DPServer::field(gateway->waitEvent("upgrade"), "path"));
}

TEST_F(GWTransportTest, AnyOtherAnswerThanConnectedFailsTheTunnel) {
  // Near misses of the accepted answer: a trailing newline, lower case, a trailing space and a
  // prefix. Together they show that the text must match exactly, with no trimming or substring
  // search.
  const char* answers[] = {"CONNECTED\n", "connected", "CONNECTED ", "NOT CONNECTED"};
  unsigned gw = startGateway();
  testsupport::RawListener listener;
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    ASSERT_TRUE(
        gateway->commandOk("{\"cmd\":\"answer\",\"text\":" + DPServer::quote(answer) + "}"));
    auto seen = std::make_shared<Seen>();
    GWTransport* tunnel =
        open(GWTransport::ModeForward, target(listener.port()), "/", gw, new EndProtocol(seen));
    testsupport::RawSocket t = listener.accept();
    ASSERT_TRUE(waitFor([&] { return seen->isClosed(); }));
    EXPECT_FALSE(seen->isConnected());
    char expected[256];
    // The message holds the tunnel's own address and the answer unchanged, so it is built anew for
    // each round.
    snprintf(expected, sizeof(expected),
             "GWTransport[%p]. Receive bad command [%s] from WSGW server",
             static_cast<void*>(tunnel), answer);
    std::vector<std::string> errors = seen->errorTexts();
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(expected, errors[0]);
  }
}

TEST_F(GWTransportTest, BinaryFramesBeforeConnectedReachTheProtocolOnceItReads) {
  unsigned gw = startGateway();
  ASSERT_TRUE(gateway->commandOk(R"({"cmd":"preBinary","hex":"0001020304ff"})"));
  testsupport::RawListener listener;
  auto seen = std::make_shared<Seen>();
  open(GWTransport::ModeForward, target(listener.port()), "/", gw, new EndProtocol(seen));
  testsupport::RawSocket t = listener.accept();
  ASSERT_TRUE(waitFor([&] { return seen->received().size() == 6; }));
  // The explicit length is needed because the data starts with a zero byte; without it the string
  // would be built as empty.
  EXPECT_EQ(std::string("\x00\x01\x02\x03\x04\xff", 6), seen->received());
  ASSERT_TRUE(t.send("more"));
  // Six early bytes plus the four of "more" make 10, so the early frame was neither lost nor
  // delivered twice.
  ASSERT_TRUE(waitFor([&] { return seen->received().size() == 10; }));
}

TEST_F(GWTransportTest, PingsFromTheGatewayAreAnsweredAndDroppedAsUnknownFrames) {
  unsigned gw = startGateway();
  testsupport::RawListener listener;
  auto seen = std::make_shared<Seen>();
  GWTransport* tunnel =
      open(GWTransport::ModeForward, target(listener.port()), "/", gw, new EndProtocol(seen));
  testsupport::RawSocket t = listener.accept();
  ASSERT_TRUE(waitFor([&] { return seen->isConnected(); }));
  LogTest::ScopedCapture capture(Log::PNC);
  ASSERT_TRUE(gateway->commandOk(R"({"cmd":"ping","hex":"abcd"})"));
  char expected[96];
  snprintf(expected, sizeof(expected), "GWTransport[%p] drop unknown frame type %u",
           static_cast<void*>(tunnel), 9u);
  ASSERT_TRUE(capture->waitForText(expected));
  // The link goes on.
  ASSERT_TRUE(t.send("after ping"));
  ASSERT_TRUE(waitFor([&] { return seen->received() == "after ping"; }));
}

TEST_F(GWTransportTest, AnUnansweredConnectGetsAPingAfterHalfTheTimeOut) {
  // With 2 seconds here, the ping is expected after about 1 second. The 20 seconds given to
  // waitEvent are only an upper limit, so the test proves that a ping comes, not exactly when.
  settings->gwIoTimeoutSec = 2;
  unsigned gw = startGateway();
  ASSERT_TRUE(gateway->commandOk(R"({"cmd":"silent","on":true})"));
  testsupport::RawListener listener;
  auto seen = std::make_shared<Seen>();
  open(GWTransport::ModeForward, target(listener.port()), "/", gw, new EndProtocol(seen));
  std::string ping = gateway->waitEvent("\"ev\":\"ping\"", std::chrono::seconds(20));
  ASSERT_FALSE(ping.empty());
  EXPECT_EQ("", DPServer::field(ping, "hex"));
  EXPECT_FALSE(seen->isConnected());
}

// One way of reaching the gateway; name becomes the last part of the generated test's name.
struct BulkCase {
  const char* name;
  bool tls;
  bool proxy;
};

class GWTransportBulkTest : public GWTransportTest,
                            public ::testing::WithParamInterface<BulkCase> {};

TEST_P(GWTransportBulkTest, TenMegabytesEachWayArriveIntact) {
  const BulkCase& bc = GetParam();
  // 10 shifted left by 20 bits is 10,485,760 bytes, used for each direction.
  const uint64_t size = 10u << 20;
  // Declared first so that it is destroyed last, after the certificate authority and the proxy
  // that were given paths inside it.
  testsupport::TempDir dir;
  std::unique_ptr<testsupport::TestCA> ca;
  std::unique_ptr<testsupport::ScopedEnv> certFile, certDir;
  unsigned gw;
  if (bc.tls) {
    ca.reset(new testsupport::TestCA(dir.file("ca"), "VX Gateway Test Root"));
    // The certificate must cover "localhost", the server name that open() hands to the TLS layer.
    auto cert = ca->issue("gw", "localhost", {"DNS:localhost", "IP:127.0.0.1"});
    std::string empty = dir.file("empty");
    ::mkdir(empty.c_str(), 0700);
    // OpenSSL takes its default trust locations from these two variables. Pointing the directory
    // at an empty one leaves the test root as the sole source of trust, and both are set before
    // open() creates the TLS transport.
    certFile.reset(new testsupport::ScopedEnv("SSL_CERT_FILE", ca->certFile().c_str()));
    certDir.reset(new testsupport::ScopedEnv("SSL_CERT_DIR", empty.c_str()));
    gw = startGateway(cert.chainFile, cert.keyFile);
  } else {
    gw = startGateway();
  }
  std::unique_ptr<testsupport::TinyProxy> proxy;
  Chain chain;
  chain.tls = bc.tls;
  if (bc.proxy) {
    proxy.reset(new testsupport::TinyProxy(dir.path()));
    proxy->start({{gw}, "", ""});
    chain.proxyPort = proxy->port();
  }
  BulkTarget bulk(size, size);
  auto seen = std::make_shared<Seen>();
  EndProtocol* end = new EndProtocol(seen, std::string(), size);
  open(GWTransport::ModeForward, target(bulk.port()), "/", gw, end, chain);
  ASSERT_EQ(patternDigest(size), bulk.digest());
  // The wait ends at size or more, so surplus bytes don't hang the test but are caught by the
  // exact comparison that follows.
  ASSERT_TRUE(waitFor([&] { return seen->receivedBytes() >= size; }, std::chrono::seconds(60)));
  EXPECT_EQ(size, seen->receivedBytes());
  // The end protocol is a raw pointer, so it is touched only on the loop and only while the link
  // isn't closed. After a close the word "closed" is returned instead, which makes the comparison
  // fail without using the pointer.
  EXPECT_EQ(patternDigest(size), onLoop(loop, [&] {
              return seen->isClosed() ? std::string("closed") : end->receivedDigest();
            }));
}

INSTANTIATE_TEST_SUITE_P(Chains, GWTransportBulkTest,
                         ::testing::Values(BulkCase{"Tls", true, false},
                                           BulkCase{"Proxy", false, true}),
                         [](const ::testing::TestParamInfo<BulkCase>& i) { return i.param.name; });

} // namespace
} // namespace nettest
