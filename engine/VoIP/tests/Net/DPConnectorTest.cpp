/*
 * Checks how DPConnector tries several ways to one host, called channels: direct, through the HTTP
 * proxy, through a gateway, and through the proxy to the gateway. The first channel that gets
 * through hands its stream to the protocol, and the connector then closes itself; if none does,
 * the protocol gets a single error. Connectors live on an event loop, so the fixture creates,
 * connects, inspects and closes them there. What the protocol saw is kept in a Seen record, which
 * the test's thread polls. Local listeners, a gateway and a DP server play the other ends.
 */
#include "DPConnector.h"

#include "DP/NetworkManager.h"
#include "DPConnection.h"
#include "GWTransport.h"
#include "Log/LogCapture.h"
#include "NetFixture.h"
#include "SSL/SSLTransport.h"
#include "SessionTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestCA.h"

#include <boost/shared_ptr.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <sys/stat.h>

using kvx::DPConnection;
using kvx::DPConnector;
using kvx::DPTransportStat;
using testsupport::DPServer;

namespace nettest {
namespace {

using Clock = std::chrono::steady_clock;

// Takes unsigned char because std::tolower is undefined for negative values other than EOF.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The whole line must match, not just a part of it.
bool hasLine(LogTest::ScopedCapture& capture, const std::string& line) {
  for (const auto& t : capture->texts())
    if (t == line) return true;
  return false;
}

// `fmt` must hold exactly one %p and no other conversion. Results over 255 characters are cut and
// would then match no log line.
std::string format(const char* fmt, const void* p) {
  char b[256];
  snprintf(b, sizeof(b), fmt, p);
  return b;
}

// The two properties that tell channels apart. An empty gateway URL means that the channel goes to
// the host itself, so {true, ""} is the proxy without a gateway.
struct ChannelView {
  bool viaProxy;
  std::string gatewayUrl;
  bool operator==(const ChannelView& o) const {
    return viaProxy == o.viaProxy && gatewayUrl == o.gatewayUrl;
  }
};
std::ostream& operator<<(std::ostream& os, const ChannelView& c) {
  return os << (c.viaProxy ? "proxy:" : "direct:") << c.gatewayUrl;
}

class DPConnectorTest : public NetTest {
protected:
  // Closes on the loop whatever a test has left open, and does so before NetTest::TearDown because
  // onLoop needs the loop running. A connector that has won no longer owns its stream, so closing
  // the connector is not enough.
  void TearDown() override {
    onLoop(loop, [this] {
      for (auto& c : connectors)
        c->close();
      connectors.clear();
      // The won streams belong to their protocols' owners: here, the test.
      for (auto& s : allSeen)
        if (ASIO::IOStream* stream = s->read([&] { return s->stream; }))
          stream->llIOStream()->close();
      return 0;
    });
    NetTest::TearDown();
  }

  // Gives each connector a Seen of its own, and `seen` then means the newest one. A test that
  // makes a second connector can no longer reach the first record through `seen`; allSeen keeps it
  // for TearDown.
  boost::shared_ptr<DPConnector> make(unsigned kind, DPTransportStat* stat = nullptr,
                                      DP::Session* session = nullptr) {
    seen = std::make_shared<Seen>();
    allSeen.push_back(seen);
    return onLoop(loop, [&] {
      boost::shared_ptr<DPConnector> c(
          new DPConnector(loop.ioService(), new EndProtocol(seen), stat, session, kind));
      connectors.push_back(c);
      return c;
    });
  }
  // Returns what DPConnector::connect returns: false when no channel could be started. The
  // defaults stand for no separate target, no pinned fingerprint, no TLS name and no IPv6 prefix.
  bool connect(const boost::shared_ptr<DPConnector>& c, const std::string& host, unsigned port,
               const std::string& gatewayUrl, const std::string& target = std::string(),
               unsigned targetPort = 0, const std::string& fingerprint = std::string(),
               const std::string& tlsName = std::string(),
               const std::string& prefix = std::string()) {
    return onLoop(loop, [&] {
      return c->connect(host, port, 30, target, targetPort, fingerprint, tlsName, gatewayUrl,
                        prefix);
    });
  }
  // Copies the list on the loop, because the connector changes it there and empties it once it has
  // finished.
  std::vector<ChannelView> channels(const boost::shared_ptr<DPConnector>& c) {
    return onLoop(loop, [&] {
      std::vector<ChannelView> out;
      for (const auto& ch : c->channels())
        out.push_back({ch->viaProxy, ch->gatewayUrl});
      return out;
    });
  }
  static std::string gwUrl(unsigned port, const char* scheme = "ws") {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/gw/";
  }

