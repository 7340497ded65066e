// The chat transport and the login against the scripted chat server over
// real sockets: plain TCP, StartTLS, URL connections (ws, wss, through
// tinyproxy), certificate refusals, the connection states with the error of
// each, idle pings and the session timeout, Bye, answers with unknown
// cookies, and the upgrade answer's edge cases.

#include "UccTestSupport.h"

#include "ASIO/BaseHTTPLoader.h"
#include "ASIO/IOStream.h"
#include "Log/LogCapture.h"
#include "UCP/PKT/Packets.h"
#include "support/TempDir.h"
#include "support/TestCA.h"
#include "support/TinyProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace {

using namespace ucctest;
using testsupport::DPServer;

// Certificates for the TLS cases, made once; the trust store holds the root.
struct Pki {
  // The function-local static builds the certificates on the first call and keeps them, with their
  // files, until the process ends, so servers started by later tests can still read them.
  static Pki& get() {
    static Pki p;
    return p;
  }
  testsupport::TempDir dir;
  std::unique_ptr<testsupport::TestCA> root;
  testsupport::TestCA::Cert good, wrongName, expired, selfSigned;

private:
  Pki() {
    root.reset(new testsupport::TestCA(dir.file("root"), "Chat Test Root"));
    good = root->issue("good", "localhost", {"DNS:localhost", "IP:127.0.0.1"});
    wrongName = root->issue("wrong", "other.invalid", {"DNS:other.invalid"});
    expired = root->issueExpired("expired", "localhost", {"DNS:localhost"});
    selfSigned =
        testsupport::TestCA::selfSigned(dir.file("self"), "self", "localhost", {"DNS:localhost"});
    // OpenSSL takes its default trusted certificates from the file this variable names. The
    // setting is process-wide and made on the first Pki::get(), which is why the TLS tests call it
    // before they connect; selfSigned is not issued by this root and stays untrusted.
    setenv("SSL_CERT_FILE", root->certFile().c_str(), 1);
  }
};

