#include "ASIO/IOTransport.h"
#include "ASIO/ReadBuffer.h"
#include "ASIO/StreamFixture.h"
#include "Exception/Exception.h"
#include "Log/Levels.h"
#include "Protocols/LPProtocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>

using namespace AsioTest;
using ASIO::IOStream;

namespace {

// Passes everything through unchanged: the simplest layer there is.
class PassThrough : public ASIO::IOTransport {
public:
  PassThrough(boost::asio::io_context& ctx, Protocols::IProtocol* upper,
              std::atomic<int>& destroyed)
      : ASIO::IOTransport(ctx, "PassThrough", upper), m_destroyed(destroyed) {}
  ~PassThrough() override { ++m_destroyed; }

  void onConnected(IOStream* lower) override {
    ASIO::IOTransport::onConnected(lower);
    iosOnConnected();
  }
  void requestData(void* data, unsigned size) override {
    if (!lowerStream) return;
    lowerStream->readMode = readMode;
    lowerStream->requestData(data, size);
  }
  void sendBuffer(Utils::IBuffer* b) override {
    if (lowerStream)
      lowerStream->sendBuffer(b);
    else
      b->destroyBuffer();
  }
  bool onDataReceived(IOStream* lower, void*& data, unsigned long& size) override {
    bool more = iosOnDataReceived(data, size);
    lower->readMode = readMode;
    return more;
  }

private:
  std::atomic<int>& m_destroyed;
};

// XORs every byte with a key, producing its input itself and serving the
// upper protocol's reads through a ReadBuffer, as a decrypting layer does.
class XorTransport : public ASIO::IOTransport {
public:
  XorTransport(boost::asio::io_context& ctx, Protocols::IProtocol* upper)
      : ASIO::IOTransport(ctx, "XorTransport", upper), reader(this), input(4096) {}

  void onConnected(IOStream* lower) override {
    ASIO::IOTransport::onConnected(lower);
    lower->readMode = ReadSome;
    lower->requestData(input.data(), 4096);
    iosOnConnected();
  }
  void requestData(void* data, unsigned size) override { reader.requestData(data, size); }
  void sendBuffer(Utils::IBuffer* b) override {
    if (lowerStream) {
      auto* out = new Utils::Buffer(b->bufferSize(), b->bufferData(), b->bufferFlags());
      for (unsigned i = 0; i < out->size(); ++i)
        out->data()[i] ^= Key;
      lowerStream->sendBuffer(out);
    }
    b->destroyBuffer();
  }
  bool onDataReceived(IOStream*, void*& data, unsigned long& size) override {
    char* p = static_cast<char*>(data);
    for (unsigned long i = 0; i < size; ++i)
      p[i] ^= Key;
    reader.onNewData(p, static_cast<unsigned>(size));
    data = input.data();
    size = 4096;
    return !isClosed();
  }

  static constexpr char Key = 0x5A;
  ASIO::ReadBuffer reader;
  std::vector<char> input;
};

// A layer whose constructor fails after the transport base is complete.
class ThrowingTransport : public PassThrough {
public:
  ThrowingTransport(boost::asio::io_context& ctx, Protocols::IProtocol* upper,
                    std::atomic<int>& destroyed, std::atomic<int>& membersDestroyed)
      : PassThrough(ctx, upper, destroyed), member(&membersDestroyed) {
    // Already reachable through its weak self-reference, as every transport.
    if (selfPtr().get() != this) return;
    throw std::runtime_error("no room for this layer");
  }

  struct Member {
    explicit Member(std::atomic<int>* c) : counter(c) {}
    ~Member() { ++*counter; }
    std::atomic<int>* counter;
  } member;
};

std::string xored(std::string s) {
  for (char& c : s)
    c ^= XorTransport::Key;
  return s;
}

class EchoLP : public Protocols::LPProtocol {
public:
  EchoLP() : Protocols::LPProtocol(8) {}
  bool onGetPacket(Protocols::LPPacket* p) override {
    sendPacket(p);
    return false;
  }
};

std::string lpPacket(const std::string& body) {
  uint32_t total = static_cast<uint32_t>(8 + body.size());
  std::string out(8, '\0');
  memcpy(&out[0], &total, 4);
  return out + body;
}

class IOTransportTest : public StreamTest {
protected:
  // conn <- transport <- ScriptProtocol
  PassThrough* build() {
    proto = new ScriptProtocol(ev);
    auto* t = new PassThrough(ctx(), proto, destroyed);
    conn.reset(new ASIO::ClientConnection(ctx(), t, "Lower"));
    return t;
  }
  std::atomic<int> destroyed{0};
};

} // namespace

