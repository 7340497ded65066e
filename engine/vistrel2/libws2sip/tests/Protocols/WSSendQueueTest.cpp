// The send queue of a WebSocket link against peers that do not read: one
// that floods pings, one that reads nothing at all. The peer is a raw socket
// of the test that speaks the upgrade and the frames by hand.

#include "WSTestSupport.h"

#include "ASIO/ClientConnection.h"
#include "support/RawSocket.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdio>
#include <string>

namespace {

using namespace WSTest;
using Protocols::WEBSocket;
using testsupport::RawListener;
using testsupport::RawSocket;

// RFC 6455 4.2.2: base64 of SHA-1 of the key and the GUID.
std::string acceptFor(const std::string& key) {
  const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  unsigned char out[64];
  const int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
}

// Reads the client's upgrade request and answers it with 101.
bool answerUpgrade(RawSocket& peer) {
  const std::string request = peer.recvUntil("\r\n\r\n", 10s, true);
  const std::string field = "Sec-WebSocket-Key: ";
  const size_t at = request.find(field);
  if (at == std::string::npos) return false;
  const size_t end = request.find("\r\n", at);
  const std::string key = request.substr(at + field.size(), end - at - field.size());
  return peer.send("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                   "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                   acceptFor(key) + "\r\n\r\n");
}

// An unmasked server frame with a payload of at most 125 bytes.
std::string serverFrame(unsigned opcode, const std::string& payload) {
  return std::string(1, static_cast<char>(0x80 | opcode)) +
         std::string(1, static_cast<char>(payload.size())) + payload;
}

// The next masked client frame: its opcode and unmasked payload; opcode -1
// when none came.
std::pair<int, std::string> readClientFrame(RawSocket& peer, std::chrono::milliseconds timeout) {
  const std::string head = peer.recv(2, timeout);
  if (head.size() < 2) return {-1, std::string()};
  const unsigned opcode = static_cast<uint8_t>(head[0]) & 0x0F;
  size_t len = static_cast<uint8_t>(head[1]) & 0x7F;
  if (len == 126) {
    const std::string ext = peer.recv(2, timeout);
    len = (size_t(uint8_t(ext[0])) << 8) | uint8_t(ext[1]);
  } else if (len == 127) {
    const std::string ext = peer.recv(8, timeout);
    len = 0;
    for (char c : ext)
      len = (len << 8) | uint8_t(c);
  }
  const std::string key = peer.recv(4, timeout);
  std::string payload = peer.recv(len, timeout);
  if (key.size() < 4 || payload.size() < len) return {-1, std::string()};
  for (size_t i = 0; i < payload.size(); ++i)
    payload[i] = static_cast<char>(payload[i] ^ key[i & 3]);
  return {static_cast<int>(opcode), payload};
}

// A 125-byte ping payload that names its number.
std::string pingPayload(unsigned i) {
  char head[16];
  std::snprintf(head, sizeof head, "ping%08u", i);
  std::string p(head);
  p.resize(125, '.');
  return p;
}

class WSSendQueue : public LoopTest {
protected:
  // Connects a client to the test's listener and completes the upgrade.
  void open(unsigned limit = 0) {
    rec = std::make_shared<Record>();
    const unsigned port = listener.port();
    onLoop(loop, [&] {
      ws = new ClientWS(rec, "/", "127.0.0.1:" + std::to_string(port));
      if (limit) ws->sendQueueLimit = limit;
      conn.reset(new ASIO::ClientConnection(ctx(), ws, "WSQueueTest"));
      conn->connect(0x7F000001u, static_cast<int>(port), 5);
      streams.push_back(conn);
      return 0;
    });
    peer = listener.accept();
    ASSERT_TRUE(peer.valid());
    // Little room in the kernel on both sides, so that what the peer does
    // not read stays in the client's queue.
    peer.setRcvBuf(4096);
    ASSERT_TRUE(answerUpgrade(peer));
    ASSERT_TRUE(waitFor([&] { return rec->isOpen() || rec->isClosed(); }));
    ASSERT_TRUE(rec->isOpen()) << rec->errorText();
    onLoop(loop, [&] {
      conn->setSysSNDBuf(4096);
      return 0;
    });
  }

