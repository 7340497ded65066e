// kvx::WS2SIP against the scripted border controller (tests/peers/ws2sip),
// over ws and wss: the upgrade with its User-Agent line, redirects, refused
// answers, the session attached to a ready connection, keep-alive
// acknowledgements and nothing after the close.

#include "ASIO/ClientConnection.h"
#include "Log/LogCapture.h"
#include "Recording.h"
#include "SSL/SSLEngine.h"
#include "SSL/SSLTransport.h"
#include "WS2SIP.h"
#include "WS2SIP/Misc.h"
#include "WS2SIPChannel.h"
#include "WSTestSupport.h"
#include "support/TempDir.h"
#include "support/TestCA.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

using namespace std::chrono_literals;
using testsupport::onLoop;
using testsupport::waitFor;

// Records what a WS2SIP listener receives.
class Listener : public WS2SIP::FrameParserListener {
public:
  // Callbacks add one line each, so a test can wait for an exact text such as "welcome 5 6".
  voiptest::CallLog log;
  void onHello(const WS2SIP::HelloCmd&) override { log.add("hello"); }
  void onWelcome(const WS2SIP::WelcomeCmd& c) override {
    log.add("welcome " + std::to_string(c.sid) + " " + std::to_string(c.key));
  }
  void onInvite(const std::string& sdp) override { log.add("invite " + sdp); }
  void onResponse(int s, const std::string& b) override {
    log.add("response " + std::to_string(s) + " " + b);
  }
  void onMessage(const std::string& t) override { log.add("message " + t); }
  void onChatMessage(const WS2SIP::ChatMessage& m) override { log.add("chat " + m.text); }
  void onStoped(const std::string& r) override { log.add("stoped " + r); }
  void onConnectionReplaced() override { log.add("replaced"); }
  void onDTMF(const std::string& e) override { log.add("dtmf " + e); }
  void onASNMode(bool on) override { log.add(on ? "asn 1" : "asn 0"); }
};

// A signalling channel as the protocol sees it.
class TestChannel : public kvx::WS2SIPChannel {
public:
  TestChannel() : session(true, &listener) {}
  // Counts without freeing anything: the channel belongs to the fixture or to the test's stack. A
  // protocol that gave back more than it took would show as a negative count.
  void retainChannel() override { ++refs; }
  void releaseChannel() override { --refs; }
  void onRedirect(const std::string& url) override { log.add("redirect " + url); }
  // Logs before it answers, so "ready" appears for a refusal too. The protocol is still inside
  // this call when a waiting test sees the line, which is why the tests look at the session
  // through the loop afterwards.
  bool onWSConnectionReady(ASIO::IOStream*) override {
    log.add("ready");
    return accept;
  }
  // The flag is logged as given and does not say that "ready" came first: the redirect test and
  // NothingAfterClose both end with "closed true" without it.
  void onWSConnectionClosed(ASIO::IOStream*, bool ready) override {
    log.add(ready ? "closed true" : "closed false");
  }
  WS2SIP::Session* ws2sipSession() override { return &session; }

  // Atomic because the loop changes it while the test's own thread reads it.
  std::atomic<int> refs{0};
  bool accept = true;
  voiptest::CallLog log;
  Listener listener;
  // Declared after the listener whose address it is built with: members are constructed in this
  // order and destroyed in reverse, so the listener outlives the session.
  WS2SIP::Session session;
};

