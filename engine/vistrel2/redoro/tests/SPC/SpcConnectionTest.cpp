// The client against the scripted SPP server over real sockets: states,
// hello fields, device and register once per session, look-ups after the
// welcome, loss and resume, 404, silence, TLS, the proxy, and destruction
// with events in flight.

#include "SpcTestClient.h"

#include "ASIO/BaseHTTPLoader.h"
#include "support/LoopWait.h"
#include "support/TempDir.h"
#include "support/TestCA.h"
#include "support/TinyProxy.h"

#include <cstdlib>
#include <thread>

namespace {

using namespace spctest;

using SpcConnection = SpcServerTest;

TEST_F(SpcConnection, StatesHelloDeviceRegister) {
  startServer();
  connect(info());
  ASSERT_TRUE(waitState(SPC::AClient::Ready)) << server->log();
  EXPECT_EQ((std::vector<unsigned>{2, 3, 4}), states());
  const std::string hello = server->waitEvent("\"tag\":\"hello\"");
  EXPECT_NE(hello.find("\"version\":\"65538\""), std::string::npos);
  EXPECT_NE(hello.find("\"ua\":\"RedORO 0.14.0 on LINUX\""), std::string::npos);
  EXPECT_NE(hello.find("\"myName\":\"Ann\""), std::string::npos);
  EXPECT_NE(hello.find("\"subscriptionToken\":\"tok1\""), std::string::npos);
  EXPECT_NE(hello.find("\"app\":\"desk-app\""), std::string::npos);
  EXPECT_FALSE(server->waitEvent("\"tag\":\"register\"").empty());
  EXPECT_EQ(1u, count({"\"tag\":\"register\"", "\"phone\":\"15551234567\""}));
  EXPECT_EQ(1u, count({"\"tag\":\"device\"", "\"appUID\":\"uid-1\"", "\"voipToken\":\"voip-t\""}));
  ASSERT_TRUE(waitEvent("number-ready 15551234567"));
  onUI([this] { return client->sid(); });
  EXPECT_EQ("1", onUI([this] { return client->sid(); }));
  EXPECT_EQ("15550009999", onUI([this] { return client->confDID(); }));
}

TEST_F(SpcConnection, LookupsWaitForTheWelcomeAndAnswersArePosted) {
  startServer({"--no-register"});
  makeClient();
  SPC::ConnectInfo i = info();
  i.phone.clear();
  onUI([&] {
    SPC::LookupRequest r;
    r.id = "42";
    r.number = "15550001111";
    r.mode = SPC::LM_CALL.str();
    client->requestNumberLookup(r);
    client->connect(i, true);
    return 0;
  });
  const std::string lk = server->waitEvent("\"tag\":\"number-lookup\"");
  ASSERT_FALSE(lk.empty()) << server->log();
  EXPECT_NE(lk.find("\"id\":\"user:id:42\""), std::string::npos);
  EXPECT_NE(lk.find("\"status\":\"call\""), std::string::npos);
  // The welcome came first: the lookup travels after it, once.
  EXPECT_EQ(1u, count({"\"tag\":\"number-lookup\""}));
  ASSERT_TRUE(server->commandOk(
      R"({"cmd":"send","xml":"<number-lookup id=\"user:id:42\" request=\"15550001111\" response=\"+1 555-000-1111\"/><number-lookup id=\"nobody\" request=\"1\"/>"})"));
  ASSERT_TRUE(waitEvent("lookup 42 15550001111 +1 555-000-1111"));
  // No phone: ready at the first welcome, no register.
  EXPECT_EQ(SPC::AClient::Ready, state());
  EXPECT_EQ(0u, count({"\"tag\":\"register\""}));
}

TEST_F(SpcConnection, DropResumesTheSessionWithoutRepeatingIt) {
  startServer({"--io-timeout", "30", "--wait", "20"});
  connect(info());
  ASSERT_TRUE(waitState(SPC::AClient::Ready));
  ASSERT_TRUE(server->commandOk(R"({"cmd":"drop"})"));
  ASSERT_TRUE(waitFor([&] { return state() == SPC::AClient::Reconnecting; }));
  // Commands written while the link is down travel after the resume.
  onUI([this] {
    client->history()->markOldCall(7);
    client->history()->deleteCall(8);
    return 0;
  });
  ASSERT_FALSE(server->waitEvent("\"ev\":\"resumed\"").empty()) << server->log();
  const std::string up = server->waitEvent("\"sid\":\"1\"", 10s, 0);
  EXPECT_FALSE(up.empty());
  ASSERT_TRUE(waitState(SPC::AClient::Ready));
  ASSERT_FALSE(server->waitEvent("\"tag\":\"chi-delete\"").empty());
  EXPECT_EQ(1u, count({"\"tag\":\"chi-mark-old\"", "\"callId\":\"7\""}));
  EXPECT_EQ(1u, count({"\"tag\":\"chi-delete\"", "\"callId\":\"8\""}));
  EXPECT_EQ(1u, count({"\"tag\":\"hello\""}));
  EXPECT_EQ(1u, count({"\"tag\":\"register\""}));
  EXPECT_EQ(1u, count({"\"tag\":\"device\""}));
  const auto s = states();
  ASSERT_GE(s.size(), 7u);
  EXPECT_EQ((std::vector<unsigned>{2, 3, 4, 1, 2, 3, 4}),
            std::vector<unsigned>(s.begin(), s.begin() + 7));
  // The resume URL carries the key percent-encoded (it holds '+' and '/').
  const std::string upg = server->findEvents({"\"ev\":\"upgrade\"", "sid=1"}).at(0);
  EXPECT_NE(upg.find("%2B%2F"), std::string::npos) << upg;
}

TEST_F(SpcConnection, ResumeAnsweredWith404EndsTheAttempts) {
  startServer();
  connect(info(), false);
  ASSERT_TRUE(waitState(SPC::AClient::Ready));
  ASSERT_TRUE(server->commandOk(R"({"cmd":"forget"})"));
  ASSERT_TRUE(server->commandOk(R"({"cmd":"drop"})"));
  ASSERT_TRUE(waitEvent("error 4 404 Session not found"));
  ASSERT_TRUE(waitState(SPC::AClient::Disconnected));
  EXPECT_FALSE(server->waitEvent("\"ev\":\"notfound\"").empty());
  // No further attempt is armed.
  SPC::NetClient* nc = onUI([this] { return client->netClient(); });
  ASSERT_NE(nullptr, nc);
  EXPECT_TRUE(onIO([nc] {
    const SPC::Connector& c = nc->connector;
    return !c.reconnectTimer->isActive() && !c.lostTimer->isActive() && !c.connection &&
           !nc->connectWanted;
  }));
  EXPECT_EQ(1u, count({"\"ev\":\"notfound\""}));
}

TEST_F(SpcConnection, SilenceAcksAtEachIdleStepThenFails) {
  startServer({"--io-timeout", "3", "--wait", "60"});
  connect(info(), false);
  ASSERT_TRUE(waitState(SPC::AClient::Ready));
  const size_t mark = server->eventCount();
  ASSERT_TRUE(server->commandOk(R"({"cmd":"mute","on":true})"));
  ASSERT_TRUE(waitEvent("error 3 110", 15s)) << server->log();
  // Three steps of one second: two acknowledgements before the failure. The
  // server reports them on its own time, maybe after the client has failed.
  EXPECT_TRUE(server->waitForEvents({"\"ev\":\"ack\""}, 2, mark))
      << server->findEvents({"\"ev\":\"ack\""}, mark).size() << " acknowledgements";
}

TEST_F(SpcConnection, UrlWithoutHostFailsClosed) {
  startServer();
  SPC::ConnectInfo i = info();
  i.url = "wss:///spp";
  connect(i, false);
  ASSERT_TRUE(waitEvent("error 1 1"));
  EXPECT_TRUE(waitState(SPC::AClient::Disconnected));
  EXPECT_EQ(0u, count({"\"ev\":\"upgrade\""}));
}

TEST_F(SpcConnection, TlsWithTheTestCA) {
  testsupport::TempDir dir;
  testsupport::TestCA ca(dir.file("ca"), "SPC Test Root");
  const auto cert = ca.issue("srv", "localhost", {"DNS:localhost"});
  setenv("SSL_CERT_FILE", ca.certFile().c_str(), 1);
  // A welcome that points at a URL in clear is not followed.
  startServer({"--tls", cert.chainFile, cert.keyFile, "--my-url", "ws://localhost:1/x"});
  connect(info("wss", "localhost"));
  ASSERT_TRUE(waitState(SPC::AClient::Ready)) << server->log();
  // The server's report may come after the client is ready.
  ASSERT_FALSE(server->waitEvent("\"tag\":\"hello\"").empty());
  EXPECT_EQ(1u, count({"\"tag\":\"hello\""}));
  // The welcome may not move the client off TLS.
  ASSERT_TRUE(server->commandOk(R"({"cmd":"send","xml":"<refer url=\"ws://localhost:1/x\"/>"})"));
  ASSERT_TRUE(server->commandOk(R"({"cmd":"drop"})"));
  ASSERT_TRUE(waitCount({"\"ev\":\"resumed\""}, 1)) << server->log();
}

TEST_F(SpcConnection, TlsHostMismatchSendsNothingInClear) {
  testsupport::TempDir dir;
  testsupport::TestCA ca(dir.file("ca"), "SPC Test Root");
  const auto cert = ca.issue("srv", "other.invalid", {"DNS:other.invalid"});
  setenv("SSL_CERT_FILE", ca.certFile().c_str(), 1);
  startServer({"--tls", cert.chainFile, cert.keyFile});
  connect(info("wss", "localhost"), false);
  ASSERT_TRUE(waitEvent("error 3")) << server->log();
  EXPECT_TRUE(waitState(SPC::AClient::Disconnected));
  EXPECT_EQ(0u, count({"\"ev\":\"upgrade\""}));
}

TEST_F(SpcConnection, ThroughTheProxy) {
  startServer();
  testsupport::TempDir dir;
  testsupport::TinyProxy proxy(dir.path());
  testsupport::TinyProxy::Options o;
  o.connectPorts = {server->port()};
  proxy.start(o);
  ASIO::BaseHTTPLoader::ProxyInfo p;
  p.host = "127.0.0.1";
  p.port = proxy.port();
  ASIO::BaseHTTPLoader::SetDefaultProxy(p);
  connect(info());
  const bool ready = waitState(SPC::AClient::Ready);
  ASIO::BaseHTTPLoader::SetDefaultProxy(ASIO::BaseHTTPLoader::ProxyInfo());
  ASSERT_TRUE(ready) << proxy.log();
  EXPECT_NE(proxy.log().find("CONNECT"), std::string::npos);
}

// Destroy right after a disconnect while the server is still sending: the
// events in flight are dropped, nothing reaches the deleted client.
TEST_F(SpcConnection, DestroyWithEventsInFlight) {
  startServer();
  connect(info());
  ASSERT_TRUE(waitState(SPC::AClient::Ready));
  std::string many;
  for (int i = 0; i < 200; ++i)
    many += "<chat remote=\\\"1555000" + std::to_string(1000 + i) + "\\\" lastTime=\\\"5\\\"/>";
  ASSERT_TRUE(server->commandOk("{\"cmd\":\"send\",\"xml\":\"" + many + "\"}"));
  onUI([this] {
    client->disconnect();
    client->destroy();
    delete client;
    client = nullptr;
    return 0;
  });
  // The loops go on; posted calls find no client (both loops go round
  // twice: what the I/O loop read posts to the UI loop).
  for (int i = 0; i < 2; ++i) {
    testsupport::loopTurns(io);
    testsupport::loopTurns(ui);
  }
  EXPECT_EQ(nullptr, client);
}

} // namespace

