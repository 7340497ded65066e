// The WebSocket client against a real peer: a Node.js server on the `ws`
// package (tests/peers/ws/ws-server.js), plain, over TLS with the test CA and
// through tinyproxy's CONNECT tunnel.

#include "WSTestSupport.h"

#include "ASIO/ClientConnection.h"
#include "ASIO/HTTPProxyTransport.h"
#include "SSL/SSLEngine.h"
#include "SSL/SSLTransport.h"
#include "support/TempDir.h"
#include "support/TestCA.h"
#include "support/TinyProxy.h"

#include <sys/stat.h>

#include <cstdlib>

namespace {

using namespace WSTest;
using Protocols::WEBSocket;

constexpr unsigned Limit = 17u << 20; // above the 16 MB message

class WSPeerTest : public LoopTest {
protected:
  void SetUp() override {
    std::string missing = nodePeerMissing();
    // The skip returns before the loop is started. `started` then stays false, and TearDown leaves
    // the loop alone.
    if (!missing.empty()) GTEST_SKIP() << missing;
    LoopTest::SetUp();
  }

  void startServer(const std::vector<std::string>& args = {}) {
    port = startNodePeer(server, "ws-server.js", args);
    ASSERT_NE(port, 0u) << server.output(testsupport::Process::Stderr);
  }

  // A plain client connection to the server on `path`.
  ClientWS* connect(const std::string& path) {
    // Each connection gets a new Record. The previous client holds its own pointer to the old one,
    // so its late callbacks cannot show up in the new connection's results.
    rec = std::make_shared<Record>();
    return onLoop(loop, [&] {
      ClientWS* ws = new ClientWS(rec, path, "127.0.0.1:" + std::to_string(port), Limit);
      boost::shared_ptr<ASIO::ClientConnection> c(new ASIO::ClientConnection(ctx(), ws, "WSTest"));
      // 0x7F000001 is 127.0.0.1.
      c->connect(0x7F000001u, static_cast<int>(port), 5);
      streams.push_back(c);
      return ws;
    });
  }

  void send(ClientWS* ws, unsigned opcode, const std::string& data, bool fin = true) {
    // onLoop gives back the lambda's result, so the call lasts until the lambda has run and the
    // captured references stay valid.
    onLoop(loop, [&] {
      ws->sendFrame(fin, opcode, data.data(), static_cast<unsigned>(data.size()));
      return 0;
    });
  }

  bool waitText(const std::string& text, size_t from = 0) {
    return rec->waitFrame(WEBSocket::OpText, &text, from);
  }

  // Sends a binary message and checks both directions: the server's digest
  // of what it received, then the echo.
  void roundTrip(ClientWS* ws, size_t size) {
    std::string data = pattern(size);
    // Taken before sending, so that a reply to an earlier message cannot satisfy the waits below.
    size_t from = rec->frameCount();
    send(ws, WEBSocket::OpBinary, data);
    std::string expected = "got " + std::to_string(size) + " " + sha256Hex(data);
    ASSERT_TRUE(waitText(expected, from)) << "size " << size << rec->errorText();
    // Any binary frame ends this wait. Its content is compared afterwards, so a damaged echo is
    // reported as a difference and not as a timeout.
    ASSERT_TRUE(rec->waitFrame(WEBSocket::OpBinary, nullptr, from)) << size;
    auto frames = rec->framesCopy();
    const Frame* echo = nullptr;
    for (size_t i = from; i < frames.size(); ++i)
      if (frames[i].opcode == WEBSocket::OpBinary) echo = &frames[i];
    ASSERT_NE(echo, nullptr);
    EXPECT_EQ(echo->payload.size(), size);
    // Compared inside EXPECT_TRUE, as EXPECT_EQ would print both payloads on failure, up to 16 MB
    // each.
    EXPECT_TRUE(echo->payload == data) << "echo of " << size << " bytes differs";
  }