class WS2SIPConnectionTest : public WSTest::LoopTest {
protected:
  // A skip here leaves out the test body, but TearDown still runs, so it has to cope with a peer
  // that was not started.
  void SetUp() override {
    WSTest::LoopTest::SetUp();
    const std::string missing = WSTest::nodePeerMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
  // The session is reset on the loop, so this must come before the base class takes the loop down.
  // The peer stops last, when no stream of the test needs it.
  void TearDown() override {
    closeStreams();
    // The session is the channel's: it lets go of its connection before it
    // goes.
    onLoop(loop, [this] { channel.session.resetConnection(); });
    WSTest::LoopTest::TearDown();
    if (peer.started()) peer.stop();
  }

  void startPeer(const std::vector<std::string>& args = {}) {
    port = WSTest::startNodePeer(peer, "../ws2sip/sbc.js", args);
    ASSERT_NE(0u, port) << peer.output(testsupport::Process::Stderr);
  }
  void command(const std::string& line) {
    const std::string cmd = line.substr(0, line.find(' '));
    const size_t before = countLines("done " + cmd);
    peer.writeStdin(line + "\n");
    ASSERT_TRUE(waitFor([&] { return countLines("done " + cmd) > before; }));
  }
  // Counts the lines that begin with the text; what follows it on the line does not matter. A
  // match inside a line is passed over, so "recv 1" does not count "ackrecv 1", where the
  // character before the match is "k".
  size_t countLines(const std::string& text) {
    const std::string all = peer.output();
    size_t n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1))
      if (at == 0 || all[at - 1] == '\n') ++n;
    return n;
  }
  bool peerSaid(const std::string& text) {
    return waitFor([&] { return countLines(text) > 0; });
  }
  // Connects a WS2SIP protocol, directly or over TLS checked for localhost.
  kvx::WS2SIP* connect(bool tls = false, const std::string& resource = "/ws2sip.new") {
    // Built and connected on the loop, so no callback can run on a half-made chain. The tests use
    // the returned pointer only inside onLoop calls.
    return onLoop(loop, [&] {
      auto* p = new kvx::WS2SIP(&channel, resource,
                                (tls ? "localhost:" : "127.0.0.1:") + std::to_string(port));
      // Set before connecting, since the upgrade request carries it.
      p->userAgent = "VXTest/2.0 (linux; x64)";
      Protocols::IProtocol* top = p;
      if (tls) {
        // With TLS the connection talks to the transport and the transport to the protocol. The
        // name given here is the one the certificate in the TLS test is issued for.
        SSLTransport* t = SSLEngine::instance()->createClientTransport(ctx(), p, "localhost");
        streams.push_back(t->selfPtr());
        top = t;
      }
      // Replaces the connection of an earlier call. The test that connects in a loop waits for
      // each one to close before it goes round again.
      connection.reset(new ASIO::ClientConnection(ctx(), top, "WS2SIPTest"));
      connection->connect(0x7F000001u, static_cast<int>(port), 5);
      streams.push_back(connection);
      return p;
    });
  }
  bool connectionClosed() {
    return waitFor([&] { return connection && connection->isClosed(); });
  }

  testsupport::Process peer;
  unsigned port = 0;
  TestChannel channel;
  boost::shared_ptr<ASIO::ClientConnection> connection;
};

TEST_F(WS2SIPConnectionTest, ReadyConnectionCarriesTheSessionAndKeepsAlive) {
  startPeer();
  kvx::WS2SIP* proto = connect();
  ASSERT_TRUE(peerSaid("upgrade /ws2sip.new ua=VXTest/2.0 (linux; x64)")) << peer.output();
  ASSERT_TRUE(channel.log.waitFor("ready"));
  // Asked on the loop, so it runs after the callback that logged "ready" has returned and the
  // session has been attached.
  EXPECT_EQ(&channel.session, onLoop(loop, [&] { return proto->ws2sipSession(); }));
  EXPECT_EQ(1, channel.refs.load()); // held while bound; none left over from the call

  // The session's frames go out on the connection, and the peer's come in.
  onLoop(loop, [&] {
    WS2SIP::HelloCmd h;
    h.version = WS2SIP::Version9;
    h.toNumber = "899";
    h.userNumber = "100";
    h.userToken = "secret-token";
    channel.session.frameWriter().writeHello(h);
    channel.session.frameWriter().doFlush();
  });
  // The whole frame is compared, with userName and ua empty because the command left them unset:
  // the protocol's userAgent went into the upgrade, not into the hello. Version9 is written as
  // 65545, which is 65536 + 9.
  ASSERT_TRUE(peerSaid("recv 1 0 <hello toNumber=\"899\" userName=\"\" userNumber=\"100\" "
                       "userToken=\"secret-token\" version=\"65545\" ua=\"\" />"))
      << peer.output();
  command("send <welcome sid=\"5\" key=\"6\" version=\"65545\"/>");
  ASSERT_TRUE(channel.listener.log.waitFor("welcome 5 6"));

  // Idle counts above 3 send nothing; 3 and below send an acknowledgement
  // of the last frame received.
  onLoop(loop, [&] { return proto->onIOIdle(0, 4); });
  onLoop(loop, [&] { return proto->onIOIdle(0, 3); });
  ASSERT_TRUE(peerSaid("ackrecv 1"));
  onLoop(loop, [&] { return proto->onIOIdle(0, 1); });
  ASSERT_TRUE(waitFor([&] { return countLines("ackrecv 1") == 2; }));
  // Three idle calls were made, with 4, 3 and 1, and two lines result. Both name frame 1, because
  // the welcome is still the last frame received.
  EXPECT_EQ(2u, countLines("ackrecv"));

  // The close is reported once, and the channel's reference is given back.
  command("close 1000");
  ASSERT_TRUE(channel.log.waitFor("closed true"));
  ASSERT_TRUE(connectionClosed());
  // Turned into a bool on the loop, so the connection pointer itself does not cross to the test's
  // thread.
  EXPECT_FALSE(onLoop(loop, [&] { return bool(channel.session.getConnection()); }));
  EXPECT_EQ(0, channel.refs.load());
  // Comparing the whole list also shows that no second close and no redirect was reported.
  EXPECT_EQ((std::vector<std::string>{"ready", "closed true"}), channel.log.lines());
}

