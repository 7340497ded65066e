// A server XFL session over a real socket: accepted by an ASIO::TCPAcceptor,
// with a raw socket of the test as the client, which writes the upgrade and
// its masked frames by hand. The server answers every acknowledgement with
// its own, ignores binary frames with a warning, and its link gets the
// send-queue bound.

#include "WSTestSupport.h"
#include "XflTestSession.h"

#include "ASIO/Connection.h"
#include "ASIO/TCPAcceptor.h"
#include "Log/LogCapture.h"
#include "support/RawSocket.h"

#include <boost/weak_ptr.hpp>

#include <gtest/gtest.h>

namespace {

using namespace WSTest;
using Protocols::WEBSocket;
using testsupport::RawSocket;
using XflTest::MsgSession;

// A masked client frame (RFC 6455 5.3) with a fixed key.
std::string clientFrame(unsigned opcode, const std::string& payload) {
  // 0x80 marks the frame as final, so text (opcode 1) starts with 0x81.
  std::string f(1, static_cast<char>(0x80 | opcode));
  const unsigned char key[4] = {0x12, 0x34, 0x56, 0x78};
  if (payload.size() < 126) {
    // Here 0x80 is the mask bit and the low seven bits are the length: 5 bytes of payload give
    // 0x85.
    f += static_cast<char>(0x80 | payload.size());
  } else {
    // 126 announces a two-byte length, high byte first: 300 is sent as 1 and 44. The 64-bit form
    // is not built, so a payload must stay below 65536 bytes.
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xFF);
  }
  // The key goes out in clear between the length and the payload; the receiver needs it to undo
  // the XOR, which repeats every four bytes.
  f.append(reinterpret_cast<const char*>(key), 4);
  for (size_t i = 0; i < payload.size(); ++i)
    f += static_cast<char>(payload[i] ^ key[i & 3]);
  return f;
}

// The next unmasked server frame: opcode and payload; opcode -1 for none.
std::pair<int, std::string> readServerFrame(RawSocket& s) {
  // Waits up to five seconds; fewer than two bytes is reported as opcode -1, so a silent server
  // fails the comparison instead of hanging the test.
  const std::string head = s.recv(2, 5s);
  if (head.size() < 2) return {-1, std::string()};
  size_t len = static_cast<uint8_t>(head[1]) & 0x7F;
  if (len == 126) {
    const std::string ext = s.recv(2, 5s);
    // Rebuilds the length from high byte and low byte: 1 and 44 give 256 + 44 = 300. The casts
    // keep bytes above 127 from turning negative.
    len = (size_t(uint8_t(ext[0])) << 8) | uint8_t(ext[1]);
  }
  return {static_cast<uint8_t>(head[0]) & 0x0F, s.recv(len, 5s)};
}

// Binds each accepted connection to the one session of the fixture through a new protocol object.
// It holds references only, so the context and the session must outlive its use.
class ServerFactory : public ASIO::IConnectionFactory {
public:
  ServerFactory(boost::asio::io_context& c, MsgSession& s) : ctx(c), session(s) {}
  ASIO::Connection* newConnection(unsigned) override {
    XFL::WSProtocol* p = new XFL::WSProtocol(256, 1u << 20);
    p->session = &session;
    ASIO::Connection* c = new ASIO::Connection(ctx, p, "XflServerConn");
    return c;
  }
  boost::asio::io_context& ctx;
  MsgSession& session;
};

class XflServerTest : public LoopTest {
protected:
  void SetUp() override {
    LoopTest::SetUp();
    session.reset(new MsgSession(false));
    factory.reset(new ServerFactory(ctx(), *session));
    // The acceptor is set up on the loop thread. Port 0 lets the system choose a free port, which
    // is read back for the client.
    port = onLoop(loop, [this] {
      acceptor.reset(new ASIO::TCPAcceptor(factory.get(), ctx()));
      acceptor->setAddr("127.0.0.1", 0);
      acceptor->prepare(true);
      acceptor->start();
      return acceptor->localPort();
    });
    ASSERT_NE(port, 0u);
    ASSERT_TRUE(client.connect(port));
    ASSERT_TRUE(client.send("GET /xfl HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                            "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                            "Sec-WebSocket-Version: 13\r\n\r\n"));
    const std::string answer = client.recvUntil("\r\n\r\n", 5s, true);
    ASSERT_EQ(answer.compare(0, 12, "HTTP/1.1 101"), 0) << answer;
    // RFC 6455 4.1's sample key and answer.
    ASSERT_NE(answer.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos);
    // The client can hold the upgrade answer before the session is seen as bound, so the tests
    // wait for the connection. It is read on the loop, which owns it.
    ASSERT_TRUE(waitFor([this] { return onLoop(loop, [this] { return !!session->connection; }); }));
  }
  void TearDown() override {
    client.close();
    // SetUp may have stopped before the acceptor existed, and TearDown runs even then.
    if (acceptor)
      onLoop(loop, [this] {
        // Accepting stops first so that no new connection can bind to the session; then the live
        // one is closed, and only then is the session destroyed, all on the loop thread.
        acceptor->stop();
        acceptor.reset();
        if (session->connection) session->connection->close();
        session.reset();
        return 0;
      });
    LoopTest::TearDown();
    // Kept until the loop is down, since the acceptor was given a bare pointer to it.
    factory.reset();
  }

