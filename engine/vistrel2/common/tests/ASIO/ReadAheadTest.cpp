// Reading ahead: small ReadAll requests served from one socket read, large
// ones read straight into their destination, and the order of pushed-back
// bytes, read-ahead bytes and new socket bytes whatever the protocol asks.

#include "ASIO/SocketImpl.h"
#include "StreamFixture.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace AsioTest;
using ASIO::Connection;
using ASIO::IOStream;

namespace {

// u32 little-endian body length, then the body.
std::string frame(const std::string& body) {
  const uint32_t n = static_cast<uint32_t>(body.size());
  std::string f(4, '\0');
  for (int i = 0; i < 4; ++i)
    f[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return f + body;
}

std::string bodyOf(size_t index, size_t size) {
  std::string b(size, '\0');
  for (size_t i = 0; i < size; ++i)
    b[i] = static_cast<char>('a' + (index * 7 + i) % 26);
  return b;
}

// A length-prefixed reader: the header and each body are ReadAll requests
// into their own places (the body into a buffer of its exact size).
struct FrameReader {
  char header[4] = {};
  std::vector<char> body;
  bool inBody = false;
  std::vector<std::string> frames;
  unsigned wrongPlace = 0;

  void start(IOStream* s) {
    s->readMode = IOStream::ReadAll;
    s->requestData(header, 4);
  }
  bool onData(IOStream*, void*& data, unsigned long& size) {
    if (!inBody) {
      if (data != header || size != 4) ++wrongPlace;
      uint32_t n;
      std::memcpy(&n, header, 4);
      if (n) {
        body.assign(n, '\0');
        inBody = true;
        data = body.data();
        size = n;
        return true;
      }
      frames.emplace_back();
    } else {
      if (data != body.data() || size != body.size()) ++wrongPlace;
      frames.emplace_back(body.data(), body.size());
      inBody = false;
    }
    data = header;
    size = 4;
    return true;
  }
};

class ReadAheadTest : public StreamTest {
protected:
  void useReader(bool startAtOnce) {
    create();
    proto->connectedHook = [this, startAtOnce](IOStream* s) {
      s->readMode = IOStream::ReadAll;
      if (startAtOnce) reader.start(s);
    };
    proto->dataHook = [this](IOStream* s, void*& data, unsigned long& size) {
      return reader.onData(s, data, size);
    };
  }
  size_t framesRead() {
    return onLoop(loop, [this] { return reader.frames.size(); });
  }
  // Waits until the client's socket holds n unread bytes.
  bool waitAvailable(size_t n) {
    return waitFor(
        [&] { return onLoop(loop, [&] { return conn->socketImpl().socket.available(); }) == n; });
  }

  FrameReader reader;
};

} // namespace

TEST_F(ReadAheadTest, SmallRequestsAreServedFromOneSocketRead) {
  useReader(false);
  connectPeer();
  ASSERT_TRUE(waitFor([this] { return ev->connectCount() == 1; }));
  std::string wire;
  std::vector<std::string> bodies;
  for (size_t i = 0; i < 200; ++i) {
    bodies.push_back(bodyOf(i, i % 61));
    wire += frame(bodies.back());
  }
  ASSERT_LT(wire.size(), Connection::READ_AHEAD_SIZE);
  ASSERT_TRUE(peer.send(wire));
  ASSERT_TRUE(waitAvailable(wire.size()));
  onLoop(loop, [this] {
    reader.start(conn.get());
    return 0;
  });
  ASSERT_TRUE(waitFor([this] { return framesRead() == 200; }));
  onLoop(loop, [&] {
    EXPECT_EQ(bodies, reader.frames);
    EXPECT_EQ(0u, reader.wrongPlace);
    // One read brought all 400 blocks; the second waits for more.
    EXPECT_EQ(2u, conn->readOperations());
    EXPECT_EQ(0u, conn->readAheadBytes());
  });
}

struct ChunkCase {
  const char* what;
  size_t chunk; // bytes per send, 0: everything at once
};

class ReadAheadChunks : public ReadAheadTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(ReadAheadChunks, EveryFrameArrivesWholeInItsOwnPlace) {
  useReader(true);
  connectPeer();
  ASSERT_TRUE(waitFor([this] { return ev->connectCount() == 1; }));
  // Around the direct-read limit and well beyond the read-ahead buffer.
  const unsigned half = Connection::DIRECT_READ_SIZE;
  const std::vector<size_t> sizes = {0,        1,
                                     3,        4,
                                     5,        100,
                                     half - 5, half - 4,
                                     half - 3, half,
                                     40000,    0,
                                     7,        100000,
                                     2,        65536,
                                     9,        1500,
                                     32768,    32764,
                                     1,        Connection::READ_AHEAD_SIZE + 3,
                                     5};
  std::string wire;
  std::vector<std::string> bodies;
  for (size_t i = 0; i < sizes.size(); ++i) {
    bodies.push_back(bodyOf(i, sizes[i]));
    wire += frame(bodies.back());
  }
  const size_t chunk = GetParam().chunk ? GetParam().chunk : wire.size();
  for (size_t at = 0; at < wire.size(); at += chunk)
    ASSERT_TRUE(peer.send(wire.substr(at, chunk)));
  ASSERT_TRUE(waitFor([&] { return framesRead() == sizes.size(); }));
  onLoop(loop, [&] {
    EXPECT_EQ(bodies, reader.frames);
    EXPECT_EQ(0u, reader.wrongPlace);
  });
}

INSTANTIATE_TEST_SUITE_P(Sends, ReadAheadChunks,
                         ::testing::Values(ChunkCase{"whole", 0}, ChunkCase{"bytes_of_7", 7},
                                           ChunkCase{"bytes_of_1000", 1000},
                                           ChunkCase{"bytes_of_20000", 20000}),
                         [](const ::testing::TestParamInfo<ChunkCase>& info) {
                           return std::string(info.param.what);
                         });

TEST_F(ReadAheadTest, PushedBackBytesComeBeforeTheBytesReadAhead) {
  create();
  std::vector<std::string> blocks;
  char buf[4];
  proto->connectedHook = [&](IOStream*) {};
  proto->dataHook = [&](IOStream* s, void*& data, unsigned long& size) {
    blocks.emplace_back(static_cast<const char*>(data), size);
    if (blocks.size() == 1) s->returnData("xy", 2);
    data = buf;
    size = 4;
    return true;
  };
  connectPeer();
  ASSERT_TRUE(waitFor([this] { return ev->connectCount() == 1; }));
  ASSERT_TRUE(peer.send("ABCDEFGH"));
  ASSERT_TRUE(waitAvailable(8));
  onLoop(loop, [&] {
    conn->readMode = IOStream::ReadAll;
    conn->requestData(buf, 2);
    return 0;
  });
  ASSERT_TRUE(waitFor([&] { return onLoop(loop, [&] { return blocks.size(); }) == 3; }));
  EXPECT_EQ((std::vector<std::string>{"AB", "xyCD", "EFGH"}), onLoop(loop, [&] { return blocks; }));
}

TEST_F(ReadAheadTest, AReadSomeAfterReadAllTakesTheBytesReadAheadFirst) {
  create();
  std::vector<std::string> blocks;
  char head[4];
  proto->connectedHook = [&](IOStream*) {};
  proto->dataHook = [&](IOStream* s, void*& data, unsigned long& size) {
    blocks.emplace_back(static_cast<const char*>(data), size);
    // After the header the stream carries another protocol's bytes (as
    // after a switch to TLS): whatever arrives, as it comes.
    s->readMode = IOStream::ReadSome;
    data = proto->buffer.data();
    size = proto->buffer.size();
    return true;
  };
  connectPeer();
  ASSERT_TRUE(waitFor([this] { return ev->connectCount() == 1; }));
  ASSERT_TRUE(peer.send("HEADrest-of-it"));
  ASSERT_TRUE(waitAvailable(14));
  onLoop(loop, [&] {
    conn->readMode = IOStream::ReadAll;
    conn->requestData(head, 4);
    return 0;
  });
  ASSERT_TRUE(waitFor([&] { return onLoop(loop, [&] { return blocks.size(); }) == 2; }));
  ASSERT_TRUE(peer.send("more"));
  ASSERT_TRUE(waitFor([&] { return onLoop(loop, [&] { return blocks.size(); }) == 3; }));
  EXPECT_EQ((std::vector<std::string>{"HEAD", "rest-of-it", "more"}),
            onLoop(loop, [&] { return blocks; }));
}

TEST_F(ReadAheadTest, AProtocolThatClosesStopsTheBlocksReadAhead) {
  useReader(false);
  proto->dataHook = [this](IOStream* s, void*& data, unsigned long& size) {
    const bool more = reader.onData(s, data, size);
    if (reader.frames.size() == 3) s->close();
    return more;
  };
  connectPeer();
  ASSERT_TRUE(waitFor([this] { return ev->connectCount() == 1; }));
  std::string wire;
  for (size_t i = 0; i < 10; ++i)
    wire += frame(bodyOf(i, 10));
  ASSERT_TRUE(peer.send(wire));
  ASSERT_TRUE(waitAvailable(wire.size()));
  onLoop(loop, [this] {
    reader.start(conn.get());
    return 0;
  });
  ASSERT_TRUE(ev->waitClosed());
  EXPECT_EQ(3u, framesRead());
  EXPECT_EQ(1, ev->closeCount());
}
