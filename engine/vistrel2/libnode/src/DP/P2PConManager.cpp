/*
 * Carries a request to dial a node from Node's reconnect through to a link that the path finder
 * takes or refuses. A request belongs either to the pending map, while its link is being made, or
 * to the queue, and whichever holds it owns it. When an outgoing link finishes its handshake or
 * closes, its slot is freed and queued requests start at once, before the path finder hears of the
 * event. Closing also decides here whether and when the node is dialled again.
 */
#include "DP/P2PConManager.h"

#include "ASIO/IOStream.h"
#include "DP/Node.h"
#include "DP/P2PProtocol.h"
#include "DP/PathFinder.h"
#include "DP/SessionImpl.h"
#include "Log/Log.h"

#include <exception>

namespace DP {

P2PConManager::P2PConManager(SessionImpl* session) : m_session(session) {
  VXLOG(Log::MA1, "DP::P2PConManager::P2PConManager()");
}

P2PConManager::~P2PConManager() {
  clearAll();
  VXLOG(Log::MA1, "DP::P2PConManager::~P2PConManager()");
}

void P2PConManager::clearAll() {
  for (auto& kv : m_pending)
    delete kv.second;
  m_pending.clear();
  uint32_t did;
  CR* r;
  while (m_queue.popTail(did, r))
    delete r;
}

void P2PConManager::tryConnectTo(unsigned did, unsigned key, unsigned ip, unsigned port,
                                 bool systemProxy) {
  if (m_pending.count(did)) {
    VXLOG(Log::DG2, "P2PConManager::tryConnectTo() - %u found in pending list", did);
    return;
  }
  if (m_queue.contains(did)) {
    VXLOG(Log::DG2, "P2PConManager::tryConnectTo() - %u found in CR queue", did);
    return;
  }
  CR* r = new CR{did, key, ip, port, systemProxy};
  // With 15 pending, a peer's request is queued until the count falls to 14, while a system proxy
  // is dialled as the 16th.
  if (m_pending.size() < MAX_PENDING || systemProxy) {
    tryConnect(r);
    return;
  }
  VXLOG(Log::DG2, "P2PConManager::tryConnectTo() - add node %u to CR queue", did);
  m_queue.set(did, r);
}

void P2PConManager::tryConnect(CR* r) {
  PathFinder* pf = m_session->pathFinder();
  RefObj::Ptr<Node> node = pf ? pf->getNode(r->did, false) : RefObj::Ptr<Node>();
  // The request may have waited in the queue, so the node is looked up and asked again. An entry
  // already pending must not be overwritten, as its request would leak.
  if (!node || !node->isNeedConnect() || m_pending.count(r->did)) {
    VXLOG(Log::DG2, "Cancel connection request to node %u", r->did);
    delete r;
    return;
  }
  VXLOG(Log::DBG, "Try connect to node %u", r->did);
  // Pending before the connection exists: a connection that fails at once
  // reports its close through removeFromPending already.
  m_pending[r->did] = r;
  // Copied because a link that fails at once can delete r through removeFromPending, so the
  // handler below must not read it.
  const uint32_t did = r->did;
  P2PProtocol* protocol = new P2PProtocol(m_session, P2PProtocol::Client, r->did, r->key);
  try {
    // The connection keeps itself alive while it runs; the protocol is its.
    m_session->createConnection(r->ip, r->port, node->certFingerprint(), node->gateway(),
                                CONNECT_TIMEOUT_SEC, r->systemProxy ? KIND_SYSTEM_PROXY : KIND_PEER,
                                protocol);
  } catch (const std::exception& e) {
    VXLOG(Log::WRN, "P2PConManager::tryConnect() - can't connect to node %u: %s", did, e.what());
    auto it = m_pending.find(did);
    if (it != m_pending.end()) {
      delete it->second;
      m_pending.erase(it);
    }
  }
}

void P2PConManager::pumpQueue() {
  uint32_t did;
  CR* r;
  // The limit is tested anew on each turn: a cancelled request leaves room for the next, and a
  // nested call from a link that failed at once cannot overfill the map.
  while (m_pending.size() < MAX_PENDING && m_queue.popTail(did, r))
    tryConnect(r);
}

void P2PConManager::removeFromPending(unsigned did, ASIO::IOStream* stream) {
  P2PProtocol* p = P2PProtocol::of(stream);
  // An incoming link from the same node must not free the slot of the attempt this side is still
  // making.
  if (!p || p->mode() != P2PProtocol::Client) return;
  auto it = m_pending.find(did);
  if (it != m_pending.end()) {
    delete it->second;
    m_pending.erase(it);
  }
  pumpQueue();
}

bool P2PConManager::onHandShakeFinished(unsigned did, ASIO::IOStream* stream) {
  VXLOG(Log::DBG, "P2PConManager::onHandShakeFinished(%u)", did);
  removeFromPending(did, stream);
  PathFinder* pf = m_session->pathFinder();
  return pf && pf->acceptP2PConnection(did, stream);
}

void P2PConManager::onConnectionClosed(unsigned did, ASIO::IOStream* stream) {
  VXLOG(Log::DBG, "P2PConManager::onConnectionClosed(%u)", did);
  removeFromPending(did, stream);
  PathFinder* pf = m_session->pathFinder();
  if (!pf) return;
  pf->onP2PConnectionClosed(did, stream);
  RefObj::Ptr<Node> node = pf->getNode(did, false);
  // Another link may already serve the node, and then nothing is redialled.
  if (!node || node->p2pConnection()) return;
  // A balance of -4 still earns a redial after 5 seconds, -5 does not; a system proxy skips both
  // the delay and the test.
  if (node->isSystemProxy())
    node->tryReconnect();
  else if (node->vbBalance() >= MIN_VB_BALANCE)
    node->tryReconnectIn(RECONNECT_DELAY_SEC);
}

void P2PConManager::onReceiveVP(unsigned did, ASIO::IOStream*) {
  PathFinder* pf = m_session->pathFinder();
  if (RefObj::Ptr<Node> node = pf ? pf->getNode(did, false) : RefObj::Ptr<Node>())
    node->onVerificationPacket(true);
}

void P2PConManager::onFailVP(unsigned did, ASIO::IOStream*) {
  PathFinder* pf = m_session->pathFinder();
  if (RefObj::Ptr<Node> node = pf ? pf->getNode(did, false) : RefObj::Ptr<Node>())
    node->onVerificationPacket(false);
}

void P2PConManager::onSessionStoped() {
  clearAll();
}

} // namespace DP
