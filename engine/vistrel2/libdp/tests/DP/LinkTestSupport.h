#pragma once

// DP links over real loopback sockets for the protocol tests: an event loop
// on its own thread, a recording control protocol, a listener that gives
// every accepted connection such a protocol, and a blocking raw peer that
// writes hand-made bytes.

#include "ASIO/ClientConnection.h"
#include "ASIO/Processor.h"
#include "DP/ControlProtocol.h"

#include "support/RawSocket.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace DPLinkTest {

using namespace std::chrono_literals;

using testsupport::waitFor;

using testsupport::onLoop;

// What one link's protocol saw; readable from the test thread.
struct LinkEvents {
  mutable std::mutex mutex;
  std::vector<unsigned> applied;   // packet types, in order
  std::vector<std::string> bodies; // hex of each applied packet
  std::vector<std::string> errors; // error texts
  std::vector<unsigned> rtts;      // onPong samples
  int closed = 0;

  template <class T, class Fn> T read(Fn fn) const {
    std::lock_guard<std::mutex> lock(mutex);
    return fn();
  }
  std::vector<unsigned> appliedTypes() const {
    return read<std::vector<unsigned>>([this] { return applied; });
  }
  std::vector<std::string> errorTexts() const {
    return read<std::vector<std::string>>([this] { return errors; });
  }
  int closeCount() const {
    return read<int>([this] { return closed; });
  }
};

// Records every packet it applies: the base packets go on to the base
// protocol, the control packets are only recorded.
class RecordingProtocol : public DP::ControlProtocol {
public:
  explicit RecordingProtocol(std::shared_ptr<LinkEvents> ev) : events(std::move(ev)) {}

  bool applyPacket(DP::Packets::BasePacket* packet) override;
  void onPong(unsigned rtt) override;
  void onError(ASIO::IOStream* s, unsigned op, const ASIO::Error& error) override;
  void onClose(ASIO::IOStream* s) override;

  std::shared_ptr<LinkEvents> events;
};

std::string hexOf(const void* data, size_t size);
// "08 00 0a" -> bytes; blanks ignored.
std::string bytes(const std::string& hex);

// Blocking loopback sockets of the test.
using RawPeer = testsupport::RawSocket;
using testsupport::connectRaw;
using testsupport::RawListener;

class LoopTest : public ::testing::Test {
protected:
  LoopTest() : loop("DPTestLoop") {}
  void SetUp() override { loop.start(); }
  void TearDown() override { loop.stop(true); }
  boost::asio::io_context& ctx() { return loop.ioService(); }
  ASIO::Processor loop;
};

// A client connection of the SDK running the protocol under test, dialled
// to a raw peer of the test; closed on the loop when the test ends.
class RawLinkTest : public LoopTest {
protected:
  // Connects a new client connection with protocol (owned by it) and
  // accepts the raw end.
  void dial(Protocols::IProtocol* protocol, const char* name);
  void TearDown() override;

  boost::shared_ptr<ASIO::ClientConnection> conn;
  RawListener listener;
  RawPeer peer;
};

} // namespace DPLinkTest