TEST_F(IOTransportTest, NamesSettingsAndChainBeforeAndAfterTheConnection) {
  LogCapture log(Log::PNC);
  PassThrough* t = build();
  boost::shared_ptr<IOStream> top = t->selfPtr();
  onLoop(loop, [&] {
    EXPECT_EQ("LOST_IO_TRANSPORT", t->localName());
    EXPECT_EQ("LOST_IO_TRANSPORT", t->remoteName());
    t->setIOTimeOut(30, 4);
    EXPECT_EQ(0u, t->getIOTimeOutSec());
    EXPECT_EQ(t, t->llIOStream());
    EXPECT_THROW(t->returnData("x", 1), Exception);
    return 0;
  });
  EXPECT_TRUE(
      log.contains("PassThrough::setIOTimeOut(30, 4) - stream not defined for this transport"));
  EXPECT_TRUE(log.contains("IOTransport::returnData"));
  connectPeer();
  ASSERT_TRUE(waitFor([this] { return ev->connectCount() == 1; }));
  onLoop(loop, [&] {
    EXPECT_EQ(conn->localName(), t->localName());
    EXPECT_EQ(conn->remoteName(), t->remoteName());
    EXPECT_EQ(conn.get(), t->llIOStream());
    EXPECT_EQ(t, conn->hlIOStream());
    t->setIOTimeOut(30, 4);
    EXPECT_EQ(30u, conn->getIOTimeOutSec());
    EXPECT_EQ(30u, t->getIOTimeOutSec());
    return 0;
  });
  peer.send("hello");
  ASSERT_TRUE(ev->waitData(5));
  onLoop(loop, [&] {
    t->sendRaw("world", 5, 0);
    return 0;
  });
  EXPECT_EQ("world", peer.recv(5));
}

TEST_F(IOTransportTest, ThreeLayersFromTopToBottom) {
  proto = new ScriptProtocol(ev);
  auto* top = new PassThrough(ctx(), proto, destroyed);
  auto* middle = new PassThrough(ctx(), top, destroyed);
  conn.reset(new ASIO::ClientConnection(ctx(), middle, "Lower"));
  connectPeer();
  ASSERT_TRUE(waitFor([this] { return ev->connectCount() == 1; }));
  onLoop(loop, [&] {
    EXPECT_EQ(conn.get(), top->llIOStream());
    EXPECT_EQ(top, conn->hlIOStream());
    EXPECT_EQ(conn->remoteName(), top->remoteName());
    return 0;
  });
  peer.send("abc");
  ASSERT_TRUE(ev->waitData(3));
  proto->closeHook = [&](IOStream* s) {
    // Every layer below has closed before the top protocol hears of it.
    EXPECT_EQ(top, s);
    EXPECT_TRUE(conn->isClosed());
    EXPECT_TRUE(middle->isClosed());
  };
  onLoop(loop, [&] {
    top->close();
    return 0;
  });
  EXPECT_EQ(1, ev->closeCount());
  EXPECT_TRUE(peer.waitClosed());
  conn.reset();
  // Nothing else holds the layers: they go with the connection.
  EXPECT_TRUE(waitFor([this] { return destroyed.load() == 2; }));
  EXPECT_TRUE(waitFor([this] { return ev->read<int>([this] { return ev->destroyed; }) == 1; }));
}

TEST_F(IOTransportTest, LowerErrorsReachTheUpperProtocolOnce) {
  PassThrough* t = build();
  IOStream* errorStream = nullptr;
  connectPeer();
  ASSERT_TRUE(waitFor([this] { return ev->connectCount() == 1; }));
  proto->closeHook = [&](IOStream* s) { errorStream = s; };
  peer.close();
  ASSERT_TRUE(ev->waitClosed());
  ASSERT_EQ(1u, ev->errorCount());
  EXPECT_EQ(IOStream::OpRead, ev->errorOps[0]);
  EXPECT_TRUE(ev->errorBeforeClose);
  EXPECT_EQ(t, onLoop(loop, [&] { return errorStream; }));
  EXPECT_EQ(1, ev->closeCount());
}

TEST_F(IOTransportTest, TransportDiesWithItsLowerStreamUnlessHeld) {
  PassThrough* t = build();
  boost::shared_ptr<IOStream> held = t->selfPtr();
  connectPeer();
  ASSERT_TRUE(waitFor([this] { return ev->connectCount() == 1; }));
  onLoop(loop, [&] {
    conn->close();
    return 0;
  });
  conn.reset();
  onLoop(loop, [] { return 0; });
  EXPECT_EQ(0, destroyed.load()); // still held by the test
  EXPECT_TRUE(held->isClosed());
  held.reset();
  EXPECT_EQ(1, destroyed.load());
}