// A port on 127.0.0.1 with nobody listening.
unsigned closedPort() {
  // The port in the address is 0, so the kernel picks a free one on bind and getsockname reads it
  // back. The socket never listens and is closed before the return, hence a connect to that port
  // is refused.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t n = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

// Builds both the pings the server is told to send and the echoes expected from the client, so two
// calls that differ only in flags give packets that differ only in that field.
std::string pingHex(uint32_t flags, uint64_t serverTime) {
  UCP::PKT::Ping p;
  p.setPingFlags(flags);
  p.setServerTime(serverTime);
  return DPServer::hex(p.data(), p.size());
}

// Ping flags of a recorded ping packet (u32 at offset 24).
std::string pingFlagsHex(const std::string& ev) {
  // Two hex digits per byte: offset 24 starts at digit 48 and four bytes take 8 digits. The value
  // is little-endian, so flags 1 read as 01000000.
  return DPServer::field(ev, "hex").substr(48, 8);
}

class UccTransport : public ClientFixture {
protected:
  // A ws connection whose upgrade request the server leaves unanswered: the
  // test writes the answer.
  void connectWithHeldUpgrade() {
    startServer({"--mode", "url"});
    // Must be set before the connect, or the server would answer the upgrade by itself.
    ASSERT_TRUE(server->commandOk(R"({"cmd":"upgrade-answer","mode":"hold"})"));
    UCC::ConnectionInfo i = info();
    i.url = "ws://127.0.0.1:" + std::to_string(server->port()) + "/chat";
    connect(i);
    // Returning after the request has arrived makes sure that what the test sends next is an
    // answer to it. A failed ASSERT leaves just this helper, so callers check HasFatalFailure().
    ASSERT_FALSE(server->waitEvent("\"ev\":\"upgrade\"").empty());
  }
};

TEST_F(UccTransport, TcpLoginFieldsStatesAndOwnProfile) {
  startServer({"--uid", "66"});
  ASSERT_TRUE(connectAndLogin(info()));
  // 1 comes with the connect, 3 while the login waits for its answer, 5 when it is complete. State
  // 4 is absent because the server answers in one step here; the next test has it.
  EXPECT_EQ((std::vector<unsigned>{1, 3, 5}), events->states());
  const std::string login = server->waitEvent("\"ev\":\"login\"");
  EXPECT_EQ("al", DPServer::field(login, "login"));
  EXPECT_EQ(6u, DPServer::uintField(login, "passwordLength"));
  EXPECT_EQ("true", DPServer::field(login, "passwordOk"));
  EXPECT_EQ(1u, DPServer::uintField(login, "loginFlags"));
  EXPECT_EQ(3u, DPServer::uintField(login, "loginParam"));
  EXPECT_NE(login.find("\"appId\":\"app-id\""), std::string::npos) << login;
  EXPECT_NE(login.find("\"appUID\":\"app-uid\""), std::string::npos) << login;
  // The login is the first request: cookie 1, started and finished.
  EXPECT_EQ(1u, DPServer::uintField(login, "cookie"));
  EXPECT_EQ((std::vector<std::string>{"started 1"}), events->with("started"));
  ASSERT_FALSE(events->wait("finished").empty());
  EXPECT_EQ((std::vector<std::string>{"finished 1"}), events->with("finished"));
  EXPECT_EQ(1u, events->count("time "));
  // Own profile from the contact record, the server time from key 11.
  EXPECT_EQ(66u, client->myUID());
  UCC::ContactInfo::Ptr me = client->myContactInfo();
  EXPECT_EQ(7u, me->aid);
  EXPECT_EQ("Ann Example", me->displayName);
  EXPECT_EQ("Ann", me->firstName);
  EXPECT_EQ("Example", me->lastName);
  EXPECT_NE(0u, client->loginServerTime());
  // Internal state is read in a task on the I/O thread, the thread that changes it, and onIO hands
  // the result back.
  EXPECT_EQ(1u, onIO([this] { return core()->rosterType.load(); }));
  // Own presence goes out once the login is complete: code 1 at 36.
  const std::string status = server->waitEvent("\"type\":6,");
  ASSERT_FALSE(status.empty());
  EXPECT_EQ("01000000", DPServer::field(status, "hex").substr(72, 8));
  // Without key 29 the session keeps its 240 s period.
  EXPECT_EQ(240u, onIO([this] { return core()->transport.currentStream()->getIOTimeOutSec(); }));
  // Disconnect: Bye, state 0 and an empty profile.
  client->disconnect();
  EXPECT_FALSE(server->waitEvent("\"ev\":\"bye\"").empty());
  ASSERT_TRUE(waitState(0));
  // The profile is emptied on the I/O thread after the state is told.
  ASSERT_TRUE(testsupport::waitFor([&] { return client->myUID() == 0; }, 5s));
  EXPECT_EQ("", client->myContactInfo()->displayName);
}

TEST_F(UccTransport, AcceptedLoginWaitsForTheFinalAnswer) {
  startServer({"--login-mode", "accept"});
  // Asked for before the connect, because the login packet itself carries the list of wanted
  // records.
  client->requestUserData(7);
  connect(info());
  ASSERT_TRUE(waitState(4));
  // Own profile already set; nothing of the facade goes out before state 5.
  EXPECT_EQ(0x2au, client->myUID());
  // Events counted so far; searches that start at this mark see nothing of the login itself.
  const size_t mark = server->eventCount();
  client->setOnlineStatus(3, "out");
  client->setOnlineStatus(2, "chatty");
  client->setGuestSessionCallID("call-1");
  // An empty task on the I/O thread: when it returns, work the calls above queued there has run,
  // so the checks for no packets are not just early.
  onIO([] { return 0; });
  EXPECT_TRUE(packets(6, mark).empty());
  EXPECT_TRUE(packets(9, mark).empty());
  EXPECT_EQ((std::vector<std::string>{"started 1"}), events->with("started"));
  EXPECT_TRUE(events->with("finished").empty());
  ASSERT_TRUE(server->commandOk(R"({"cmd":"login-final"})"));
  ASSERT_TRUE(waitState(5));
  EXPECT_EQ((std::vector<unsigned>{1, 3, 4, 5}), events->states());
  ASSERT_FALSE(events->wait("finished").empty());
  EXPECT_EQ((std::vector<std::string>{"finished 1"}), events->with("finished"));
  // One status with the latest values: code 2, priority unchanged (0), show "chat".
  ASSERT_FALSE(server->waitEvent("\"type\":6,").empty());
  const auto st = packets(6, mark);
  // Two calls were made in state 4 but one packet goes out: the second call's values replaced the
  // first's.
  ASSERT_EQ(1u, st.size());
  const std::string hex = DPServer::field(st[0], "hex");
  // Digit 64 is byte 32, the priority; digit 72 is byte 36, the status code.
  EXPECT_EQ("00000000", hex.substr(64, 8));
  EXPECT_EQ("02000000", hex.substr(72, 8));
  EXPECT_NE(hex.find(DPServer::hex(std::string("chatty"))), std::string::npos);
  EXPECT_NE(hex.find(DPServer::hex(std::string("chat"))), std::string::npos);
  // The login asked for user-data record 7 at version 0 (record id, version).
  const std::string login = server->waitEvent("\"ev\":\"login\"");
  EXPECT_NE(login.find("\"userData\":[\"070000000000000000000000\"]"), std::string::npos) << login;
  // In state 5 a facade packet goes out.
  client->setGuestSessionCallID("call-2");
  EXPECT_FALSE(server->waitEvent("\"type\":9,", 10s, mark).empty());
}

TEST_F(UccTransport, RefusedLoginFailsWithAuthenticationError) {
  startServer({"--login-mode", "error"});
  connect(info());
  ASSERT_TRUE(waitState(0));
  EXPECT_EQ((std::vector<unsigned>{1, 3, 0}), events->states());
  // A refusal by the server is level 2 and puts the server's text in details, while the link
  // losses tested below are level 3.
  EXPECT_EQ((std::vector<std::string>{"error level=2 category=2 code=800191 message=Authentication "
                                      "failed. details=Bad credentials"}),
            events->with("error"));
  // The refused login's request is gone without a progress call.
  EXPECT_EQ((std::vector<std::string>{"finished 1"}), events->with("finished"));
}

// A link lost in each state after the connect: the error names the stage
// (its details are the socket's: end of file or a reset).
TEST_F(UccTransport, LinkLostReportsTheErrorOfTheState) {
  struct Case {
    const char* loginMode;
    unsigned state;
    const char* error;
  };
  // The category follows the state at the moment of the loss: 2 while the login is unanswered in
  // state 3, 3 once the server has accepted it. With accept, for instance, the link drops in state
  // 4 and the message is about a lost connection, not about authentication.
  const Case cases[] = {
      {"none", 3, "error level=3 category=2 code="},
      {"accept", 4, "error level=3 category=3 code="},
      {"final", 5, "error level=3 category=3 code="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loginMode);
    // A new client with empty event lists for each round; otherwise the error of the round before
    // would be counted too.
    makeClient();
    startServer({"--login-mode", c.loginMode});
    connect(info());
    ASSERT_TRUE(waitState(c.state));
    // State 3 can be told before the server has read the login, so the drop waits until the login
    // has arrived.
    ASSERT_FALSE(server->waitEvent("\"ev\":\"login\"").empty());
    ASSERT_TRUE(server->commandOk(R"({"cmd":"drop"})"));
    ASSERT_TRUE(waitState(0));
    const auto errors = events->with("error");
    ASSERT_EQ(1u, errors.size());
    // Compares the start of the text only, since the code and the details depend on how the socket
    // ended.
    EXPECT_EQ(0u, errors[0].find(c.error)) << errors[0];
    EXPECT_NE(errors[0].find(c.state == 3 ? " message=Authentication failed. "
                                          : " message=Connection with chat server lost. "),
              std::string::npos)
        << errors[0];
    EXPECT_EQ(0u, events->states().back());
  }
}

TEST_F(UccTransport, ConnectFailureReportsCannotConnect) {
  UCC::ConnectionInfo i = info();
  i.port = closedPort();
  connect(i);
  ASSERT_TRUE(waitState(0));
  EXPECT_EQ((std::vector<unsigned>{1, 0}), events->states());
  const auto errors = events->with("error");
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ(0u, errors[0].find("error level=3 category=1 "));
  EXPECT_NE(errors[0].find("message=Can't connect to chat server."), std::string::npos);
}

TEST_F(UccTransport, OldStyleConnectionWithoutPortUses5222) {
  UCC::ConnectionInfo i = info();
  i.host = "127.0.0.1";
  i.port = 0;
  connect(i);
  // No server is started here: the test reads the port the transport settled on and does not care
  // whether the connect succeeds. The wait allows for connect() returning before the settings have
  // been taken over.
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return onIO([this] { return core()->transport.settings().port; }) == 5222u; }));
}