  testsupport::Process server;
  unsigned port = 0;
  std::shared_ptr<Record> rec;
};

TEST_F(WSPeerTest, PayloadsArriveIntactBothWays) {
  startServer();
  ClientWS* ws = connect("/echo");
  // Waiting for either outcome lets a refused handshake fail at once and not after the full time
  // limit. The next line then tells the two apart.
  ASSERT_TRUE(waitFor([&] { return rec->isOpen() || rec->isClosed(); })) << rec->errorText();
  ASSERT_TRUE(rec->isOpen()) << rec->errorText();
  // An empty message, both sides of each change in the frame's length form (125 and 126, 65535 and
  // 65536), and 16 MB, which is still below Limit.
  for (size_t size :
       {size_t(0), size_t(125), size_t(126), size_t(65535), size_t(65536), size_t(16u << 20)})
    roundTrip(ws, size);

  // The server's own 16 MB message.
  size_t from = rec->frameCount();
  // Asks the peer for 16777216 bytes, which is 16u << 20. They follow the same formula as
  // pattern(), so the expected data can be made here.
  send(ws, WEBSocket::OpText, "send 16777216");
  ASSERT_TRUE(rec->waitFrame(WEBSocket::OpBinary, nullptr, from));
  auto frames = rec->framesCopy();
  EXPECT_TRUE(frames.back().payload == pattern(16u << 20));

  // Text keeps its type.
  from = rec->frameCount();
  send(ws, WEBSocket::OpText, "plain text");
  EXPECT_TRUE(waitText("plain text", from));
}

TEST_F(WSPeerTest, PingsGetTheirPongs) {
  startServer();
  ClientWS* ws = connect("/echo");
  ASSERT_TRUE(waitFor([&] { return rec->isOpen() || rec->isClosed(); }));
  ASSERT_TRUE(rec->isOpen()) << rec->errorText();

  // Ours, answered by the peer with the same payload.
  send(ws, WEBSocket::OpPing, "abc");
  std::string abc = "abc";
  EXPECT_TRUE(rec->waitFrame(WEBSocket::OpPong, &abc));
  // The peer also reports the ping as a text message, which shows that the payload reached it.
  EXPECT_TRUE(waitText("pinged abc"));

  // The peer's, answered by us: the peer reports the pong it got.
  size_t from = rec->frameCount();
  send(ws, WEBSocket::OpText, "ping xyz");
  std::string xyz = "xyz";
  // ClientWS only records the ping. The pong that the peer reports next therefore comes from the
  // WEBSocket base class.
  EXPECT_TRUE(rec->waitFrame(WEBSocket::OpPing, &xyz, from));
  EXPECT_TRUE(waitText("pong xyz", from));
}

TEST_F(WSPeerTest, EachCloseCodeReachesTheHandler) {
  startServer();
  for (unsigned code : {1000u, 1001u, 1008u, 1011u, 4000u}) {
    // A close ends the connection, so each code needs a new one.
    ClientWS* ws = connect("/echo");
    ASSERT_TRUE(waitFor([&] { return rec->isOpen() || rec->isClosed(); }));
    ASSERT_TRUE(rec->isOpen()) << rec->errorText();
    send(ws, WEBSocket::OpText, "close " + std::to_string(code));
    std::string status;
    // The payload is the code alone, high byte first: 1000 is 0x03E8 and gives the bytes 03 E8. A
    // frame with a reason text after it would not match.
    status += static_cast<char>(code >> 8);
    status += static_cast<char>(code & 0xFF);
    EXPECT_TRUE(rec->waitFrame(WEBSocket::OpClose, &status)) << code;
    // We answer the close, the peer ends the connection.
    EXPECT_TRUE(waitFor([&] { return rec->isClosed(); })) << code;
    // The end of the connection after a finished close must not be recorded as an error.
    EXPECT_EQ(rec->errorText(), "") << code;
  }
}

TEST_F(WSPeerTest, ClientStartedCloseCompletes) {
  startServer();
  ClientWS* ws = connect("/echo");
  ASSERT_TRUE(waitFor([&] { return rec->isOpen() || rec->isClosed(); }));
  ASSERT_TRUE(rec->isOpen());
  onLoop(loop, [&] {
    ws->doCloseWS(nullptr);
    return 0;
  });
  // The record holds received frames only, so this is the peer's answer to our close and not the
  // frame we sent.
  EXPECT_TRUE(rec->waitFrame(WEBSocket::OpClose));
  EXPECT_TRUE(waitFor([&] { return rec->isClosed(); }));
  // The last check is on the peer's side: its process prints a line when it sees the connection
  // closed.
  EXPECT_FALSE(server.waitForLine("closed ", 10s).empty());
}

TEST_F(WSPeerTest, UpgradeResponseAndFirstFramesInOneRead) {
  startServer();
  connect("/raw/greet");
  std::string hello = "hello", world = "world";
  // Waits for the second message, so that both are recorded before the count is checked. The wait
  // looks from the first frame on, so it does not matter if they arrived earlier.
  EXPECT_TRUE(rec->waitFrame(WEBSocket::OpText, &world)) << rec->errorText();
  auto frames = rec->framesCopy();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].payload, hello);
  EXPECT_TRUE(rec->isOpen());
}