namespace {

using namespace spctest;
using SpcHostile = SpcServerTest;

// Hostile frames: malformed and unknown elements are skipped; a message over
// the 32 KiB buffer or cut inside an element fails the connection, which the
// session then resumes. Nothing crashes or hangs, and the client goes on.
TEST_F(SpcHostile, FramesThatBreakTheRulesDoNotStopTheClient) {
  startServer({"--io-timeout", "30", "--wait", "30"});
  connect(info());
  ASSERT_TRUE(waitState(SPC::AClient::Ready)) << server->log();
  send("<call status=\"ringing\"/><unknown a=\"1\"><x/></unknown><chat remote=\"1\" "
       "lastTime=\"x\"/><call id=\"5\" dir=\"in\" status=\"ringing\" remote=\"2\"><child/></call>");
  ASSERT_TRUE(waitEvent("new-call 5"));
  const size_t resumed = count({"\"ev\":\"resumed\""});
  ASSERT_TRUE(server->commandOk(R"({"cmd":"big","size":40000})"));
  ASSERT_TRUE(server->waitForEvents({"\"ev\":\"resumed\""}, resumed + 1, 0, 20s)) << server->log();
  ASSERT_TRUE(waitState(SPC::AClient::Ready));
  ASSERT_TRUE(server->commandOk(R"({"cmd":"cut","xml":"<chat remote=\"1\" lastT"})"));
  ASSERT_TRUE(server->waitForEvents({"\"ev\":\"resumed\""}, resumed + 2, 0, 20s)) << server->log();
  ASSERT_TRUE(waitState(SPC::AClient::Ready));
  send("<call id=\"6\" dir=\"in\" status=\"ringing\" remote=\"3\"/>");
  ASSERT_TRUE(waitEvent("new-call 6"));
}

} // namespace