TEST_F(UccTransport, MalformedUrlClosesWithoutError) {
  LogTest::ScopedCapture log(Log::PNC);
  UCC::ConnectionInfo i = info();
  // Without the two slashes after the scheme the URL can't be parsed. The listener gets just the
  // state change, so the log line is the place to see why.
  i.url = "ws:127.0.0.1/chat";
  connect(i);
  ASSERT_TRUE(waitState(0));
  EXPECT_EQ((std::vector<unsigned>{1, 0}), events->states());
  EXPECT_TRUE(events->with("error").empty());
  size_t failures = 0;
  for (const std::string& t : log->texts())
    if (t.find("UCC::Transport fail start connection: Malformed URL") == 0) ++failures;
  EXPECT_EQ(1u, failures);
}

// The Login carries the password: in clear only to a loopback host, or when
// the setting allows it. 0.0.0.0 reaches the local server but is not a
// loopback name.
TEST_F(UccTransport, PlainLoginOnlyToLoopbackUnlessAllowed) {
  startServer();
  struct Case {
    const char* host;
    bool allow;
    bool loggedIn;
  };
  const Case cases[] = {
      {"0.0.0.0", false, false}, {"0.0.0.0", true, true}, {"localhost", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + (c.allow ? " allowed" : ""));
    makeClient();
    const size_t mark = server->eventCount();
    UCC::ConnectionInfo i = info();
    i.host = c.host;
    i.allowPlainLogin = c.allow;
    connect(i);
    if (c.loggedIn) {
      ASSERT_TRUE(waitState(5));
      EXPECT_FALSE(server->waitEvent("\"ev\":\"login\"", 10s, mark).empty());
      continue;
    }
    ASSERT_TRUE(waitState(0));
    EXPECT_EQ((std::vector<unsigned>{1, 0}), events->states());
    const auto errors = events->with("error");
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(errors[0].find("category=1 "), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("not encrypted"), std::string::npos) << errors[0];
    // Nothing was sent: the server saw a connection and no packet.
    ASSERT_FALSE(server->waitEvent("\"ev\":\"close\"", 10s, mark).empty());
    EXPECT_TRUE(server->findEvents({"\"ev\":\"packet\""}, mark).empty());
  }
}

