#pragma once

// A real data-distribution session on its own event loop for the tests of
// conferences, nodes, the conference node list and the path finder: the own
// identity is set as the server's welcome would set it, nodes come from
// hand-made node information packets, streams are created through the
// stream list, and peer links are real loopback TCP connections (to a peer
// that accepts and records what it gets) carrying real peer protocols, whose
// ping statistics the tests feed through onPong. The session's clock is
// injected, so no test waits for a rule's period.

#include "ASIO/Processor.h"
#include "DP/IEventListener.h"
#include "DP/P2PProtocol.h"
#include "Exception/RefObj.h"

#include "SessionTestSupport.h"

#include "support/Wait.h"

#include <boost/asio/io_context.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ASIO {
class IOStream;
}

namespace DP {
class Conference;
class Node;
class PathFinder;
class SessionImpl;
class Stream;
} // namespace DP

namespace NodeTest {

// The session's injected millisecond clock.
void setNowMs(uint64_t ms);
uint64_t nowMs();

struct NodeDesc {
  uint32_t did = 0;
  uint32_t net = 0;
  uint32_t flags = 0;
  uint32_t priority = 0;
  std::string name;
  uint32_t key = 0;
  uint32_t localIp = 0;
  uint16_t localPort = 0;
  uint32_t inetIp = 0;
};

// Events of the session, as text lines ("addNewNode 7 4", ...).
using SessionTest::RecordingListener;

class DPEnv {
public:
  static constexpr uint32_t MY_KEY = 0x5EC12E7;

  explicit DPEnv(uint32_t myDid = 100, uint32_t myNet = 0x55);
  ~DPEnv();
  DPEnv(const DPEnv&) = delete;
  DPEnv& operator=(const DPEnv&) = delete;

  // Runs fn on the session's loop and waits for it.
  template <class Fn> auto run(Fn fn) -> decltype(fn()) { return testsupport::onLoop(m_proc, fn); }

  DP::SessionImpl* session() const { return m_session; }
  DP::PathFinder* pf() const;
  RecordingListener& listener() { return m_listener; }

  // On the loop (call these inside run()).
  RefObj::Ptr<DP::Conference> makeConference(uint32_t cnfId, uint32_t myPriority);
  RefObj::Ptr<DP::Conference> conference(uint32_t cnfId) const;
  void addNode(DP::Conference* cnf, const NodeDesc& desc);
  RefObj::Ptr<DP::Node> node(uint32_t did) const;
  // A loopback link to the recording peer carrying a peer protocol of mode
  // (client mode dials did with the node's key). Not installed on the node.
  boost::shared_ptr<ASIO::IOStream> openLink(uint32_t did, DP::P2PProtocol::Mode mode);
  // openLink, then installed through the path finder as a finished handshake.
  boost::shared_ptr<ASIO::IOStream> connect(uint32_t did,
                                            DP::P2PProtocol::Mode mode = DP::P2PProtocol::Client);
  // One ping answer of rtt ms on the node's present link.
  void pong(uint32_t did, unsigned rtt);
  RefObj::Ptr<DP::Stream> startStream(DP::Conference* cnf, uint32_t strmId, uint32_t originDid,
                                      unsigned type = 1);
  // One distribution-tree entry (receiving node, its seeder, level).
  void tree(DP::Stream* stream, uint32_t ln, uint32_t sn, int32_t level);

  // Any thread: what the recording peer received on all its sockets, as
  // complete DP packets (type and bytes), in arrival order per socket.
  struct Received {
    unsigned type;
    std::vector<uint8_t> bytes;
  };
  std::vector<Received> receivedPackets() const;
  // Test thread: waits until every link opened so far is connected.
  bool waitLinksConnected();
  bool waitForPacketType(unsigned type, std::chrono::milliseconds timeout);

private:
  struct Peer;

  ASIO::Processor m_proc;
  DP::SessionImpl* m_session = nullptr;
  RecordingListener m_listener;
  std::unique_ptr<Peer> m_peer;
  std::vector<boost::shared_ptr<ASIO::IOStream>> m_links;
  std::promise<void> m_gone;
};

} // namespace NodeTest
