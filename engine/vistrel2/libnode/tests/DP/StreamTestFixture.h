#pragma once

// What the stream, reliable-data and screen-data tests share: a session on
// its own event loop with a settable clock and a fixed identity, one
// conference, member nodes, and real loopback links to them. The far end of
// each link is a plain blocking socket of the test, so the tests read the
// exact packets a peer would receive.

#include "ASIO/IOStream.h"
#include "ASIO/Processor.h"
#include "DP/CnfNodeList.h"
#include "DP/Conference.h"
#include "DP/Node.h"
#include "DP/SessionImpl.h"
#include "DP/Stream.h"

#include "support/RawSocket.h"
#include "support/Wait.h"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace StreamTest {

// The session clock of these tests (milliseconds).
struct Clock {
  static std::atomic<uint64_t> now;
  static uint64_t read() { return now.load(); }
};

// One DP packet as read from the wire.
struct Pkt {
  uint32_t type = 0;
  std::string bytes; // the whole packet, header included

  uint32_t u32(unsigned offset) const;
  uint16_t u16(unsigned offset) const;
};

// The test's end of a loopback link: a blocking socket.
class RawEnd {
public:
  explicit RawEnd(testsupport::RawSocket socket) : m_socket(std::move(socket)) {}

  // The next packet, false when none came in time or the link closed.
  bool read(Pkt& out, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Every packet up to and including the first of that type (empty when it
  // never came).
  std::vector<Pkt> readUntil(uint32_t type,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void close() { m_socket.close(); }

private:
  testsupport::RawSocket m_socket;
};

// A link of the session to a node: the session's stream (a client
// connection with a peer protocol that knows the node's id) and the test's end.
struct Link {
  boost::shared_ptr<ASIO::IOStream> stream;
  std::unique_ptr<RawEnd> raw;
  ASIO::IOStream* get() const { return stream.get(); }
};

class Fixture : public ::testing::Test {
protected:
  static constexpr uint32_t MY = 10;
  static constexpr uint32_t MY_KEY = 0x1234;
  static constexpr uint32_t NET = 7;
  static constexpr uint32_t CNF = 1;
  static constexpr uint32_t MY_PRIO = 5;
  // A packet type the stream never sends: written on a link by the test to
  // mark "everything before has been read".
  static constexpr uint32_t SENTINEL_TYPE = 0x100C;

  Fixture();
  ~Fixture() override;
  void SetUp() override;
  void TearDown() override;

  template <class Fn> auto run(Fn fn) -> decltype(fn()) { return testsupport::onLoop(loop, fn); }
  // Waits until the loop ran everything posted before.
  void barrier() {
    run([] { return 0; });
  }

  RefObj::Ptr<DP::Conference> conference();
  // A member node (made through the conference's node list) with a name, a
  // network id and the system-proxy flag.
  RefObj::Ptr<DP::Node> addNode(uint32_t did, uint32_t priority, bool systemProxy);
  // A loopback link whose peer protocol belongs to did; with install it
  // becomes the node's connection (Node::setConnection).
  Link connect(uint32_t did, bool install = true);
  // A stream announced by the server (origin: a member node or this node).
  RefObj::Ptr<DP::Stream> startStream(uint32_t strmId, uint32_t originDid, unsigned type = 2);
  // A distribution-tree entry (node did fed by seeder at level).
  void joined(DP::Stream* stream, uint32_t did, uint32_t seeder, int32_t level,
              uint32_t delay = 10);
  // Writes the sentinel on the link and returns what came before it.
  std::vector<Pkt> drain(Link& link);
  // Answers from a seeder: did confirms our subscription on link.
  void confirm(DP::Stream* stream, uint32_t did, Link& link, int32_t level = 1);

  static std::vector<Pkt> ofType(const std::vector<Pkt>& packets, uint32_t type);

  ASIO::Processor loop;
  DP::SessionImpl* session = nullptr;
  std::atomic<bool> destroyed{false};
  std::vector<Link> links;
};

} // namespace StreamTest