TEST_F(UccTransport, PasswordNeverReachesTheLog) {
  // All mask bits are set, so the search covers every kind of log line, from the connect to the
  // disconnect.
  LogTest::ScopedCapture log(0xFFFFFFFFu);
  startServer();
  UCC::ConnectionInfo i = info();
  i.password = "Pa55-w0rd-x9";
  ASSERT_TRUE(connectAndLogin(i));
  client->disconnect();
  ASSERT_TRUE(waitState(0));
  size_t lines = 0;
  for (const LogTest::Entry& e : log->entries()) {
    ++lines;
    EXPECT_EQ(std::string::npos, e.formatted.find("Pa55-w0rd-x9")) << e.formatted;
    // A packet dump would show the password as hex digits, so that form is searched as well.
    EXPECT_EQ(std::string::npos, e.formatted.find(DPServer::hex(std::string("Pa55-w0rd-x9"))));
  }
  // Guards the loop above: with an empty capture it would pass without having looked at anything.
  EXPECT_GT(lines, 10u);
}

TEST_F(UccTransport, StartTlsChecksTheHostWhenNoDomainIsSet) {
  Pki& pki = Pki::get();
  struct Case {
    const testsupport::TestCA::Cert* cert;
    const char* domain;
    bool ok;
  };
  const Case cases[] = {
      {&pki.good, "", true},          // checked against "localhost"
      {&pki.good, "localhost", true}, // the domain as given
      {&pki.wrongName, "", false},    // an empty domain is not "no check"
      {&pki.good, "other.invalid", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("domain '") + c.domain + "' cert " + c.cert->certFile);
    makeClient();
    startServer({"--tls-cert", c.cert->chainFile, "--tls-key", c.cert->keyFile});
    UCC::ConnectionInfo i = info();
    i.host = "localhost";
    i.useTLS = true;
    i.tlsDomain = c.domain;
    connect(i);
    if (c.ok) {
      ASSERT_TRUE(waitState(5)) << server->log();
      EXPECT_FALSE(server->waitEvent("\"ev\":\"tls\"").empty());
      ASSERT_FALSE(server->waitEvent("\"ev\":\"login\"").empty());
      // StartTLS went first, in clear; the login came over TLS.
      const auto first = server->findEvents({"\"ev\":\"packet\""});
      ASSERT_GE(first.size(), 2u);
      EXPECT_EQ(4u, DPServer::uintField(first[0], "type"));
      EXPECT_EQ(5u, DPServer::uintField(first[1], "type"));
      continue;
    }
    ASSERT_TRUE(waitState(0));
    EXPECT_EQ((std::vector<unsigned>{1, 0}), events->states());
    EXPECT_EQ(1u, events->count("error level=3 category=1 "));
    EXPECT_TRUE(server->findEvents({"\"ev\":\"login\""}).empty());
  }
}