  std::unique_ptr<MsgSession> session;
  std::unique_ptr<ServerFactory> factory;
  boost::shared_ptr<ASIO::TCPAcceptor> acceptor;
  unsigned port = 0;
  RawSocket client;
};

TEST_F(XflServerTest, AnswersEachAcknowledgement) {
  // Three acknowledgements in one write, a data frame, one more: one answer
  // each, carrying the last frame received.
  ASSERT_TRUE(client.send(clientFrame(1, "<ack lrfId=\"0\" />") +
                          clientFrame(1, "<ack lrfId=\"0\" />") +
                          clientFrame(1, "<ack lrfId=\"0\" />")));
  for (int i = 0; i < 3; ++i) {
    std::pair<int, std::string> f = readServerFrame(client);
    EXPECT_EQ(f.first, 1) << i;
    EXPECT_EQ(f.second, "<ack lrfId=\"0\" />") << i;
  }
  ASSERT_TRUE(client.send(clientFrame(1, "<frame id=\"1\" ack=\"0\"><m v=\"x\"/></frame>")));
  ASSERT_TRUE(client.send(clientFrame(1, "<ack lrfId=\"0\" />")));
  std::pair<int, std::string> f = readServerFrame(client);
  EXPECT_EQ(f.first, 1);
  EXPECT_EQ(f.second, "<ack lrfId=\"1\" />");
  EXPECT_EQ(session->msgParser().delivered.lines(), std::vector<std::string>{"x"});
  // Nothing else was sent.
  EXPECT_EQ(client.recv(1, 200ms), "");
}

TEST_F(XflServerTest, AcknowledgementsReleaseTheServersFrames) {
  onLoop(loop, [this] {
    session->msgWriter().msg("one");
    session->msgWriter().msg("two");
    return 0;
  });
  EXPECT_EQ(readServerFrame(client).second, "<frame id=\"1\" ack=\"0\"><m v=\"one\"/></frame>");
  EXPECT_EQ(readServerFrame(client).second, "<frame id=\"2\" ack=\"0\"><m v=\"two\"/></frame>");
  ASSERT_TRUE(client.send(clientFrame(1, "<ack lrfId=\"1\" />")));
  // Carries 0 because the client has sent no data frame. Reading it also makes sure the
  // acknowledgement was handled before the queue is counted: two frames less the released one
  // leaves 1.
  EXPECT_EQ(readServerFrame(client).second, "<ack lrfId=\"0\" />");
  EXPECT_EQ(onLoop(loop, [this] { return session->outFrames; }), 1u);
}

TEST_F(XflServerTest, BinaryFramesAreIgnoredWithAWarning) {
  LogTest::ScopedCapture log(Log::WRN);
  ASSERT_TRUE(client.send(clientFrame(2, "<frame id=\"1\" ack=\"0\"><m v=\"bin\"/></frame>")));
  // A text frame behind it is still read: the link stays up.
  ASSERT_TRUE(client.send(clientFrame(1, "<frame id=\"1\" ack=\"0\"><m v=\"txt\"/></frame>")));
  ASSERT_TRUE(session->msgParser().delivered.waitForCount(1, 20s));
  // Once the frame is read to its end, nothing more came.
  onLoop(loop, [] { return 0; });
  EXPECT_EQ(session->msgParser().delivered.lines(), std::vector<std::string>{"txt"});
  bool warned = false;
  for (const std::string& t : log->texts())
    if (t.find("XFL::WSSession[") == 0 && t.find("] ignore frame type 2") != std::string::npos)
      warned = true;
  EXPECT_TRUE(warned);
}

TEST_F(XflServerTest, LinkGetsTheSendQueueBound) {
  EXPECT_EQ(onLoop(loop, [this] { return session->connection->llIOStream()->sendQueueLimit; }),
            WEBSocket::DefaultSendQueueLimit);
}

} // namespace