// After the close the protocol has neither channel nor session: an idle
// notification sends nothing and reaches nobody.
TEST(WS2SIPProtocol, NothingAfterClose) {
  // Lives outside the inner block so that the effects of the protocol's destructor can be checked
  // on it.
  TestChannel channel;
  {
    kvx::WS2SIP proto(&channel, "/ws2sip.new", "h");
    EXPECT_EQ(1, channel.refs.load());
    proto.onClose(nullptr);
    EXPECT_EQ((std::vector<std::string>{"closed true"}), channel.log.lines());
    EXPECT_EQ(0, channel.refs.load());
    EXPECT_EQ(nullptr, proto.channel());
    EXPECT_EQ(nullptr, proto.ws2sipSession());
    EXPECT_FALSE(proto.onIOIdle(0, 1));
    // A second close and a late handshake must both find no channel; a further line in the log or
    // a changed count would show that one did.
    proto.onClose(nullptr);
    proto.onHandShakeCompleted();
  }
  // The protocol is destroyed by now. Its destructor must not release the channel again, which
  // would leave the count at -1.
  EXPECT_EQ((std::vector<std::string>{"closed true"}), channel.log.lines());
  EXPECT_EQ(0, channel.refs.load());
}

TEST_F(WS2SIPConnectionTest, SecureConnectionWithTheTestCA) {
  testsupport::TempDir dir;
  testsupport::TestCA ca(dir.file("ca"), "VX WS2SIP Test Root");
  auto leaf = ca.issue("sbc", "localhost", {"DNS:localhost"});
  const std::string emptyDir = dir.file("certs");
  // The empty directory keeps the system's certificates out, so the test root is the one that can
  // vouch for the peer. Both variables are set before connect creates the TLS transport, because
  // OpenSSL looks at them when it loads its default roots.
  mkdir(emptyDir.c_str(), 0700);
  setenv("SSL_CERT_FILE", ca.certFile().c_str(), 1);
  setenv("SSL_CERT_DIR", emptyDir.c_str(), 1);
  startPeer({"--tls", leaf.chainFile, leaf.keyFile});
  connect(true);
  ASSERT_TRUE(peerSaid("upgrade /ws2sip.new ua=VXTest/2.0 (linux; x64)")) << peer.output();
  ASSERT_TRUE(channel.log.waitFor("ready"));
  onLoop(loop, [&] {
    channel.session.frameWriter().writeMessage("RT 1 PING");
    channel.session.frameWriter().doFlush();
  });
  EXPECT_TRUE(peerSaid("recv 1 0 <message>RT 1 PING</message>")) << peer.output();
  command("top <asn mode=\"on\"/>");
  EXPECT_TRUE(channel.listener.log.waitFor("asn 1"));
}

TEST_F(WS2SIPConnectionTest, RedirectIsHandedToTheChannelOnce) {
  startPeer();
  // Scripted before connecting, so that the answer is in place when the upgrade arrives.
  command("answer 302 wss://sbc2.example/base/ws2sip.new");
  connect();
  ASSERT_TRUE(channel.log.waitFor("redirect wss://sbc2.example/base/ws2sip.new"));
  ASSERT_TRUE(peerSaid("answered 302"));
  // The connection is held, never ready; the channel decides where next.
  onLoop(loop, [] {});
  // The empty call above has gone through the loop, so a "ready" queued behind the redirect would
  // be in the log by now.
  EXPECT_EQ(0u, channel.log.count("ready"));
  EXPECT_EQ(1u, channel.log.lines().size());
  EXPECT_EQ(0u, countLines("connected"));
  // The redirect leaves the connection open, so the test has to close it. The counts that follow
  // show that closing reports neither "ready" nor the address again.
  onLoop(loop, [&] { connection->close(); });
  ASSERT_TRUE(channel.log.waitFor("closed true"));
  EXPECT_EQ(0u, channel.log.count("ready"));
  EXPECT_EQ(1u, channel.log.count("redirect wss://sbc2.example/base/ws2sip.new"));
}