TEST_F(UccTransport, WsUpgradeCarriesPathHostAndKey) {
  startServer({"--mode", "url"});
  UCC::ConnectionInfo i = info();
  const std::string hostPort = "127.0.0.1:" + std::to_string(server->port());
  i.url = "ws://" + hostPort + "/chat/v1?x=1";
  ASSERT_TRUE(connectAndLogin(i));
  const std::string up = server->waitEvent("\"ev\":\"upgrade\"");
  EXPECT_EQ("GET /chat/v1?x=1 HTTP/1.1", DPServer::field(up, "requestLine"));
  EXPECT_EQ(hostPort, DPServer::field(up, "host"));
  EXPECT_EQ("websocket", DPServer::field(up, "upgrade"));
  EXPECT_EQ(UCC::Transport::s_webSocketKey, DPServer::field(up, "key"));
  // RFC 6455 asks for 16 bytes in base64 as key, which makes 24 characters: six groups of four,
  // the last one padded. Version 13 is the one that standard defines.
  EXPECT_EQ(24u, std::string(UCC::Transport::s_webSocketKey).size());
  EXPECT_EQ("13", DPServer::field(up, "version"));
  // A URL without a path asks for "/".
  makeClient();
  i.url = "ws://" + hostPort;
  const size_t mark = server->eventCount();
  ASSERT_TRUE(connectAndLogin(i));
  EXPECT_EQ("GET / HTTP/1.1",
            DPServer::field(server->waitEvent("\"ev\":\"upgrade\"", 10s, mark), "requestLine"));
}

// An explicit port stays in the Host header, while TLS checks the bare host
// name: with "localhost:port" as server name every such URL would fail.
TEST_F(UccTransport, WssWithExplicitPortChecksTheBareHost) {
  Pki& pki = Pki::get();
  startServer({"--mode", "url", "--tls-cert", pki.good.chainFile, "--tls-key", pki.good.keyFile});
  UCC::ConnectionInfo i = info();
  i.host.clear();
  i.url = "wss://localhost:" + std::to_string(server->port()) + "/chat";
  ASSERT_TRUE(connectAndLogin(i));
  EXPECT_EQ("localhost:" + std::to_string(server->port()),
            DPServer::field(server->waitEvent("\"ev\":\"upgrade\""), "host"));
}

TEST_F(UccTransport, WssThroughTinyproxy) {
  Pki& pki = Pki::get();
  startServer({"--mode", "url", "--tls-cert", pki.good.chainFile, "--tls-key", pki.good.keyFile});
  testsupport::TempDir dir;
  testsupport::TinyProxy proxy(dir.path());
  testsupport::TinyProxy::Options o;
  // The proxy lets CONNECT through only to the ports named here, so the server's own port has to
  // be listed.
  o.connectPorts = {server->port()};
  proxy.start(o);
  ASIO::BaseHTTPLoader::ProxyInfo p;
  p.host = "127.0.0.1";
  p.port = proxy.port();
  ASIO::BaseHTTPLoader::SetDefaultProxy(p);
  UCC::ConnectionInfo i = info();
  i.url = "wss://localhost:" + std::to_string(server->port()) + "/chat";
  // The result is kept and asserted after the default proxy is reset. An ASSERT right here would
  // return on failure and leave later tests pointed at a proxy that is gone.
  const ::testing::AssertionResult up = connectAndLogin(i);
  ASIO::BaseHTTPLoader::SetDefaultProxy(ASIO::BaseHTTPLoader::ProxyInfo());
  ASSERT_TRUE(up) << proxy.log();
  // The login alone would also succeed without the proxy; the CONNECT in its log shows which way
  // the connection went.
  EXPECT_NE(proxy.log().find("CONNECT"), std::string::npos);
  EXPECT_FALSE(server->waitEvent("\"ev\":\"login\"").empty());
}

