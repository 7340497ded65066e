// Our server-side WebSocket over a real socket: accepted by an
// ASIO::TCPAcceptor on 127.0.0.1 (port 0), with the `ws` package's client
// (tests/peers/ws/ws-client.js) on the other end. Messages of several sizes
// (each length encoding of the frame header) are echoed, then the client's
// close completes.

#include "WSTestSupport.h"

#include "ASIO/Connection.h"
#include "ASIO/TCPAcceptor.h"

#include <boost/weak_ptr.hpp>

#include <gtest/gtest.h>

namespace {

using namespace WSTest;
using Protocols::WEBSocket;

// Echoes every data frame with its opcode and records what it saw.
class ServerWS : public WEBSocket {
public:
  ServerWS(std::shared_ptr<Record> r, std::vector<boost::weak_ptr<ASIO::IOStream>>& s)
      : WEBSocket(256, 4u << 20), record(std::move(r)), streams(s) {}

  void onConnected(ASIO::IOStream* s) override {
    WEBSocket::onConnected(s);
    streams.push_back(s->selfPtr());
  }

  void onHandShakeCompleted() override {
    std::lock_guard<std::mutex> lock(record->mutex);
    record->handshake = true;
    record->cond.notify_all();
  }
  void onFrameData(unsigned opcode, void* data, unsigned size) override {
    std::string payload(static_cast<char*>(data), size);
    {
      std::lock_guard<std::mutex> lock(record->mutex);
      record->frames.push_back(Frame{opcode, frameFin, payload});
      record->cond.notify_all();
    }
    if (opcode == OpText || opcode == OpBinary) sendFrame(true, opcode, payload.data(), size);
  }
  void onEmptyFrame(unsigned opcode) override {
    {
      std::lock_guard<std::mutex> lock(record->mutex);
      record->frames.push_back(Frame{opcode, frameFin, {}});
      record->cond.notify_all();
    }
    if (opcode == OpText || opcode == OpBinary) sendFrame(true, opcode, nullptr, 0);
  }
  void onError(ASIO::IOStream* s, unsigned op, const ASIO::Error& error) override {
    {
      std::lock_guard<std::mutex> lock(record->mutex);
      record->errors.push_back(error.message());
    }
    WEBSocket::onError(s, op, error);
  }
  void onClose(ASIO::IOStream* s) override {
    {
      std::lock_guard<std::mutex> lock(record->mutex);
      record->closed = true;
      record->cond.notify_all();
    }
    WEBSocket::onClose(s);
  }

  std::shared_ptr<Record> record;
  // The accepted streams, for the fixture's tear-down (loop thread only).
  std::vector<boost::weak_ptr<ASIO::IOStream>>& streams;
};

class ServerFactory : public ASIO::IConnectionFactory {
public:
  explicit ServerFactory(boost::asio::io_context& c) : ctx(c) {}
  ASIO::Connection* newConnection(unsigned) override {
    return new ASIO::Connection(ctx, new ServerWS(record, streams), "WSServerConn");
  }

  boost::asio::io_context& ctx;
  std::shared_ptr<Record> record = std::make_shared<Record>();
  std::vector<boost::weak_ptr<ASIO::IOStream>> streams;
};

class WSServerPeerTest : public LoopTest {
protected:
  void SetUp() override {
    std::string missing = nodePeerMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    LoopTest::SetUp();
    factory.reset(new ServerFactory(ctx()));
    port = onLoop(loop, [this] {
      acceptor.reset(new ASIO::TCPAcceptor(factory.get(), ctx()));
      acceptor->setAddr("127.0.0.1", 0);
      acceptor->prepare(true);
      acceptor->start();
      return acceptor->localPort();
    });
    ASSERT_NE(port, 0u);
  }
  void TearDown() override {
    if (acceptor)
      onLoop(loop, [this] {
        acceptor->stop();
        acceptor.reset();
        // Streams still open (a failed test) close before the loop stops.
        for (auto& w : factory->streams)
          if (boost::shared_ptr<ASIO::IOStream> s = w.lock()) s->close();
        return 0;
      });
    client.stop();
    LoopTest::TearDown();
    factory.reset();
  }
  void startClient(const std::vector<std::string>& sizes) {
    std::vector<std::string> argv = {"node",
                                     std::string(VX_SOURCE_DIR) + "/tests/peers/ws/ws-client.js",
                                     "ws://127.0.0.1:" + std::to_string(port) + "/echo"};
    argv.insert(argv.end(), sizes.begin(), sizes.end());
    client.start(argv);
  }
  Record& rec() { return *factory->record; }

  std::unique_ptr<ServerFactory> factory;
  boost::shared_ptr<ASIO::TCPAcceptor> acceptor;
  unsigned port = 0;
  testsupport::Process client;
};

TEST_F(WSServerPeerTest, EchoesMessagesOfEverySizeAndClosesCleanly) {
  // 7-bit, 16-bit and 64-bit payload lengths, and their edges.
  const std::vector<size_t> sizes = {0, 1, 125, 126, 65535, 65536, 1u << 20};
  std::vector<std::string> args;
  for (size_t s : sizes)
    args.push_back(std::to_string(s));
  startClient(args);

  EXPECT_EQ(client.wait(20s), 0) << client.output() << client.output(testsupport::Process::Stderr);
  const std::string out = client.output();
  for (size_t s : sizes)
    EXPECT_NE(out.find("echo binary " + std::to_string(s) + " ok"), std::string::npos) << out;
  EXPECT_EQ(out.find("BAD"), std::string::npos) << out;
  // Our answer to a close carries no status code, which the client reports
  // as 1005; 1006 would be a connection dropped without the close handshake.
  EXPECT_NE(out.find("closed 1005"), std::string::npos) << out;

  // What our side decoded, in order: each text and binary message unchanged,
  // then the client's close with its status code and reason.
  ASSERT_TRUE(waitFor([&] { return rec().isClosed(); })) << rec().errorText();
  std::vector<Frame> frames = rec().framesCopy();
  ASSERT_EQ(frames.size(), sizes.size() * 2 + 2);
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(frames[2 * i].opcode, WEBSocket::OpText);
    EXPECT_EQ(frames[2 * i].payload, "text " + std::to_string(sizes[i]));
    EXPECT_EQ(frames[2 * i + 1].opcode, WEBSocket::OpBinary);
    EXPECT_TRUE(frames[2 * i + 1].payload == pattern(sizes[i])) << sizes[i];
    EXPECT_TRUE(frames[2 * i + 1].fin);
  }
  EXPECT_EQ(frames[sizes.size() * 2].payload, "bye");
  EXPECT_EQ(frames.back().opcode, WEBSocket::OpClose);
  EXPECT_EQ(frames.back().payload, std::string("\x03\xE8") + "done");
  EXPECT_EQ(rec().errorText(), "");
}

} // namespace
