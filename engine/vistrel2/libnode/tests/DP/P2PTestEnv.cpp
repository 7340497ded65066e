/*
 * Runs a real session for a test on an event loop of its own. The constructor starts the loop,
 * creates the session on it, sets the identity and only then starts the session and reads the port
 * that its peer listener got. Most later calls go through run, which executes on the loop and
 * waits, so the test thread gets finished results. The helpers at the end build and read the raw
 * little-endian packets that a test exchanges over plain sockets.
 */
#include "P2PTestEnv.h"

#include "SessionTestSupport.h"

#include "DP/Client.h"
#include "DP/CnfManager.h"
#include "DP/Conference.h"
#include "DP/ControlPackets.h"
#include "DP/KVPacket.h"
#include "DP/Node.h"
#include "DP/P2PConManager.h"
#include "DP/P2PListener.h"
#include "DP/P2PProtocol.h"
#include "DP/PathFinder.h"
#include "DP/SessionImpl.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace P2PTest {

void NullListener::onNodeData(unsigned senderDid, RefObj::Ptr<DP::Data>&) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_nodeData.push_back(senderDid);
}

std::vector<unsigned> NullListener::nodeDataSenders() const {
  // Returns a copy under the lock, so the test can walk it while further callbacks append.
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nodeData;
}

// ---- PeerSession ----

PeerSession::PeerSession(uint32_t did, uint32_t key, uint32_t net)
    : m_proc("P2PTEST"), m_did(did), m_key(key), m_net(net) {
  SessionTest::initStatics();
  // The listener lets the system choose its port (tests never take the
  // fixed range).
  ::setenv(DP::P2PListener::PORT_VARIABLE, "0", 1);
  // The loop has to be running before the first run call, which waits for its function to be
  // executed there.
  m_proc.start();
  m_proc.wait4Run();
  m_session = new DP::SessionImpl(SessionTest::uniqueName("p2p"), m_proc.ioService());
  // The observer fulfils the promise that the destructor waits on, so it is set before anything
  // can delete the session.
  m_session->setDestroyObserver([this](const DP::SessionImpl*) { m_gone.set_value(); });
  run([this] {
    m_session->client()->setIdentity(m_did, m_key, m_net);
    return 0;
  });
  EXPECT_EQ(0, m_session->start(&m_listener));
  // Port 0 stands for a missing listener and fails the check below.
  m_port = run([this] {
    auto l = m_session->client()->listener();
    return l ? l->port() : 0u;
  });
  EXPECT_NE(0u, m_port);
}

PeerSession::~PeerSession() {
  std::future<void> gone = m_gone.get_future();
  // The order matters: stop, give up the owner's hold, wait for the deletion, and stop the loop
  // last, so that work still queued on it can run. The observer writes to m_gone, a member of this
  // object.
  m_session->stop();
  m_session->release();
  if (gone.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
    ADD_FAILURE() << "session " << m_did << " was not deleted: holds " << m_session->holdCount();
  m_proc.stop(true);
}

NodeDesc PeerSession::member() const {
  NodeDesc s;
  s.did = m_did;
  s.key = m_key;
  s.net = m_net;
  s.localPort = static_cast<uint16_t>(m_port);
  return s;
}

void PeerSession::joinConference(uint32_t cnfId) {
  run([this, cnfId] {
    m_session->cnfManager()->createConference(cnfId, ("cnf" + std::to_string(cnfId)).c_str(), 1);
    return 0;
  });
}

void PeerSession::addNode(uint32_t cnfId, const NodeDesc& desc) {
  run([this, cnfId, desc] {
    addNodeOnLoop(cnfId, desc);
    return 0;
  });
}

void PeerSession::addNodeOnLoop(uint32_t cnfId, const NodeDesc& desc) {
  using DP::Packets::KVPacket;
  RefObj::Ptr<DP::Conference> cnf = m_session->cnfManager()->get(cnfId);
  EXPECT_TRUE(cnf) << "conference " << cnfId;
  // The expectation does not end the function, so a missing conference needs this return before
  // cnf is used.
  if (!cnf) return;
  // Adopt takes over the reference that new created, so the packet loses this hold when the
  // function returns.
  RefObj::Ptr<DP::Packets::NodeInfo> p(new DP::Packets::NodeInfo(), RefCounting::Adopt);
  p->setDid(desc.did);
  p->setCnfId(cnfId);
  // An empty name is replaced by one made from the id: did 7 becomes "node7".
  p->addCString(KVPacket::KEY_NAME,
                desc.name.empty() ? "node" + std::to_string(desc.did) : desc.name);
  p->addUint32(KVPacket::KEY_NODE_FLAGS, desc.flags);
  p->addUint32(KVPacket::KEY_NODE_KEY, desc.key);
  p->addUint32(KVPacket::KEY_NET_ID, desc.net);
  p->addUint32(KVPacket::KEY_LOCAL_IP, desc.localIp);
  p->addUint16(KVPacket::KEY_LOCAL_PORT, desc.localPort);
  p->addUint32(KVPacket::KEY_SEED_PRIORITY, 5);
  cnf->onNodeInfo(p.get());
}

void PeerSession::removeNode(uint32_t cnfId, uint32_t did) {
  run([this, cnfId, did] {
    if (RefObj::Ptr<DP::Conference> cnf = m_session->cnfManager()->get(cnfId))
      cnf->onNodeLeave(did);
    return 0;
  });
}

RefObj::Ptr<DP::Node> PeerSession::node(uint32_t did) {
  return m_session->pathFinder()->getNode(did, false);
}

DP::P2PConManager* PeerSession::mgr() {
  return m_session->p2pConManager();
}

int PeerSession::linkModeTo(uint32_t did) {
  return run([this, did] {
    RefObj::Ptr<DP::Node> n = node(did);
    // No node, no connection, another protocol or an unfinished handshake all give 0, so a test
    // can poll this until the link is ready.
    if (!n || !n->p2pConnection()) return 0;
    DP::P2PProtocol* p = n->p2pProtocol();
    return p && p->isHandshakeDone() ? static_cast<int>(p->mode()) : 0;
  });
}

size_t PeerSession::pendingCount() {
  return run([this] { return mgr()->pendingCount(); });
}
size_t PeerSession::queuedCount() {
  return run([this] { return mgr()->queuedCount(); });
}
bool PeerSession::isPending(uint32_t did) {
  return run([this, did] { return mgr()->isPending(did); });
}
bool PeerSession::isQueued(uint32_t did) {
  return run([this, did] { return mgr()->isQueued(did); });
}

// ---- bytes ----

std::string u32(uint32_t v) {
  // The lowest byte goes first: 0x10002 becomes 02 00 01 00.
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i)
    s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

std::string packet(uint32_t type, const std::string& body) {
  // The length word counts the two header words too: a 20-byte body gives 28.
  return u32(static_cast<uint32_t>(body.size() + 8)) + u32(type) + body;
}

uint32_t wordAt(const std::string& b, size_t off) {
  // Too short an input reads as 0, which looks the same as a stored zero; check the size where
  // that matters.
  if (b.size() < off + 4) return 0;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<uint8_t>(b[off + i]);
  return v;
}

std::string handshake(uint32_t type, uint32_t dstDid, uint32_t dstKey, uint32_t srcDid,
                      uint32_t srcKey) {
  // Five words make a 20-byte body. The destination pair comes before the source pair.
  return packet(type, u32(0x10002) + u32(dstDid) + u32(dstKey) + u32(srcDid) + u32(srcKey));
}

} // namespace P2PTest