TEST_F(WSPeerTest, BadUpgradeResponsesFailTheHandshake) {
  startServer();
  struct Case {
    const char* path;
    const char* error;
  } cases[] = {
      {"/raw/status200", "Bad HTTP Response status 200"},
      {"/raw/badaccept", "[Sec-WebSocket-Accept] mismatch"},
      {"/raw/noaccept", "[Sec-WebSocket-Accept] not found"},
      {"/raw/connlist", "Bad CONNECTION method [keep-alive, Upgrade]"},
      {"/raw/redirect", "(redirect) 302"},
  };
  // connect() replaces the record for each path, so an error left by one case cannot satisfy the
  // next.
  for (const Case& c : cases) {
    connect(c.path);
    EXPECT_TRUE(waitFor([&] { return rec->isClosed(); })) << c.path;
    EXPECT_FALSE(rec->isOpen()) << c.path;
    EXPECT_NE(rec->errorText().find(c.error), std::string::npos)
        << c.path << ": " << rec->errorText();
  }
}

// wss:// with a server certificate of the test CA, checked by host name.
TEST_F(WSPeerTest, SecureWebSocketWithTheTestCA) {
  testsupport::TempDir dir;
  testsupport::TestCA ca(dir.file("ca"), "VX WS Test Root");
  auto leaf = ca.issue("leaf", "localhost", {"DNS:localhost", "IP:127.0.0.1"});
  // An empty certificate directory keeps the system's own roots out, which leaves the test CA as
  // the only trusted one. Both variables must be set before the client transport is created below.
  std::string emptyDir = dir.file("certs");
  mkdir(emptyDir.c_str(), 0700);
  // Read whenever a client context loads its trust store.
  setenv("SSL_CERT_FILE", ca.certFile().c_str(), 1);
  setenv("SSL_CERT_DIR", emptyDir.c_str(), 1);
  startServer({"--tls", leaf.chainFile, leaf.keyFile});

  rec = std::make_shared<Record>();
  ClientWS* ws = onLoop(loop, [&] {
    ClientWS* p = new ClientWS(rec, "/echo", "localhost:" + std::to_string(port), Limit);
    // The layers are stacked: the TCP connection feeds the TLS transport, which feeds the
    // WebSocket. The name checked is "localhost", although the connection goes to the numeric
    // address.
    SSLTransport* tls = SSLEngine::instance()->createClientTransport(ctx(), p, "localhost");
    boost::shared_ptr<ASIO::ClientConnection> c(new ASIO::ClientConnection(ctx(), tls, "WSSTest"));
    c->connect(0x7F000001u, static_cast<int>(port), 5);
    // closeStreams() goes through the list in order, so the TLS layer is closed before the TCP
    // connection under it.
    streams.push_back(tls->selfPtr());
    streams.push_back(c);
    return p;
  });
  ASSERT_TRUE(waitFor([&] { return rec->isOpen() || rec->isClosed(); })) << rec->errorText();
  ASSERT_TRUE(rec->isOpen()) << rec->errorText();
  // 70000 bytes need the 64-bit length form and do not fit in one TLS record, which holds at most
  // 16384 bytes, so the frame arrives in at least five pieces.
  roundTrip(ws, 70000);
  send(ws, WEBSocket::OpText, "over tls");
  EXPECT_TRUE(waitText("over tls"));
}

TEST_F(WSPeerTest, ThroughTheConnectProxy) {
  startServer();
  testsupport::TempDir dir;
  testsupport::TinyProxy proxy(dir.path());
  try {
    proxy.start({{port}, "", ""});
  } catch (const std::exception& e) {
    // A proxy that cannot be started skips the test and does not fail it.
    GTEST_SKIP() << "tinyproxy is not available: " << e.what();
  }
  rec = std::make_shared<Record>();
  ClientWS* ws = onLoop(loop, [&] {
    ClientWS* p = new ClientWS(rec, "/echo", "127.0.0.1:" + std::to_string(port), Limit);
    ASIO::HTTPProxyTransport* tunnel = new ASIO::HTTPProxyTransport(ctx(), p);
    tunnel->targetHost = "127.0.0.1";
    // The tunnel is told the server's port, while the connection below goes to the proxy's port.
    tunnel->targetPort = port;
    boost::shared_ptr<ASIO::ClientConnection> c(
        new ASIO::ClientConnection(ctx(), tunnel, "WSProxyTest"));
    c->connect(0x7F000001u, static_cast<int>(proxy.port()), 5);
    streams.push_back(c);
    return p;
  });
  ASSERT_TRUE(waitFor([&] { return rec->isOpen() || rec->isClosed(); })) << rec->errorText();
  ASSERT_TRUE(rec->isOpen()) << rec->errorText() << proxy.log();
  roundTrip(ws, 65536);
  // The echo would also work over a direct connection; the proxy's log shows that the tunnel was
  // really used.
  EXPECT_NE(proxy.log().find("CONNECT"), std::string::npos);
}

} // namespace