TEST_F(UccTransport, BadCertificatesAreRefused) {
  Pki& pki = Pki::get();
  struct Case {
    const char* what;
    const testsupport::TestCA::Cert* cert;
  };
  const Case cases[] = {
      {"wrong name", &pki.wrongName}, {"self-signed", &pki.selfSigned}, {"expired", &pki.expired}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeClient();
    startServer({"--mode", "url", "--tls-cert", c.cert->chainFile, "--tls-key", c.cert->keyFile});
    UCC::ConnectionInfo i = info();
    i.url = "wss://localhost:" + std::to_string(server->port()) + "/chat";
    connect(i);
    ASSERT_TRUE(waitState(0));
    EXPECT_EQ((std::vector<unsigned>{1, 0}), events->states());
    const auto errors = events->with("error");
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(errors[0].find("category=1 code="), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("message=Can't connect to chat server."), std::string::npos);
    // The refusal happens in the TLS handshake, before the HTTP request is written, so the server
    // never sees an upgrade.
    EXPECT_TRUE(server->findEvents({"\"ev\":\"upgrade\""}).empty());
  }
}

// Key 29 of one second: a ping at each quarter without input, then the
// stream gives up and the loss is reported.
TEST_F(UccTransport, IdlePingsThenTimeoutAfterKey29Period) {
  startServer({"--timeout", "1"});
  ASSERT_TRUE(connectAndLogin(info()));
  EXPECT_EQ(1u, onIO([this] { return core()->transport.currentStream()->getIOTimeOutSec(); }));
  // Answered pings keep the link up.
  ASSERT_FALSE(server
                   ->waitEvent([](const std::string& e) {
                     return e.find("\"type\":3,") != std::string::npos;
                   })
                   .empty());
  ASSERT_TRUE(server->commandOk(R"({"cmd":"mute"})"));
  const size_t mark = server->eventCount();
  ASSERT_TRUE(waitState(0));
  // The server may record the last ping a little after the client reports state 0. The result is
  // ignored, as the exact count is checked next.
  testsupport::waitFor([&] { return packets(3, mark).size() >= 3; }, 5s);
  const auto pings = packets(3, mark);
  // With a period of 1 s, pings go out at 0.25, 0.5 and 0.75 s of silence; at 1 s the stream gives
  // up instead of sending a fourth.
  EXPECT_EQ(3u, pings.size());
  for (const std::string& p : pings)
    EXPECT_EQ("01000000", pingFlagsHex(p));
  EXPECT_EQ(
      (std::vector<std::string>{"error level=3 category=3 code=6e message=Connection with chat "
                                "server lost. details=IO Timeout"}),
      events->with("error"));
}

TEST_F(UccTransport, ServerPingIsEchoedAndSetsTheServerTime) {
  startServer();
  ASSERT_TRUE(connectAndLogin(info()));
  const size_t mark = server->eventCount();
  ASSERT_TRUE(server->commandOk("{\"cmd\":\"send\",\"hex\":\"" +
                                pingHex(UCP::PKT::Ping::ASK, 0x1122334400000007ull) + "\"}"));
  ASSERT_FALSE(events->wait("time 1122334400000007").empty());
  ASSERT_FALSE(server->waitEvent("\"type\":3,", 10s, mark).empty());
  const auto echo = packets(3, mark);
  // One question gives one echo; the comparison below rebuilds the ping with just the flags
  // changed from ASK to ANSWER.
  ASSERT_EQ(1u, echo.size());
  // The same packet back, header untouched, flags 2.
  EXPECT_EQ(pingHex(UCP::PKT::Ping::ANSWER, 0x1122334400000007ull),
            DPServer::field(echo[0], "hex"));
  // A ping with flags 2 only sets the time.
  ASSERT_TRUE(server->commandOk("{\"cmd\":\"send\",\"hex\":\"" +
                                pingHex(UCP::PKT::Ping::ANSWER, 0x55ull << 32) + "\"}"));
  ASSERT_FALSE(events->wait("time 5500000000").empty());
  // Still the one echo from before: answering an answer would make both sides ping each other
  // without end.
  EXPECT_EQ(1u, packets(3, mark).size());
}

