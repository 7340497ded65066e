/*
 * Drives a length-prefixed test protocol over a real socket pair to check how BufferedStream
 * gathers bytes, grows its buffer and gives up. A test calls start(), sends bytes from the peer,
 * then waits until the protocol has recorded messages or a close in the shared event record.
 * Protocol callbacks run on the loop thread, so tests look at the protocol and connection through
 * onLoop() and at the messages through the record's read(). The buffer's initial size and limit
 * are chosen per test, since they decide which path is taken.
 */
#include "Protocols/BufferedStream.h"
#include "ASIO/ClientConnection.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace AsioTest;
using ASIO::IOStream;

namespace {

struct BSEvents : Events {
  std::vector<std::string> messages;
  int calls = 0;
};

// Messages of a 4-byte length and a payload; "stop" stops reading, "\n" ends
// a message in terminator mode.
class MsgProto : public Protocols::BufferedStream {
public:
  MsgProto(std::shared_ptr<BSEvents> ev, unsigned initial, unsigned limit)
      : Protocols::BufferedStream(initial, limit), events(std::move(ev)) {}

  // Returns how many bytes it used up; 0 means the message is not whole yet, and waitBytes then
  // says how many must be buffered. For "hello", 4 bytes give a length of 5, so it asks for 9 and
  // returns 0; once 9 are there it records the payload and returns 9.
  unsigned onNewData(void* data, unsigned size) override {
    events->note([this] { ++events->calls; });
    const char* p = static_cast<const char*>(data);
    if (terminated) {
      const void* eol = memchr(p, '\n', size);
      // A line has no announced length, so one more byte is always worth a call. This also keeps
      // the wait size small, so a long line runs into the full buffer and not into the wait check.
      waitBytes = 1;
      if (!eol) return 0;
      unsigned n = static_cast<unsigned>(static_cast<const char*>(eol) - p) + 1;
      record(std::string(p, n - 1));
      return n;
    }
    if (size < 4) {
      waitBytes = 4;
      return 0;
    }
    uint32_t len;
    memcpy(&len, p, 4);
    // size is at least 4 here, so the subtraction cannot wrap, whereas 4 + len could for a huge
    // length.
    if (size - 4 < len) {
      waitBytes = 4 + len;
      return 0;
    }
    std::string msg(p + 4, len);
    record(msg);
    waitBytes = msg == "stop" ? StopReading : 4;
    return 4 + len;
  }
  void record(const std::string& m) {
    events->note([&] { events->messages.push_back(m); });
  }
  void onError(IOStream*, unsigned op, const ASIO::Error& error) override {
    events->note([&] {
      events->errorOps.push_back(op);
      events->errorTexts.push_back(error.message());
    });
  }
  void onClose(IOStream*) override {
    events->note([this] { ++events->closed; });
  }
  unsigned held() const { return readBuffer.size(); }
  unsigned capacity() const { return readBuffer.capacity(); }

  // Shared with the fixture, so the record can still be read after the protocol object is gone.
  std::shared_ptr<BSEvents> events;
  bool terminated = false;
};

std::string msg(const std::string& payload) {
  uint32_t len = static_cast<uint32_t>(payload.size());
  std::string out(4, '\0');
  memcpy(&out[0], &len, 4);
  return out + payload;
}

class BufferedStreamTest : public LoopTest {
protected:
  // The connection is closed on the loop, so this must come before the base class tears down.
  void TearDown() override {
    closeOnLoop(conn);
    LoopTest::TearDown();
  }
  void start(unsigned initial = 64, unsigned limit = 8192, bool terminated = false) {
    proto = new MsgProto(ev, initial, limit);
    proto->terminated = terminated;
    conn.reset(new ASIO::ClientConnection(ctx(), proto, "BSConn"));
    onLoop(loop, [this] {
      // The address is the loopback one, given as an integer in host order.
      conn->connect(0x7F000001u, static_cast<int>(listener.port()), 5);
      return 0;
    });
    peer = listener.accept();
    ASSERT_TRUE(peer.valid());
  }
  std::vector<std::string> messages() {
    return ev->read<std::vector<std::string>>([this] { return ev->messages; });
  }

  std::shared_ptr<BSEvents> ev = std::make_shared<BSEvents>();
  MsgProto* proto = nullptr;
  boost::shared_ptr<ASIO::ClientConnection> conn;
  PeerListener listener;
  PeerSocket peer;
};

} // namespace