  std::shared_ptr<Seen> seen;
  std::vector<std::shared_ptr<Seen>> allSeen;
  std::vector<boost::shared_ptr<DPConnector>> connectors;
};

// Neither listener answers, so no channel ever wins or fails and only the timer starts the next
// one. Each accept() returns when its channel dials in, which makes the moment after it a usable
// start time.
TEST_F(DPConnectorTest, ChannelsStartInOrderOneAndAHalfSecondsApart) {
  FullListener direct;
  testsupport::RawListener proxy, gateway;
  service.setProxyAddress("127.0.0.1:" + std::to_string(proxy.port()));
  auto c = make(DPConnector::PeerLink);
  const std::string url = gwUrl(gateway.port());
  ASSERT_TRUE(connect(c, "127.0.0.1", direct.port(), url));
  // The full order: first the host itself, direct and then by proxy, and after that the gateway,
  // again direct and then by proxy.
  EXPECT_EQ((std::vector<ChannelView>{{false, ""}, {true, ""}, {false, url}, {true, url}}),
            channels(c));

  std::vector<Clock::time_point> at;
  // The direct channel starts inside connect(); its connect is never answered.
  at.push_back(Clock::now());
  testsupport::RawSocket p1 = proxy.accept();
  at.push_back(Clock::now());
  std::string viaProxy = p1.recvUntil("\r\n\r\n", std::chrono::seconds(10), true);
  EXPECT_EQ(0u, viaProxy.find("CONNECT 127.0.0.1:" + std::to_string(direct.port()) + " "))
      << viaProxy;
  // The gateway gets a plain HTTP request whose path is that of the URL with "tcp.gw" appended:
  // "/gw/" becomes "/gw/tcp.gw".
  testsupport::RawSocket g = gateway.accept();
  at.push_back(Clock::now());
  std::string request = g.recvUntil("\r\n\r\n", std::chrono::seconds(10), true);
  EXPECT_EQ(0u, request.find("GET /gw/tcp.gw HTTP/1.1\r\n")) << request;
  testsupport::RawSocket p2 = proxy.accept();
  at.push_back(Clock::now());
  std::string connectLine = p2.recvUntil("\r\n\r\n", std::chrono::seconds(10), true);
  // The proxy's second visitor asks for the gateway's port, while the first asked for the host's.
  EXPECT_EQ(0u, connectLine.find("CONNECT 127.0.0.1:" + std::to_string(gateway.port()) + " "))
      << connectLine;
  ASSERT_TRUE(p1.valid() && g.valid() && p2.valid());
  auto ms = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  // The limit is 1100 ms and not 1500 because the times are taken on the test's thread. A stamp
  // taken late shortens the gap to the next one; the first, for example, is taken only after
  // connect() and channels() have returned.
  for (size_t i = 1; i < at.size(); ++i)
    EXPECT_GE(ms(at[i] - at[i - 1]), 1100) << "channel " << i + 1;
  EXPECT_FALSE(seen->isConnected());
}

TEST_F(DPConnectorTest, AFailedChannelStartsTheNextAtOnce) {
  // Ten minutes between channels, far longer than the test waits, so the timer can't be what
  // starts the second one.
  settings->dpNextChannelMs = 600000;
  testsupport::RawListener gateway;
  auto c = make(DPConnector::PeerLink);
  ASSERT_TRUE(connect(c, "127.0.0.1", closedPort(), gwUrl(gateway.port())));
  // Only the refusal of the direct channel can have started the gateway's.
  testsupport::RawSocket g = gateway.accept();
  ASSERT_TRUE(g.valid());
  EXPECT_FALSE(seen->isClosed());
}

// One row of the switch table. A null switch is not set by the test, and proxySet tells whether
// the service has a proxy address.
struct EnvCase {
  const char* forceGw;
  const char* forceProxy;
  bool proxySet;
  std::vector<ChannelView> expected; // "" gateway url = direct; "G" = the gateway
};

// VX_FORCE_USE_GW drops the channels without a gateway and VX_FORCE_USE_PROXY those without a
// proxy, so both together leave one of the four. Other spellings, such as "yes" or "YES " with a
// trailing space, change nothing.
TEST_F(DPConnectorTest, EnvironmentSwitchesCountOnlyWhenExactlyYes) {
  settings->dpNextChannelMs = 600000;
  FullListener direct;
  testsupport::RawListener proxy, gateway;
  const std::string url = gwUrl(gateway.port());
  const EnvCase cases[] = {
      {nullptr, nullptr, true, {{false, ""}, {true, ""}, {false, "G"}, {true, "G"}}},
      {"YES", nullptr, true, {{false, "G"}, {true, "G"}}},
      {"yes", nullptr, true, {{false, ""}, {true, ""}, {false, "G"}, {true, "G"}}},
      {"YES ", nullptr, true, {{false, ""}, {true, ""}, {false, "G"}, {true, "G"}}},
      {nullptr, "YES", true, {{true, ""}, {true, "G"}}},
      {nullptr, "Yes", true, {{false, ""}, {true, ""}, {false, "G"}, {true, "G"}}},
      {"YES", "YES", true, {{true, "G"}}},
      {nullptr, nullptr, false, {{false, ""}, {false, "G"}}},
  };
  for (const auto& ec : cases) {
    SCOPED_TRACE(std::string(ec.forceGw ? ec.forceGw : "-") + "/" +
                 (ec.forceProxy ? ec.forceProxy : "-") + (ec.proxySet ? " proxy" : ""));
    // Live until the end of the round, so the variables are set while the connector is made and
    // connected, and don't leak into the next case.
    std::unique_ptr<testsupport::ScopedEnv> gw, px;
    if (ec.forceGw) gw.reset(new testsupport::ScopedEnv("VX_FORCE_USE_GW", ec.forceGw));
    if (ec.forceProxy) px.reset(new testsupport::ScopedEnv("VX_FORCE_USE_PROXY", ec.forceProxy));
    service.setProxyAddress(ec.proxySet ? "127.0.0.1:" + std::to_string(proxy.port()) : "");
    auto c = make(DPConnector::PeerLink);
    ASSERT_TRUE(connect(c, "127.0.0.1", direct.port(), url));
    std::vector<ChannelView> expected = ec.expected;
    // The gateway's port is known only at run time, so the table holds "G" and the real URL is put
    // in here.
    for (auto& e : expected)
      if (e.gatewayUrl == "G") e.gatewayUrl = url;
    EXPECT_EQ(expected, channels(c));
    onLoop(loop, [&] {
      c->close();
      return 0;
    });
  }
}

// With no proxy set, the switch rules out the direct channel and the gateway's alike. Nothing is
// left to try, so ports 1 and 2 are never dialled and connect() itself reports the failure.
TEST_F(DPConnectorTest, ForcedProxyWithoutAProxyFailsBeforeConnectReturns) {
  testsupport::ScopedEnv px("VX_FORCE_USE_PROXY", "YES");
  LogTest::ScopedCapture capture(Log::FLT | Log::WRN);
  auto c = make(DPConnector::PeerLink);
  std::vector<std::string> errorsAtReturn;
  bool started = onLoop(loop, [&] {
    bool r = c->connect("127.0.0.1", 1, 30, "", 0, "", "", "ws://127.0.0.1:2/", "");
    // Read inside the same loop task as connect(), so an error delivered by a later task would be
    // missed and fail the test.
    errorsAtReturn = seen->errorTexts();
    return r;
  });
  EXPECT_FALSE(started);
  EXPECT_EQ(std::vector<std::string>{"All transports failed to connect"}, errorsAtReturn);
  EXPECT_TRUE(seen->isClosed());
  EXPECT_TRUE(hasLine(capture, format("DP Connector[%p] failed to connect", c.get())));
  EXPECT_TRUE(hasLine(
      capture,
      format(
          "DPConnector[%p] - ignore connection without HTTP proxy (VX_FORCE_USE_PROXY set to YES)",
          c.get())));
}

// Colons at the front are ignored, so "::proxy:3128" gives host "proxy" and port 3128. An empty
// host, a missing port, a port with other characters and one above 65535 are refused. A refused
// address costs only the proxy channels: connect() still succeeds with the direct one.
TEST_F(DPConnectorTest, MalformedProxyAddressesDropTheProxyChannels) {
  settings->dpNextChannelMs = 600000;
  FullListener direct;
  struct Case {
    const char* address;
    bool valid;
    const char* host;
  };
  const Case cases[] = {{"proxy:3128", true, "proxy"}, {"::proxy:3128", true, "proxy"},
                        {":3128", false, ""},          {"proxy", false, ""},
                        {"proxy:", false, ""},         {"proxy:31x8", false, ""},
                        {"proxy:99999", false, ""}};
  for (const auto& pc : cases) {
    SCOPED_TRACE(pc.address);
    service.setProxyAddress(pc.address);
    LogTest::ScopedCapture capture(Log::PNC);
    auto c = make(DPConnector::PeerLink);
    ASSERT_TRUE(connect(c, "127.0.0.1", direct.port(), ""));
    std::vector<ChannelView> views = channels(c);
    size_t proxies =
        std::count_if(views.begin(), views.end(), [](const ChannelView& v) { return v.viaProxy; });
    if (pc.valid) {
      EXPECT_EQ(2u, proxies);
      // The last channel in the list is a proxied one whenever a proxy is in use, so its fields
      // show how the address was split.
      std::string host = onLoop(loop, [&] { return c->channels().back()->proxyHost; });
      unsigned port = onLoop(loop, [&] { return c->channels().back()->proxyPort; });
      EXPECT_EQ(pc.host, host);
      EXPECT_EQ(3128u, port);
    } else {
      EXPECT_EQ(0u, proxies);
      EXPECT_TRUE(hasLine(capture, std::string("Incorrect proxy address format '") + pc.address +
                                       "'. Ignore proxy channels"));
    }
    onLoop(loop, [&] {
      c->close();
      return 0;
    });
  }
}

// A bad gateway URL costs only the gateway's channel; the direct one still starts. Just the
// beginning of the log line is compared, because it ends with a reason that the test leaves open.
TEST_F(DPConnectorTest, AGatewayUrlThatDoesNotParseIsSkipped) {
  settings->dpNextChannelMs = 600000;
  FullListener direct;
  LogTest::ScopedCapture capture(Log::PNC);
  auto c = make(DPConnector::PeerLink);
  ASSERT_TRUE(connect(c, "127.0.0.1", direct.port(), "not a url"));
  EXPECT_EQ((std::vector<ChannelView>{{false, ""}}), channels(c));
  bool found = false;
  for (const auto& t : capture->texts())
    found = found ||
            t.find("Failed to add DPConnector channel with incorrect GW URL 'not a url'. ") == 0;
  EXPECT_TRUE(found);
}

// Two things can rule out the direct channel, each with its own log line: the service's
// configuration, and for a given kind of link a negative balance in the statistics. The gateway's
// channel stays in both cases.
TEST_F(DPConnectorTest, DirectChannelsFollowConfigurationAndStatistics) {
  settings->dpNextChannelMs = 600000;
  FullListener direct;
  testsupport::RawListener gateway;
  const std::string url = gwUrl(gateway.port());
  {
    LogTest::ScopedCapture capture(Log::INF);
    service.direct = false;
    auto c = make(DPConnector::PeerLink);
    ASSERT_TRUE(connect(c, "127.0.0.1", direct.port(), url));
    EXPECT_EQ((std::vector<ChannelView>{{false, url}}), channels(c));
    EXPECT_TRUE(
        hasLine(capture, format("DPConnector[%p] - ignore direct connections (disabled by config)",
                                c.get())));
    service.direct = true;
  }
  RefObj::Ptr<DPTransportStat> stat(new DPTransportStat(), RefCounting::Adopt);
  onLoop(loop, [&] {
    // Two quick direct failures of server links: -1 / -1.
    boost::asio::io_context io;
    // These connections are never opened. They only give the statistics something to count, from
    // 1/1 down to -1/-1.
    for (int i = 0; i < 2; ++i) {
      boost::shared_ptr<DPConnection> conn(
          new DPConnection(nullptr, false, io, new EndProtocol(std::make_shared<Seen>())));
      conn->startMonitoring(stat.get(), 1);
      stat->onConnectionFailed(conn.get());
    }
    return 0;
  });
  LogTest::ScopedCapture capture(Log::WRN);
  auto server = make(DPConnector::ServerLink, stat.get());
  ASSERT_TRUE(connect(server, "127.0.0.1", direct.port(), url));
  EXPECT_EQ((std::vector<ChannelView>{{false, url}}), channels(server));
  EXPECT_TRUE(hasLine(
      capture, format("DPConnector[%p] - ignore direct connections (by DP transport statistic)",
                      server.get())));
  onLoop(loop, [&] {
    // Adds 1 to the server balance and 2 to the peer balance. At 0 a server link may go direct
    // again, so the next connector has two channels.
    stat->incDirectBalance(); // 0 / 1
    return 0;
  });
  auto again = make(DPConnector::ServerLink, stat.get());
  ASSERT_TRUE(connect(again, "127.0.0.1", direct.port(), url));
  EXPECT_EQ(2u, channels(again).size());
  // The connectors were given a raw pointer to these statistics, so they are closed before the
  // last reference of the test goes.
  onLoop(loop, [&] {
    for (auto& c : connectors)
      c->close();
    stat.reset();
    return 0;
  });
}

// Direct, proxy, gateway and gateway by proxy are all refused, since no port involved has a
// listener. Four failures must still reach the protocol as one error and the log as one line.
TEST_F(DPConnectorTest, EveryChannelFailingGivesOneError) {
  testsupport::RawListener dummy;
  service.setProxyAddress("127.0.0.1:" + std::to_string(closedPort()));
  LogTest::ScopedCapture capture(Log::FLT);
  auto c = make(DPConnector::PeerLink);
  ASSERT_TRUE(connect(c, "127.0.0.1", closedPort(), gwUrl(closedPort())));
  ASSERT_TRUE(waitFor([&] { return seen->isClosed(); }));
  EXPECT_EQ(std::vector<std::string>{"All transports failed to connect"}, seen->errorTexts());
  EXPECT_FALSE(seen->isConnected());
  size_t failed = 0;
  for (const auto& t : capture->texts())
    failed += t == format("DP Connector[%p] failed to connect", c.get());
  EXPECT_EQ(1u, failed);
  EXPECT_TRUE(onLoop(loop, [&] { return c->channels().empty(); }));
}

// The connector offers the stream interface but carries no data itself. Setters and data calls
// throw with their own name in the text, while plain queries answer as an idle stream would: no
// timeout, an empty queue.
TEST_F(DPConnectorTest, UnsupportedStreamOperationsThrow) {
  auto c = make(DPConnector::Probe);
  onLoop(loop, [&] {
    // Turns a call into its exception text, so a call that doesn't throw shows up as "no
    // exception" in the comparison.
    auto text = [](const std::function<void()>& f) {
      try {
        f();
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
      return std::string("no exception");
    };
    EXPECT_EQ("DPConnector::setIOTimeOut() - not supported", text([&] { c->setIOTimeOut(1, 1); }));
    EXPECT_EQ("DPConnector::setNoDelay() - not supported", text([&] { c->setNoDelay(true); }));
    EXPECT_EQ("DPConnector::setSysSNDBuf() - not supported", text([&] { c->setSysSNDBuf(1); }));
    EXPECT_EQ("DPConnector::getSysSNDBuf() - not supported", text([&] { c->getSysSNDBuf(); }));
    EXPECT_EQ("DPConnector::setSysRCVBuf() - not supported", text([&] { c->setSysRCVBuf(1); }));
    EXPECT_EQ("DPConnector::getSysRCVBuf() - not supported", text([&] { c->getSysRCVBuf(); }));
    EXPECT_EQ("DPConnector::requestData() - not supported",
              text([&] { c->requestData(nullptr, 0); }));
    EXPECT_EQ("DPConnector::sendBuffer() - not supported",
              text([&] { c->sendBuffer(new Utils::Buffer(4)); }));
    EXPECT_EQ(0u, c->getIOTimeOutSec());
    EXPECT_TRUE(c->isSendQueueEmpty());
    EXPECT_EQ(0u, c->buffersInSendQueue());
    EXPECT_EQ(0u, c->bytesInSendQueue());
    EXPECT_EQ("DPConnector", c->localName());
    EXPECT_EQ("DPConnector", c->remoteName());
    EXPECT_STREQ("CONNECT", c->op2name(4));
    EXPECT_STREQ("READ", c->op2name(1));
    return 0;
  });
}

TEST_F(DPConnectorTest, IPv4HostsMapUnderThePrefix) {
  EXPECT_EQ("64:ff9b::a00:001", DPConnector::mapIPv4("64:ff9b::", "10.0.0.1"));
  EXPECT_EQ("64:ff9b::c0a8:101", DPConnector::mapIPv4("64:ff9b::", "192.168.1.1"));
  EXPECT_EQ("::ffff:7f00:001", DPConnector::mapIPv4("::ffff:", "127.0.0.1"));
  EXPECT_EQ("64:ff9b::ffff:ffff", DPConnector::mapIPv4("64:ff9b::", "255.255.255.255"));
}

// Addresses under "::ffff:" are IPv4-mapped: the system carries an IPv6 socket's connection to
// them over IPv4, so a listener that knows only IPv4 can accept it. The bytes sent at the end show
// that the stream really works.
TEST_F(DPConnectorTest, ADirectChannelUnderTheMappedPrefixReachesAnIPv4Listener) {
  testsupport::RawListener direct;
  LogTest::ScopedCapture capture(Log::INF);
  auto c = make(DPConnector::Probe);
  ASSERT_TRUE(connect(c, "127.0.0.1", direct.port(), "", "", 0, "", "", "::ffff:"));
  testsupport::RawSocket s = direct.accept();
  ASSERT_TRUE(s.valid());
  ASSERT_TRUE(waitFor([&] { return seen->isConnected(); }));
  EXPECT_TRUE(hasLine(
      capture,
      "Map IPv4 address [127.0.0.1] to IPv6 address [::ffff:7f00:001] for TCP(DP) endpoint"));
  ASSERT_TRUE(s.send("via v6"));
  ASSERT_TRUE(waitFor([&] { return seen->received() == "via v6"; }));
}

// With direct connections off and no proxy, the gateway's channel is the only one. The gateway
// dials the target itself, so the accepted socket is the far end of the tunnel.
TEST_F(DPConnectorTest, AGatewayChannelWinsAndIsMonitored) {
  if (!gatewayMissing().empty()) GTEST_SKIP() << gatewayMissing();
  service.direct = false;
  unsigned gw = startGateway();
  testsupport::RawListener target;
  RefObj::Ptr<DPTransportStat> stat(new DPTransportStat(), RefCounting::Adopt);
  LogTest::ScopedCapture capture(Log::INF);
  auto c = make(DPConnector::PeerLink, stat.get());
  ASSERT_TRUE(connect(c, "127.0.0.1", target.port(), gwUrl(gw)));
  testsupport::RawSocket t = target.accept();
  ASSERT_TRUE(waitFor([&] { return seen->isConnected(); }));
  EXPECT_EQ("CONNECT 127.0.0.1:" + std::to_string(target.port()),
            DPServer::field(gateway->waitEvent("\"ev\":\"text\""), "text"));
  EXPECT_TRUE(hasLine(capture, format("DP Connector[%p] established via [", c.get()) + gwUrl(gw) +
                                   "] (HTTP proxy: NO)"));
  // After the win the connector is closed and has no channels left. The protocol holds the
  // tunnel's stream, and the connection below it sits in the peer slot, marked as a gateway
  // connection, so that its later fate moves the balances.
  bool viaTunnel = onLoop(loop, [&] {
    ASIO::IOStream* s = seen->read([&] { return seen->stream; });
    return dynamic_cast<kvx::GWTransport*>(s) != nullptr && c->isClosed() &&
           c->channels().empty() && stat->peerConnection() != nullptr &&
           stat->peerConnection()->viaGateway();
  });
  EXPECT_TRUE(viaTunnel);
  ASSERT_TRUE(t.send("through the tunnel"));
  ASSERT_TRUE(waitFor([&] { return seen->received() == "through the tunnel"; }));
  onLoop(loop, [&] {
    stat.reset();
    return 0;
  });
}

// Adds a DP server that switches to TLS, with a certificate from a root made for the test. The
// certificate names both localhost and 127.0.0.1.
class DPConnectorTlsTest : public DPConnectorTest {
protected:
  void SetUp() override {
    DPConnectorTest::SetUp();
    // Skipping in SetUp keeps the test's body from running, so the tests of this suite needn't ask
    // for the gateway again.
    if (!gatewayMissing().empty()) GTEST_SKIP() << gatewayMissing();
    ca.reset(new testsupport::TestCA(dir.file("ca"), "VX DP Test Root"));
    cert = ca->issue("dp", "localhost", {"DNS:localhost", "IP:127.0.0.1"});
    // OpenSSL looks in a directory as well as in a file for trusted roots. Pointing the directory
    // at an empty one leaves the test's root as the only trusted one.
    std::string empty = dir.file("empty");
    ::mkdir(empty.c_str(), 0700);
    certFile.reset(new testsupport::ScopedEnv("SSL_CERT_FILE", ca->certFile().c_str()));
    certDir.reset(new testsupport::ScopedEnv("SSL_CERT_DIR", empty.c_str()));
    dp.start({"--starttls", cert.chainFile, cert.keyFile});
  }

  // Declared before the members whose files lie in it, so the directory goes after them.
  testsupport::TempDir dir;
  std::unique_ptr<testsupport::TestCA> ca;
  testsupport::TestCA::Cert cert;
  std::unique_ptr<testsupport::ScopedEnv> certFile, certDir;
  DPServer dp;
};

// The pin is lowered on purpose to show that the comparison ignores the case of the hex digits.
TEST_F(DPConnectorTlsTest, ALowerCasePinnedFingerprintMatches) {
  std::string pin = lower(testsupport::TestCA::sha1Fingerprint(cert.certFile));
  auto c = make(DPConnector::PeerLink);
  ASSERT_TRUE(connect(c, "127.0.0.1", dp.port(), "", "", 0, pin, ""));
  ASSERT_TRUE(waitFor([&] { return seen->received().size() >= 8; }));
  // READY, over TLS.
  EXPECT_EQ(std::string("\x08\x00\x00\x00\x09\x00\x00\x00", 8), seen->received().substr(0, 8));
  EXPECT_FALSE(dp.waitEvent("\"ev\":\"starttls\"").empty());
  EXPECT_FALSE(dp.waitEvent("\"ev\":\"tls\"").empty());
  EXPECT_TRUE(onLoop(loop, [&] {
    return dynamic_cast<SSLTransport*>(seen->read([&] { return seen->stream; })) != nullptr;
  }));
}

// The TCP connection to the DP server succeeds, but the certificate doesn't match the pin, so the
// channel must not win. The stream that reaches the protocol has to be the gateway's.
TEST_F(DPConnectorTlsTest, AWrongPinFailsTheChannelAndTheNextOneWins) {
  unsigned gw = startGateway();
  LogTest::ScopedCapture capture(Log::FLT | Log::PNC | Log::INF);
  // Forty hex digits are the length of a SHA-1 fingerprint, so the pin is well formed and fails
  // only by its value.
  std::string pin(40, 'a');
  auto c = make(DPConnector::PeerLink);
  ASSERT_TRUE(connect(c, "127.0.0.1", dp.port(), gwUrl(gw), "", 0, pin, ""));
  ASSERT_TRUE(waitFor([&] { return seen->isConnected(); }));
  EXPECT_TRUE(onLoop(loop, [&] {
    return dynamic_cast<kvx::GWTransport*>(seen->read([&] { return seen->stream; })) != nullptr;
  }));
  std::string received = lower(testsupport::TestCA::sha1Fingerprint(cert.certFile));
  bool bad = false;
  // Both sides are lowered, which leaves open in which case the fingerprints are logged.
  for (const auto& t : capture->texts())
    bad = bad || lower(t).find(lower("Bad SSL certificate fingerprint [" + pin + "] != [" +
                                     received + "]")) != std::string::npos;
  EXPECT_TRUE(bad);
}

// Without a pin, the certificate must lead to a trusted root. The same server and name pass with
// the test's root and fail once another root takes its place, and with no further channel that
// failure ends the connector.
TEST_F(DPConnectorTlsTest, ANameAloneIsCheckedAgainstTheTrustStore) {
  {
    auto c = make(DPConnector::PeerLink);
    ASSERT_TRUE(connect(c, "127.0.0.1", dp.port(), "", "", 0, "", "localhost"));
    ASSERT_TRUE(waitFor([&] { return seen->received().size() >= 8; }));
  }
  testsupport::TestCA other(dir.file("other"), "VX Other Root");
  // Replaces the fixture's value until the end of the test. The connector made after it finds only
  // the other root, which didn't sign the server's certificate.
  testsupport::ScopedEnv untrusted("SSL_CERT_FILE", other.certFile().c_str());
  auto c = make(DPConnector::PeerLink);
  ASSERT_TRUE(connect(c, "127.0.0.1", dp.port(), "", "", 0, "", "localhost"));
  ASSERT_TRUE(waitFor([&] { return seen->isClosed(); }));
  EXPECT_FALSE(seen->isConnected());
  EXPECT_EQ(std::vector<std::string>{"All transports failed to connect"}, seen->errorTexts());
}

// The session's server link through a connector.
class ConnectorNetworkManager : public DP::NetworkManager {
public:
  uint32_t getLocalIp(ASIO::IOStream*) override { return 0x7F000001u; }
  boost::shared_ptr<ASIO::IOStream> createConnection(const std::string& host, unsigned port,
                                                     const std::string&, const std::string&,
                                                     unsigned timeoutSec, unsigned kind,
                                                     boost::asio::io_context& loop,
                                                     Protocols::IProtocol* protocol) override {
    boost::shared_ptr<DPConnector> c(new DPConnector(loop, protocol, stat, session, kind));
    c->connect(host, port, timeoutSec, "10.1.2.3", 443, "", "", "", "");
    connectors.push_back(c);
    return c;
  }
  // Plain pointers that this class doesn't own. They are handed to each new connector, so the test
  // sets them before the session connects.
  DPTransportStat* stat = nullptr;
  DP::Session* session = nullptr;
  std::vector<boost::shared_ptr<DPConnector>> connectors;
};

TEST_F(DPConnectorTest, AServerLinkSendsItsTargetAndTheSessionGoesOnOverTheNewStream) {
  if (!gatewayMissing().empty()) GTEST_SKIP() << gatewayMissing();
  DPServer dp;
  dp.start();
  SessionTest::Client client;
  ConnectorNetworkManager manager;
  RefObj::Ptr<DPTransportStat> stat(new DPTransportStat(), RefCounting::Adopt);
  manager.stat = stat.get();
  manager.session = client.session();
  client.session()->setNetworkManager(&manager);
  std::string hello = client.connect(dp, "viaConnector");
  ASSERT_FALSE(hello.empty());
  std::string connectPacket = dp.waitEvent("\"type\":2562");
  EXPECT_EQ("0e000000020a00000302010abb01", DPServer::field(connectPacket, "hex"));
  EXPECT_EQ("10.1.2.3", DPServer::field(dp.waitEvent("\"ev\":\"connect\""), "ip"));
  EXPECT_EQ(101u, client.did());
  // The session's link is the connection now, not the connector.
  unsigned cnf = client.join(dp, "conference");
  EXPECT_NE(0u, cnf);
  // Exactly one connector was made, it has closed itself, and the connection that won is monitored
  // in the server slot.
  EXPECT_TRUE(onLoop(client.loop(), [&] {
    return stat->serverConnection() != nullptr && manager.connectors.size() == 1 &&
           manager.connectors[0]->isClosed();
  }));
  // The session has a plain pointer to the manager, so it goes first. The connectors and the
  // statistics follow on the client's loop, where they were used.
  client.destroy();
  onLoop(client.loop(), [&] {
    manager.connectors.clear();
    stat.reset();
    return 0;
  });
}

} // namespace
} // namespace nettest