TEST_F(UccTransport, ShortPingIsIgnoredWithAWarning) {
  LogTest::ScopedCapture log(Log::WRN);
  startServer();
  ASSERT_TRUE(connectAndLogin(info()));
  const size_t mark = server->eventCount();
  const size_t times = events->count("time ");
  // 20 bytes: a header and the first four bytes of the server time.
  ASSERT_TRUE(
      server->commandOk(R"({"cmd":"send","hex":"1400000000000000030000000000000001000000"})"));
  // A whole ping after it is still read: the short one was consumed whole.
  ASSERT_TRUE(server->commandOk("{\"cmd\":\"send\",\"hex\":\"" +
                                pingHex(UCP::PKT::Ping::ASK, 0x99ull << 32) + "\"}"));
  // Had the short packet's size (0x14 = 20) not been honoured, the next header would be read from
  // the wrong place and this time would never arrive.
  ASSERT_FALSE(events->wait("time 9900000000").empty());
  EXPECT_EQ(times + 1, events->count("time "));
  ASSERT_FALSE(server->waitEvent("\"type\":3,", 10s, mark).empty());
  EXPECT_EQ(1u, packets(3, mark).size());
  EXPECT_EQ(5u, events->states().back());
  size_t warnings = 0;
  for (const std::string& t : log->texts())
    if (t == "UCC:: Ignore short ping (20 bytes)") ++warnings;
  EXPECT_EQ(1u, warnings);
}

TEST_F(UccTransport, AnswerWithUnknownCookieIsDropped) {
  LogTest::ScopedCapture log(Log::PNC);
  startServer();
  ASSERT_TRUE(connectAndLogin(info()));
  ASSERT_TRUE(server->commandOk(R"({"cmd":"answer","cookie":999})"));
  ASSERT_TRUE(testsupport::waitFor([&] {
    for (const std::string& t : log->texts())
      if (t == "UCC:: Request 999 not found") return true;
    return false;
  }));
  // The link is still up: a ping goes both ways.
  const size_t mark = server->eventCount();
  onIO([this] {
    core()->transport.ping();
    return 0;
  });
  ASSERT_FALSE(server->waitEvent("\"type\":3,", 10s, mark).empty());
  EXPECT_EQ((std::vector<unsigned>{1, 3, 5}), events->states());
  EXPECT_TRUE(events->with("error").empty());
}

// A close while the login waits: Bye goes out, the server closes, the state
// becomes 0 and the waiting request is aborted.
TEST_F(UccTransport, ByeClosesAndAbortsWaitingRequests) {
  startServer({"--login-mode", "none"});
  connect(info());
  ASSERT_TRUE(waitState(3));
  ASSERT_FALSE(server->waitEvent("\"ev\":\"login\"").empty());
  // The server never answers in this mode, so the login stays the one pending request that the
  // close has to abort.
  EXPECT_EQ(1u, onIO([this] { return core()->transport.pendingRequests(); }));
  client->disconnect();
  EXPECT_FALSE(server->waitEvent("\"ev\":\"bye\"").empty());
  ASSERT_TRUE(waitState(0));
  ASSERT_FALSE(events->wait("finished").empty());
  EXPECT_EQ((std::vector<std::string>{"finished 1"}), events->with("finished"));
  EXPECT_EQ(0u, onIO([this] { return core()->transport.pendingRequests(); }));
  // A close the client asked for is no error, while a link dropped in the same state 3 reports
  // one.
  EXPECT_TRUE(events->with("error").empty());
}

// Says how the answer and the ping reach the client; what doubles as the test's name suffix, so it
// may hold letters, digits and underscores only.
struct UpgradeCase {
  const char* what;
  bool sameWrite; // the first UCP bytes in the answer's write
  bool bytewise;  // one byte per write
};

class UccUpgrade : public UccTransport, public ::testing::WithParamInterface<UpgradeCase> {};

