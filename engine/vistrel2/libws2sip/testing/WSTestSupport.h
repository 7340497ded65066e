#pragma once

// What the WebSocket and XFL suites share: an event loop on its own thread,
// the Node.js peers of tests/peers/ws started by the test, and a client
// WebSocket protocol that records what it receives.

#include "ASIO/ClientConnection.h"
#include "ASIO/Processor.h"
#include "Protocols/WEBSocket.h"
#include "support/Process.h"

#include "support/Wait.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/shared_ptr.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace WSTest {

using namespace std::chrono_literals;

using testsupport::onLoop;

using testsupport::waitFor;

// Why the Node peers cannot run here (node or the installed `ws` package is
// missing), or "" when they can.
std::string nodePeerMissing();

// Starts `node tests/peers/ws/<script> args...`, waits for "listening PORT"
// and returns the port (0 when it did not come up).
unsigned startNodePeer(testsupport::Process& process, const std::string& script,
                       const std::vector<std::string>& args = {});

// Byte i = (i * 131 + 7) & 255, as the peer's "send" command makes them.
std::string pattern(size_t n);
std::string sha256Hex(const std::string& data);

struct Frame {
  unsigned opcode;
  bool fin;
  std::string payload;
};

// What a client endpoint saw, readable from the test thread.
struct Record {
  mutable std::mutex mutex;
  std::condition_variable cond;
  bool handshake = false;
  bool closed = false;
  std::vector<Frame> frames;
  std::vector<std::string> errors;

  template <class T, class Fn> T read(Fn fn) const {
    std::lock_guard<std::mutex> lock(mutex);
    return fn();
  }
  size_t frameCount() const {
    return read<size_t>([this] { return frames.size(); });
  }
  bool isClosed() const {
    return read<bool>([this] { return closed; });
  }
  bool isOpen() const {
    return read<bool>([this] { return handshake; });
  }
  std::vector<Frame> framesCopy() const {
    return read<std::vector<Frame>>([this] { return frames; });
  }
  std::string errorText() const;
  // Waits for a frame with this opcode (and payload, when given) after `from`.
  bool waitFrame(unsigned opcode, const std::string* payload = nullptr, size_t from = 0,
                 std::chrono::milliseconds timeout = 20s) const;
};

// A client WebSocket that sends its upgrade request as soon as its stream is up.
class ClientWS : public Protocols::WEBSocket {
public:
  ClientWS(std::shared_ptr<Record> record, std::string path, std::string host,
           unsigned limit = 1u << 20);
  ~ClientWS() override;

  void onConnected(ASIO::IOStream* s) override;
  void onHandShakeCompleted() override;
  void onFrameData(unsigned opcode, void* data, unsigned size) override;
  void onEmptyFrame(unsigned opcode) override;
  void onError(ASIO::IOStream* s, unsigned op, const ASIO::Error& error) override;
  void onClose(ASIO::IOStream* s) override;

  std::shared_ptr<Record> record;
  std::string path;
  std::string host;
};

// An event loop for the test's duration.
class LoopTest : public ::testing::Test {
protected:
  LoopTest() : loop("WSTestLoop") {}
  void SetUp() override {
    loop.start();
    started = true;
  }
  void TearDown() override;
  boost::asio::io_context& ctx() { return loop.ioService(); }
  // Closes every stream kept in `streams`, on the loop.
  void closeStreams();

  ASIO::Processor loop;
  std::vector<boost::shared_ptr<ASIO::IOStream>> streams;
  // False when a suite's SetUp skipped before starting the loop: nothing is
  // then posted to it (it would never run).
  bool started = false;
};

} // namespace WSTest