  unsigned queued() {
    return onLoop(loop, [&] { return conn->bytesInSendQueue(); });
  }

  RawListener listener;
  RawSocket peer;
  std::shared_ptr<Record> rec;
  ClientWS* ws = nullptr;
  boost::shared_ptr<ASIO::ClientConnection> conn;
};

TEST_F(WSSendQueue, EveryLinkGetsTheDefaultBound) {
  EXPECT_EQ(WEBSocket::DefaultSendQueueLimit, 16u << 20);
  EXPECT_EQ(WEBSocket::defaultSendQueueLimit(), 16u << 20);
  open();
  EXPECT_EQ(onLoop(loop, [&] { return conn->sendQueueLimit; }), 16u << 20);

  // The setting applies to links made after it; 0 leaves them unbounded.
  WEBSocket::setDefaultSendQueueLimit(1234);
  std::unique_ptr<ClientWS> other(new ClientWS(rec, "/", "h"));
  EXPECT_EQ(other->sendQueueLimit, 1234u);
  WEBSocket::setDefaultSendQueueLimit(WEBSocket::DefaultSendQueueLimit);
}

// A peer that pings without end and never reads: each pong waiting to be
// written is replaced by the newest instead of being queued again, and the
// link stays open; once the peer reads, the last pong answers the last ping.
TEST_F(WSSendQueue, PingFloodQueuesOnePong) {
  open();
  const unsigned pings = 5000; // 640 KB of pongs, far beyond the kernel buffers
  std::string flood;
  flood.reserve(pings * 127);
  for (unsigned i = 0; i < pings; ++i)
    flood += serverFrame(WEBSocket::OpPing, pingPayload(i));
  ASSERT_TRUE(peer.send(flood));
  ASSERT_TRUE(waitFor([&] { return rec->frameCount() >= pings || rec->isClosed(); }, 60s));
  ASSERT_FALSE(rec->isClosed()) << rec->errorText();
  // One pong in the queue (being written), at most one more held back.
  EXPECT_LE(queued(), 2u * (2 + 4 + 125));

  // Now the peer reads: pongs with ping payloads, ending with the last one.
  std::string last;
  unsigned pongs = 0;
  for (;;) {
    std::pair<int, std::string> f = readClientFrame(peer, 5s);
    if (f.first < 0) break;
    EXPECT_EQ(f.first, static_cast<int>(WEBSocket::OpPong));
    ++pongs;
    last = f.second;
    if (last == pingPayload(pings - 1)) break;
  }
  EXPECT_EQ(last, pingPayload(pings - 1));
  EXPECT_LT(pongs, pings);
  EXPECT_FALSE(rec->isClosed());
}

// A peer that reads nothing: once the queued bytes reach the bound the link
// closes instead of holding ever more.
TEST_F(WSSendQueue, APeerThatNeverReadsIsDisconnectedAtTheBound) {
  const unsigned limit = 256 * 1024;
  open(limit);
  EXPECT_EQ(onLoop(loop, [&] { return conn->sendQueueLimit; }), limit);
  const std::string piece(16 * 1024, 'd');
  unsigned sent = 0, maxQueued = 0;
  while (sent < 1000 && !rec->isClosed()) {
    onLoop(loop, [&] {
      ws->sendFrame(true, WEBSocket::OpBinary, piece.data(), static_cast<unsigned>(piece.size()));
      if (conn->bytesInSendQueue() > maxQueued) maxQueued = conn->bytesInSendQueue();
      return 0;
    });
    ++sent;
  }
  EXPECT_TRUE(waitFor([&] { return rec->isClosed(); }));
  EXPECT_LT(sent, 1000u);
  EXPECT_LE(maxQueued, limit + piece.size() + 14);
}

} // namespace