// The first UCP bytes after the 101 answer are read as UCP, wherever the
// cuts fall.
TEST_P(UccUpgrade, FirstUcpBytesAfterTheAnswer) {
  const UpgradeCase c = GetParam();
  const std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                             "Connection: Upgrade\r\n\r\n";
  const std::string ping = pingHex(UCP::PKT::Ping::ASK, 0x4242ull << 32);
  // Here the server sends its own answer and appends the ping in one write, which has to be
  // arranged before the connect. The other two cases hold the answer back and write the bytes from
  // the test.
  if (c.sameWrite && !c.bytewise) {
    startServer({"--mode", "url"});
    ASSERT_TRUE(server->commandOk("{\"cmd\":\"upgrade-extra\",\"hex\":\"" + ping + "\"}"));
    UCC::ConnectionInfo i = info();
    i.url = "ws://127.0.0.1:" + std::to_string(server->port()) + "/chat";
    connect(i);
  } else {
    connectWithHeldUpgrade();
    if (HasFatalFailure()) return;
    const std::string cmd = c.bytewise ? "send-bytewise" : "send";
    if (c.sameWrite) {
      // Sent byte by byte, the cuts fall inside the blank line that ends the answer and inside the
      // ping's header, so the client has to collect both across reads.
      ASSERT_TRUE(server->commandOk("{\"cmd\":\"" + cmd + "\",\"hex\":\"" + DPServer::hex(answer) +
                                    ping + "\"}"));
    } else {
      ASSERT_TRUE(
          server->commandOk("{\"cmd\":\"send\",\"hex\":\"" + DPServer::hex(answer) + "\"}"));
      // State 3 means the client has finished with the answer, so the ping can't be merged into
      // the same read.
      ASSERT_FALSE(events->wait("state 3").empty());
      ASSERT_TRUE(server->commandOk("{\"cmd\":\"send\",\"hex\":\"" + ping + "\"}"));
    }
  }
  ASSERT_FALSE(events->wait("time 424200000000").empty()) << server->log();
  ASSERT_TRUE(waitState(5));
  // The echo in bytes: 30 is the size 48, 03 at byte 8 the type, 42 42 at bytes 20 and 21 the
  // upper half of the time, 02 at byte 24 the answer flag. The client's own pings are type 3 too,
  // hence the longer match.
  ASSERT_FALSE(server
                   ->waitEvent([](const std::string& e) {
                     return e.find("\"type\":3,") != std::string::npos &&
                            e.find(
                                "\"hex\":\"3000000000000000030000000000000000000000424200000200") !=
                                std::string::npos;
                   })
                   .empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, UccUpgrade,
                         ::testing::Values(UpgradeCase{"SameWrite", true, false},
                                           UpgradeCase{"OneByteAtATime", true, true},
                                           UpgradeCase{"SeparateWrites", false, false}),
                         [](const ::testing::TestParamInfo<UpgradeCase>& i) {
                           return std::string(i.param.what);
                         });

TEST_F(UccTransport, UpgradeAnswerWithoutEndWithin4096BytesCloses) {
  LogTest::ScopedCapture log(Log::FLT);
  connectWithHeldUpgrade();
  if (HasFatalFailure()) return;
  std::string header = "HTTP/1.1 101 Switching Protocols\r\n";
  // No blank line is ever added, so the answer has no end; stopping at 4200 or more puts it past
  // the 4096 bytes the client will collect.
  while (header.size() < 4200)
    header += "X-Pad: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
  ASSERT_TRUE(server->commandOk("{\"cmd\":\"send\",\"hex\":\"" + DPServer::hex(header) + "\"}"));
  ASSERT_TRUE(waitState(0));
  EXPECT_EQ((std::vector<unsigned>{1, 0}), events->states());
  // Unlike the refused upgrade in the next test, this close is told only by its state and the log.
  EXPECT_TRUE(events->with("error").empty());
  bool tooLarge = false;
  for (const std::string& t : log->texts())
    if (t.find("WS response too large (4096 bytes)") != std::string::npos) tooLarge = true;
  EXPECT_TRUE(tooLarge);
  EXPECT_TRUE(server->findEvents({"\"ev\":\"login\""}).empty());
}

TEST_F(UccTransport, UpgradeRefusedReportsBadResponseCode) {
  connectWithHeldUpgrade();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(server->commandOk(
      "{\"cmd\":\"send\",\"hex\":\"" +
      DPServer::hex(std::string("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")) + "\"}"));
  ASSERT_TRUE(waitState(0));
  // The answer is whole but its code is not 101, so the failure belongs to the connect stage:
  // category 1, and state 3 is never reached.
  EXPECT_EQ(
      (std::vector<std::string>{"error level=3 category=1 code=10000 message=Can't connect to "
                                "chat server. details=Bad WS response code"}),
      events->with("error"));
  EXPECT_EQ((std::vector<unsigned>{1, 0}), events->states());
}

} // namespace