TEST_F(BufferedStreamTest, MessagesInOneSegmentAndLargerThanTheBuffer) {
  start(64, 8192);
  std::vector<std::string> expected{
      "", "a", std::string(10, 'b'), std::string(100, 'c'), std::string(5000, 'd'), "e"};
  std::string wire;
  for (const std::string& m : expected)
    wire += msg(m);
  ASSERT_TRUE(peer.send(wire));
  ASSERT_TRUE(waitFor([&] { return messages().size() == expected.size(); }));
  EXPECT_EQ(expected, messages());
  // The longest message is 5000 bytes plus its 4-byte length, so a buffer that began at 64 must
  // have grown to 5004 or more.
  EXPECT_GE(onLoop(loop, [this] { return proto->capacity(); }), 5004u);
  EXPECT_EQ(0u, ev->errorCount());
}

TEST_F(BufferedStreamTest, OneByteAtATime) {
  start(16, 256);
  ASSERT_TRUE(peer.sendBytewise(msg("hello") + msg("") + msg("world")));
  ASSERT_TRUE(waitFor([&] { return messages().size() == 3; }));
  EXPECT_EQ((std::vector<std::string>{"hello", "", "world"}), messages());
}

TEST_F(BufferedStreamTest, WaitingForMoreThanTheLimitIsAReadError) {
  start(64, 8192);
  // Only 100 bytes are sent, but their length field says 9000. The error therefore comes from the
  // 4 + 9000 = 9004 bytes asked for, not from the amount received.
  ASSERT_TRUE(peer.send(msg(std::string(9000, 'x')).substr(0, 100)));
  ASSERT_TRUE(ev->waitClosed());
  ASSERT_EQ(1u, ev->errorCount());
  EXPECT_EQ(IOStream::OpRead, ev->errorOps[0]);
  EXPECT_EQ(
      "BufferedStream::onDataReceived() - waiting for 9004 bytes, but max allowed buffer is 8192",
      ev->errorTexts[0]);
}

TEST_F(BufferedStreamTest, AFullBufferGrowsUpToItsLimit) {
  start(64, 256, true);
  ASSERT_TRUE(peer.send(std::string(100, 'a') + "\n"));
  ASSERT_TRUE(waitFor([&] { return messages().size() == 1; }));
  // The first line, 101 bytes, outgrew the initial 64 but fitted in 256. These 400 bytes hold no
  // newline, so nothing is consumed and the buffer reaches its limit.
  ASSERT_TRUE(peer.send(std::string(400, 'z')));
  ASSERT_TRUE(ev->waitClosed());
  ASSERT_EQ(1u, ev->errorCount());
  EXPECT_NE(std::string::npos, ev->errorTexts[0].find("read buffer is full")) << ev->errorTexts[0];
}

TEST_F(BufferedStreamTest, StopReadingEndsTheReads) {
  start();
  ASSERT_TRUE(peer.send(msg("one") + msg("stop")));
  ASSERT_TRUE(waitFor([&] { return messages().size() == 2; }));
  // Taken after both messages are in, so a later increase could only come from a new read.
  int calls = ev->read<int>([this] { return ev->calls; });
  ASSERT_TRUE(peer.send(msg("ignored")));
  loopTurns(loop); // the bytes are in the socket: a read would have run
  EXPECT_EQ(calls, ev->read<int>([this] { return ev->calls; }));
  EXPECT_EQ(0, ev->closeCount());
}

TEST_F(BufferedStreamTest, DetachingLeavesTheUnconsumedBytesWithTheStream) {
  start();
  std::string partial = msg("complete") + msg("partial").substr(0, 6);
  ASSERT_TRUE(peer.send(partial));
  ASSERT_TRUE(waitFor([&] { return messages().size() == 1; }));
  // The message is recorded inside onNewData(), before its bytes leave the buffer, so the test
  // also waits for the held count. The 6 bytes left are the 4-byte length and "pa".
  ASSERT_TRUE(waitFor([&] { return onLoop(loop, [this] { return proto->held(); }) == 6u; }));
  std::string handed = onLoop(loop, [this] {
    // Detaching, destroying the protocol and copying the handover happen in one loop task, so no
    // read can run in between.
    conn->protocol = nullptr;
    proto->onStreamDetached(conn.get());
    proto->postDestroyProtocol(ctx());
    return std::string(conn->handover.data(), conn->handover.size());
  });
  EXPECT_EQ(msg("partial").substr(0, 6), handed);
}