// A flush-then-close asked of an upper layer waits for the queue below it,
// which drains on the connection's write completions, and then closes the
// whole chain, as it does on a bare connection.
TEST_F(IOTransportTest, FlushAndCloseOnAnUpperLayerClosesOnceTheQueueBelowDrains) {
  PassThrough* t = build();
  connectPeer();
  ASSERT_TRUE(waitFor([this] { return ev->connectCount() == 1; }));
  const size_t big = 2 * 1024 * 1024;
  onLoop(loop, [&] {
    std::string data(big, 'z');
    t->sendRaw(data.data(), static_cast<unsigned>(big), 0);
    t->flushAndClose();
    EXPECT_EQ(IOStream::Flushing, t->getState());
    return 0;
  });
  bool closed = false;
  std::string got = peer.recvUntilClosed(std::chrono::seconds(10), &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(big, got.size());
  ASSERT_TRUE(ev->waitClosed());
  EXPECT_EQ(1, ev->closeCount());
  EXPECT_TRUE(onLoop(loop, [&] { return t->isClosed() && conn->isClosed(); }));
  EXPECT_EQ(0u, ev->errorCount());
}

TEST_F(IOTransportTest, ALayerThatProducesItsInputServesLengthPrefixedPackets) {
  auto* echo = new EchoLP();
  auto* t = new XorTransport(ctx(), echo);
  conn.reset(new ASIO::ClientConnection(ctx(), t, "Lower"));
  onLoop(loop, [this] {
    conn->connect(0x7F000001u, static_cast<int>(listener.port()), 5);
    return 0;
  });
  peer = listener.accept();
  ASSERT_TRUE(peer.valid());
  std::string wire = lpPacket("one") + lpPacket("") + lpPacket(std::string(3000, 't'));
  // Many packets in one segment, then one byte at a time.
  ASSERT_TRUE(peer.send(xored(wire)));
  EXPECT_EQ(wire, xored(peer.recv(wire.size())));
  std::string slow = lpPacket("slow");
  ASSERT_TRUE(peer.sendBytewise(xored(slow)));
  EXPECT_EQ(slow, xored(peer.recv(slow.size())));
}

TEST_F(IOTransportTest, ReadBufferKeepsWhatNoRequestTakes) {
  LogCapture log(Log::PNC);
  proto = new ScriptProtocol(ev);
  std::vector<std::string> blocks;
  proto->connectedHook = [](IOStream*) {}; // no request yet
  proto->dataHook = [&](IOStream*, void*& data, unsigned long& size) {
    blocks.emplace_back(static_cast<const char*>(data), size);
    return false; // and no further request
  };
  auto* t = new XorTransport(ctx(), proto);
  conn.reset(new ASIO::ClientConnection(ctx(), t, "Lower"));
  connectPeer();
  ASSERT_TRUE(waitFor([this] { return ev->connectCount() == 1; }));
  ASSERT_TRUE(peer.send(xored("abcdefghijklmnopqrst")));
  ASSERT_TRUE(
      waitFor([&] { return onLoop(loop, [&] { return t->reader.buffered.size(); }) == 20; }));
  EXPECT_TRUE(log.contains("ReadBuffer - no requested data !!!"));
  bool insideCall = onLoop(loop, [&] {
    t->readMode = IOStream::ReadAll;
    t->requestData(proto->buffer.data(), 8);
    return !blocks.empty(); // handed out later, from the loop
  });
  EXPECT_FALSE(insideCall);
  ASSERT_TRUE(waitFor([&] { return onLoop(loop, [&] { return blocks.size(); }) == 1; }));
  EXPECT_EQ(12u, onLoop(loop, [&] { return t->reader.buffered.size(); }));
  onLoop(loop, [&] {
    t->readMode = IOStream::ReadSome;
    t->requestData(proto->buffer.data(), 100);
    return 0;
  });
  ASSERT_TRUE(waitFor([&] { return onLoop(loop, [&] { return blocks.size(); }) == 2; }));
  onLoop(loop, [&] {
    EXPECT_EQ("abcdefgh", blocks[0]);
    EXPECT_EQ("ijklmnopqrst", blocks[1]); // ReadSome: the 12 there are
    EXPECT_EQ(0u, t->reader.buffered.size());
    return 0;
  });
}

TEST_F(IOTransportTest, AConstructorThatThrowsFreesTheTransportOnce) {
  proto = new ScriptProtocol(ev);
  std::atomic<int> members{0};
  // Under AddressSanitizer a second delete of the object aborts the test.
  EXPECT_THROW((void)new ThrowingTransport(ctx(), proto, destroyed, members), std::runtime_error);
  EXPECT_EQ(1, members.load());
  EXPECT_EQ(1, destroyed.load());
  // The stream owned its upper protocol from the start and took it along.
  EXPECT_EQ(1, ev->read<int>([this] { return ev->destroyed; }));
  proto = nullptr;

  // Transports built afterwards live and die as before.
  PassThrough* t = build();
  connectPeer();
  ASSERT_TRUE(waitFor([this] { return ev->connectCount() == 1; }));
  peer.send("ping");
  ASSERT_TRUE(ev->waitData(4));
  onLoop(loop, [&] {
    t->close();
    return 0;
  });
  EXPECT_TRUE(peer.waitClosed());
  conn.reset();
  EXPECT_TRUE(waitFor([this] { return destroyed.load() == 2; }));
}

namespace {

// Where the lower connection goes while the upper protocol closes the
// transport: a port nobody listens on (refused at once) or a listener whose
// accept queue is full (the connect times out).
enum class LateFailure { RefusedPort, FullAcceptQueue };

class IOTransportLateConnectFailure : public IOTransportTest,
                                      public ::testing::WithParamInterface<LateFailure> {};

} // namespace

TEST_P(IOTransportLateConnectFailure, CloseIsTheLastCallTheUpperProtocolGets) {
  LogCapture log(Log::DBG);
  std::unique_ptr<PeerListener> full;
  PeerSocket filler;
  unsigned port = 0;
  unsigned timeoutSec = 5;
  if (GetParam() == LateFailure::RefusedPort)
    port = refusedPort();
  else {
    full.reset(new PeerListener("127.0.0.1", 0));
    filler = AsioTest::connectPeer(full->port());
    ASSERT_TRUE(filler.valid());
    port = full->port();
    timeoutSec = 1;
  }

  proto = new ScriptProtocol(ev);
  std::vector<std::string> calls; // loop thread only
  proto->connectedHook = [&](IOStream*) { calls.push_back("connected"); };
  proto->dataHook = [&](IOStream*, void*&, unsigned long&) {
    calls.push_back("data");
    return false;
  };
  proto->closeHook = [&](IOStream*) { calls.push_back("close"); };
  auto* t = new PassThrough(ctx(), proto, destroyed);
  conn.reset(new ASIO::ClientConnection(ctx(), t, "Lower"));
  onLoop(loop, [&] {
    conn->connect(0x7F000001u, static_cast<int>(port), timeoutSec);
    EXPECT_EQ(IOStream::Connecting, conn->getState());
    t->close(); // the connect is still on its way
    return 0;
  });
  EXPECT_EQ(1, ev->closeCount());
  ASSERT_TRUE(waitFor([this] { return onLoop(loop, [this] { return conn->isClosed(); }); }));
  // The connect failed after the close: the transport heard of it...
  const std::vector<std::string> dropped = log.linesWith("after close, not passed up");
  ASSERT_EQ(1u, dropped.size());
  EXPECT_NE(std::string::npos, dropped[0].find("PassThrough["));
  EXPECT_NE(std::string::npos, dropped[0].find("::onError(op 4: "));
  // ...and so does an error the upper protocol raises once closed.
  onLoop(loop, [&] {
    t->onErrorInProtocol(IOStream::OpRead, ASIO::Error("late protocol error", -1));
    return 0;
  });
  EXPECT_EQ(1u, log.count("::onErrorInProtocol(op 1: READ) after close"));

  EXPECT_EQ(0u, ev->errorCount());
  EXPECT_EQ(1, ev->closeCount());
  EXPECT_EQ(std::vector<std::string>{"close"}, onLoop(loop, [&] { return calls; }));
  conn.reset();
  EXPECT_TRUE(waitFor([this] { return destroyed.load() == 1; }));
  EXPECT_TRUE(waitFor([this] { return ev->read<int>([this] { return ev->destroyed; }) == 1; }));
}

INSTANTIATE_TEST_SUITE_P(Targets, IOTransportLateConnectFailure,
                         ::testing::Values(LateFailure::RefusedPort, LateFailure::FullAcceptQueue),
                         [](const ::testing::TestParamInfo<LateFailure>& info) {
                           return info.param == LateFailure::RefusedPort ? "RefusedPort"
                                                                         : "FullAcceptQueue";
                         });
