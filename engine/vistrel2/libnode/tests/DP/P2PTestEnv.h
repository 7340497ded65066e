#pragma once

// Started data-distribution sessions for the peer-link suites: each on its
// own event loop with its own peer listener on a system-chosen loopback
// port, the own identity set as the server's welcome would set it, and the
// other nodes loaded from hand-made node information packets (so a session
// dials a node exactly as it would after the server described it). Raw
// loopback sockets play peers that misbehave.

#include "ASIO/Processor.h"

#include "DP/IEventListener.h"
#include "Exception/RefObj.h"
#include <boost/asio/io_context.hpp>

#include "support/RawSocket.h"
#include "support/Wait.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace DP {
class Conference;
class Node;
class P2PConManager;
class P2PProtocol;
class SessionImpl;
} // namespace DP

namespace P2PTest {

using namespace std::chrono_literals;
using testsupport::waitFor;

constexpr uint32_t LOOPBACK = 0x7F000001u;
constexpr uint32_t NET = 0x77;

// What a node information packet says of a node.
struct NodeDesc {
  uint32_t did = 0;
  uint32_t key = 0;
  uint32_t net = NET;
  uint32_t flags = 0;
  uint32_t localIp = LOOPBACK;
  uint16_t localPort = 0; // 0: the node is not dialled
  std::string name;
};

class NullListener : public DP::IEventListener {
public:
  void detstroyEventListener() override {}
  void onSrvConnectionChanged(unsigned) override {}
  void onCnfJoined(unsigned) override {}
  void onCnfKicked(unsigned) override {}
  void onCnfDeclined(const char*, const char*) override {}
  void onAddNewNode(unsigned, unsigned) override {}
  void onGetNodeInfo(unsigned, unsigned) override {}
  void onNodeLeave(unsigned, unsigned) override {}
  void onNodeData(unsigned senderDid, RefObj::Ptr<DP::Data>&) override;
  void onDCNodeData(const Utils::EString&, const void*, unsigned) override {}
  void onStrmStarted(unsigned, unsigned) override {}
  void onStrmJoined(unsigned, unsigned) override {}
  void onStrmData(unsigned, unsigned) override {}
  void onStrmRData(unsigned, unsigned) override {}
  void onStrmStoped(unsigned, unsigned) override {}
  void onStrmDeclined(unsigned, const char*, const char*) override {}

  std::vector<unsigned> nodeDataSenders() const;

private:
  mutable std::mutex m_mutex;
  std::vector<unsigned> m_nodeData;
};

// One started session with its peer listener.
class PeerSession {
public:
  PeerSession(uint32_t did, uint32_t key, uint32_t net = NET);
  // Stops the session, drops the owner's hold and waits for the deletion.
  ~PeerSession();
  PeerSession(const PeerSession&) = delete;
  PeerSession& operator=(const PeerSession&) = delete;

  // Runs fn on the session's loop and waits for it.
  template <class Fn> auto run(Fn fn) -> decltype(fn()) { return testsupport::onLoop(m_proc, fn); }

  DP::SessionImpl* session() const { return m_session; }
  ASIO::Processor& processor() { return m_proc; }
  NullListener& listener() { return m_listener; }
  uint32_t did() const { return m_did; }
  uint32_t key() const { return m_key; }
  unsigned port() const { return m_port; }
  // This session as another session's node information describes it.
  NodeDesc member() const;

  // Test thread (each runs on the loop).
  void joinConference(uint32_t cnfId);
  void addNode(uint32_t cnfId, const NodeDesc& desc);
  void removeNode(uint32_t cnfId, uint32_t did);
  // The node's present link carries a peer protocol whose handshake is
  // over; mode is that protocol's mode (0 without such a link).
  int linkModeTo(uint32_t did);
  size_t pendingCount();
  size_t queuedCount();
  bool isPending(uint32_t did);
  bool isQueued(uint32_t did);

  // Loop thread.
  void addNodeOnLoop(uint32_t cnfId, const NodeDesc& desc);
  RefObj::Ptr<DP::Node> node(uint32_t did);
  DP::P2PConManager* mgr();

private:
  ASIO::Processor m_proc;
  NullListener m_listener;
  DP::SessionImpl* m_session = nullptr;
  uint32_t m_did;
  uint32_t m_key;
  uint32_t m_net;
  unsigned m_port = 0;
  std::promise<void> m_gone;
};

// Blocking loopback sockets of the test.
using testsupport::connectRaw;
using testsupport::RawListener;
using testsupport::RawSocket;

// Little-endian words and DP packets.
std::string u32(uint32_t v);
std::string packet(uint32_t type, const std::string& body);
uint32_t wordAt(const std::string& bytes, size_t offset);
// P2PHello / P2PWelcome bodies.
std::string handshake(uint32_t type, uint32_t dstDid, uint32_t dstKey, uint32_t srcDid,
                      uint32_t srcKey);

} // namespace P2PTest