namespace {

using namespace spctest;
using SpcRefer = SpcServerTest;

// A refer in state 4 without calls moves the client to a second server; the
// URL stays for later reconnections.
TEST_F(SpcRefer, MovesToASecondServer) {
  startServer();
  DPServer second(sppServerScript());
  second.start({"--io-timeout", "30", "--wait", "60"});
  connect(info());
  ASSERT_TRUE(waitState(SPC::AClient::Ready));
  const std::string url = "ws://127.0.0.1:" + std::to_string(second.port()) + "/spp2";
  send("<refer url=\"" + url + "\"/>");
  ASSERT_FALSE(second.waitEvent("\"tag\":\"register\"").empty()) << second.log();
  ASSERT_TRUE(waitFor([&] { return state() == SPC::AClient::Ready; }));
  EXPECT_EQ(url, onUI([this] { return client->connectInfo().url; }));
  EXPECT_FALSE(server->waitEvent("\"tag\":\"bye\"").empty());
  const auto s = states();
  // Ready, then 1 (the refer's new connection) up to Ready again.
  ASSERT_GE(s.size(), 7u);
  EXPECT_EQ((std::vector<unsigned>{4, 1, 2, 3, 4}),
            std::vector<unsigned>(s.begin() + 2, s.begin() + 7));
  second.stop();
}

} // namespace
