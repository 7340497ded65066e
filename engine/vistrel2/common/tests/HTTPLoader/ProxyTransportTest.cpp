// The CONNECT tunnel against a raw proxy of the test: the exact request, the
// bytes that follow the answer, split answers and refusals.

#include "ASIO/ClientConnection.h"
#include "ASIO/HTTPProxyTransport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace AsioTest;

// Puts the transport between a scripted upper protocol and a real connection, with the test acting
// as the proxy. Only the connection is held by a smart pointer here; the transport and the upper
// protocol are passed down as raw pointers and not deleted by the fixture.
class ProxyTransport : public LoopTest {
protected:
  void TearDown() override {
    // The connection is used on the loop, so it is closed there, and before the base fixture takes
    // the loop down.
    closeOnLoop(conn);
    LoopTest::TearDown();
  }
  // Connects upper -> proxy transport -> connection to the listener, and
  // reads the CONNECT request the "proxy" receives.
  std::string start() {
    upper = new ScriptProtocol(ev);
    onLoop(loop, [this] {
      auto* t = new ASIO::HTTPProxyTransport(ctx(), upper);
      t->targetHost = "example.org";
      t->targetPort = 443;
      conn.reset(new ASIO::ClientConnection(ctx(), t, "TestConn"));
      conn->connect(0x7F000001u, static_cast<int>(listener.port()), 5);
      return 0;
    });
    peer = listener.accept();
    std::string got;
    // Reading single bytes stops exactly at the empty line. An empty read ends the wait, and the
    // partial text then fails the caller's comparison.
    while (got.find("\r\n\r\n") == std::string::npos) {
      std::string b = peer.recv(1, 5s);
      if (b.empty()) break;
      got += b;
    }
    return got;
  }

  std::shared_ptr<Events> ev = std::make_shared<Events>();
  ScriptProtocol* upper = nullptr;
  boost::shared_ptr<ASIO::ClientConnection> conn;
  PeerListener listener;
  PeerSocket peer;
};

// HELLO arrives in the same send as the proxy's answer. Those bytes belong to the upper protocol
// and must not be lost with the answer's header.
TEST_F(ProxyTransport, TunnelHandsOverWithFollowingBytes) {
  EXPECT_EQ(start(), "CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\n\r\n");
  peer.send("HTTP/1.1 200 Connection established\r\n\r\nHELLO");
  ASSERT_TRUE(ev->waitData(5));
  EXPECT_EQ(ev->received(), "HELLO");
  EXPECT_EQ(ev->connectCount(), 1);
  // The upper protocol now talks to the connection directly.
  onLoop(loop, [this] {
    upper->getStream()->sendRaw("ping", 4, 0);
    return 0;
  });
  EXPECT_EQ(peer.recv(4, 5s), "ping");
  peer.send("more");
  // The received data adds up, so the wait is for 9 bytes: 5 of HELLO and 4 of "more".
  ASSERT_TRUE(ev->waitData(9));
  EXPECT_EQ(ev->received(), "HELLOmore");
}

TEST_F(ProxyTransport, AnswerSplitAcrossReads) {
  start();
  peer.sendBytewise("HTTP/1.1 200 OK\r\n\r\n");
  ASSERT_TRUE(waitFor([this] { return ev->connectCount() == 1; }));
  EXPECT_EQ(ev->errorCount(), 0u);
}

// An answer of the proxy that must not open the tunnel, and a part of the expected error text.
struct Refusal {
  const char* name;
  std::string answer;
  const char* error;
};

class ProxyRefusal : public ProxyTransport, public ::testing::WithParamInterface<Refusal> {};

// The upper protocol must see one error and then the close, without ever being told that it is
// connected.
TEST_P(ProxyRefusal, ReachesUpperAsErrorThenClose) {
  start();
  peer.send(GetParam().answer);
  ASSERT_TRUE(ev->waitClosed(5s));
  EXPECT_EQ(ev->connectCount(), 0);
  ASSERT_EQ(ev->errorCount(), 1u);
  const std::string text = ev->read<std::string>([this] { return ev->errorTexts[0]; });
  EXPECT_NE(text.find(GetParam().error), std::string::npos) << text;
}

// A 204 is refused although it is a success status. TooLarge sends 5020 bytes without an empty
// line, so the transport has to stop at its limit of 4096 instead of waiting for the end of the
// header.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyRefusal,
    ::testing::Values(
        Refusal{"AuthRequired", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n",
                "HTTP Proxy decline connection to [example.org:443] with status 407, reason: "
                "Proxy Authentication Required"},
        Refusal{"OtherSuccess", "HTTP/1.1 204 No Content\r\n\r\n", "with status 204"},
        Refusal{"TooLarge", "HTTP/1.1 200 OK\r\nX: " + std::string(5000, 'a'),
                "HTTP Proxy response too large[4096]"}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

} // namespace