TEST_F(WS2SIPConnectionTest, RefusedAnswersFailTheConnectionOnce) {
  startPeer();
  // Three ways to be refused: a redirect status without a location, a 3xx status that is not
  // followed even with a location, and a plain success where an upgrade was expected. Each text is
  // the start of the expected log line.
  const struct {
    const char* answer;
    const char* log;
  } cases[] = {
      {"answer 307", "Bad HTTP Response from WS2SIP Server Redirect found, but location is empty"},
      {"answer 304 /x",
       "Bad HTTP Response from WS2SIP Server WSResponse::verify() - Bad HTTP Response status 304"},
      {"answer 200", "Bad HTTP Response from WS2SIP Server WSResponse::verify() - Bad HTTP "
                     "Response status 200"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.answer);
    // Opened for each case, so a line logged by the previous one cannot satisfy this one. The
    // channel is shared by the cases, hence the clear that follows.
    LogTest::ScopedCapture cap(Log::FLT);
    channel.log.clear();
    command(tc.answer);
    connect();
    ASSERT_TRUE(channel.log.waitFor("closed false"));
    ASSERT_TRUE(connectionClosed());
    onLoop(loop, [] {});
    EXPECT_EQ((std::vector<std::string>{"closed false"}), channel.log.lines());
    // Each failed protocol has to return its reference, or the count would grow from case to case.
    EXPECT_EQ(0, channel.refs.load());
    bool logged = false;
    for (const auto& t : cap->texts())
      logged = logged || t.find(tc.log) == 0;
    EXPECT_TRUE(logged) << tc.log;
  }
}

// The channel may refuse a ready connection: the session is not attached.
TEST_F(WS2SIPConnectionTest, RefusedReadyLeavesTheSessionAlone) {
  startPeer();
  channel.accept = false;
  kvx::WS2SIP* proto = connect();
  ASSERT_TRUE(channel.log.waitFor("ready"));
  EXPECT_EQ(nullptr, onLoop(loop, [&] { return proto->ws2sipSession(); }));
  EXPECT_FALSE(onLoop(loop, [&] { return bool(channel.session.getConnection()); }));
  // A count of 1 would send an acknowledgement if the session were attached, as the first test
  // shows; here the peer must see none.
  onLoop(loop, [&] { return proto->onIOIdle(0, 1); });
  onLoop(loop, [&] { connection->close(); });
  ASSERT_TRUE(channel.log.waitFor("closed true"));
  EXPECT_EQ(0u, countLines("ackrecv"));
}

// Secrets of the frames do not reach the log at any level.
TEST_F(WS2SIPConnectionTest, FrameLogLinesMaskSecrets) {
  startPeer();
  // Every level bit is set, and the capture starts before connecting so that it includes the
  // request line.
  LogTest::ScopedCapture cap(0xffffffffu);
  // A reconnection names the session and its key.
  connect(false, "/ws2sip.7?key=987654321");
  // The peer must get the real key: masking applies to the log, not to what is sent.
  ASSERT_TRUE(peerSaid("upgrade /ws2sip.7?key=987654321 "));
  ASSERT_TRUE(channel.log.waitFor("ready"));
  onLoop(loop, [&] {
    WS2SIP::HelloCmd h;
    h.userNumber = "1";
    h.userToken = "tok-SECRET";
    channel.session.frameWriter().writeHello(h);
    channel.session.frameWriter().writeInvite(
        "m=audio 5 RTP/SAVP 0\na=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:KEYSECRETKEYSECRET\n");
    channel.session.frameWriter().doFlush();
  });
  ASSERT_TRUE(peerSaid("recv 1 0 <hello"));
  // Checks the incoming direction as well. The listener still receives the key in full.
  command("send <invite>a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PEERSECRET</invite>");
  ASSERT_TRUE(
      channel.listener.log.waitFor("invite a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PEERSECRET"));
  std::string all;
  for (const auto& t : cap->texts())
    all += t + "\n";
  // Proves that the hello was logged at all; with an empty log the checks for missing secrets
  // would pass without meaning anything. The check for the GET line does the same for the session
  // key.
  EXPECT_NE(std::string::npos, all.find("userToken=\"***\"")) << all;
  EXPECT_EQ(std::string::npos, all.find("tok-SECRET"));
  EXPECT_EQ(std::string::npos, all.find("KEYSECRET"));
  EXPECT_EQ(std::string::npos, all.find("PEERSECRET"));
  EXPECT_NE(std::string::npos, all.find("GET /ws2sip.7?key=***")) << all;
  EXPECT_EQ(std::string::npos, all.find("987654321"));
}

} // namespace
