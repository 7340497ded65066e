/*
 * Keeps what the session knows of one node: its addresses, the direct link to it, and a balance
 * that rates it as a seeder. Changed node data or the reconnect timer leads to tryReconnect(),
 * which asks the connection manager to dial; setConnection() adopts a connection, and link or ping
 * changes are reported to the server through sendN2NInfo(). Good and bad reports move the balance,
 * and while it is negative a timer raises it step by step. Nothing here locks the node's own
 * fields, and the timers complete on the session's event loop.
 */
#include "DP/Node.h"
#include "Utils/ThreadAnnotations.h"

#include "ASIO/IOStream.h"
#include "DP/Client.h"
#include "DP/CnfManager.h"
#include "DP/Conference.h"
#include "DP/ControlPackets.h"
#include "DP/P2PConManager.h"
#include "DP/P2PProtocol.h"
#include "DP/PathFinder.h"
#include "DP/SessionImpl.h"
#include "DP/Stream.h"
#include "Log/Log.h"
#include "Utils/functions.h"
#include "Utils/strutils.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/thread/shared_mutex.hpp>

#include <chrono>
#include <list>

namespace DP {

using namespace Packets;

// Each pending wait holds a counted reference to the node, so the node lives at least until the
// wait completes or is cancelled.
struct Node::Timers {
  explicit Timers(boost::asio::io_context& ioc) : reconnect(ioc), stat(ioc) {}
  boost::asio::steady_timer reconnect;
  boost::asio::steady_timer stat;
  // A wait that was neither cancelled nor completed is pending.
  bool reconnectArmed = false;
  bool statArmed = false;
};

Node::Node(SessionImpl* session, uint32_t did)
    : BaseNode(did, 0), m_session(session), m_timers(new Timers(session->ioc())) {}

Node::~Node() = default;

void Node::loadKV(KVPacket::Iterator& it) {
  switch (it.name()) {
  case KVPacket::KEY_NET_ID:
    m_netId = it.getUInt32();
    break;
  case KVPacket::KEY_INET_IP:
    m_inetIp = it.getUInt32();
    break;
  case KVPacket::KEY_LOCAL_IP:
    m_localIp = it.getUInt32();
    break;
  case KVPacket::KEY_LOCAL_PORT:
    m_localPort = it.getUInt16();
    break;
  case KVPacket::KEY_SSL_FINGERPRINT:
    m_certFingerprint = it.getCStr();
    break;
  case KVPacket::KEY_NODE_STRING:
    m_gateway = it.getCStr();
    break;
  default:
    BaseNode::loadKV(it);
    break;
  }
}

void Node::onNodeInfoChanged() {
  tryReconnect();
}

// Cancelling the waits lets go of the references they hold. A negative balance returns to the
// start value because the timer that would have raised it is stopped; a balance of zero or more is
// kept.
void Node::onNodeUnused() {
  m_timers->reconnect.cancel();
  m_timers->reconnectArmed = false;
  m_timers->stat.cancel();
  m_timers->statArmed = false;
  if (m_statBalance < 0) m_statBalance = STAT_BALANCE_START;
  // While the session is being torn down the path finder may be gone.
  if (PathFinder* pathFinder = m_session->pathFinder()) pathFinder->moveNodeToUnsed(this);
}

bool Node::isSelf() const {
  return m_did == m_session->client()->did();
}

// Zero in any of the three means that the value is not known yet.
bool Node::isReady4Connect() const {
  return m_localIp && m_localPort && m_netId;
}

// A system proxy in use is wanted whatever its network and the p2pEnabled switch; another node
// needs p2pEnabled and the same net id. With an own net id of 7, a node of net 8 is dialled only
// if it is a system proxy.
bool Node::isNeedConnect() const {
  if (m_p2pLink || m_useCount <= 0) return false;
  if (isSelf()) return false;
  if (isSystemProxy()) return true;
  if (!m_session->p2pEnabled) return false;
  return m_netId == m_session->client()->netId();
}

void Node::tryReconnect() {
  if (!isReady4Connect() || !isNeedConnect() || m_p2pLink) return;
  const uint32_t ip = isSystemProxy() && m_session->proxyByInetIp ? m_inetIp : m_localIp;
  P2PConManager* manager = m_session->p2pConManager();
  if (manager) manager->tryConnectTo(m_did, m_key, ip, m_localPort, isSystemProxy());
}

void Node::tryReconnectIn(unsigned seconds) {
  // expires_after() cancels a wait still pending. The cancelled handler gets operation_aborted and
  // returns before it clears the flag, so reconnectArmed stays true for the new wait.
  m_timers->reconnect.expires_after(std::chrono::seconds(seconds));
  m_timers->reconnectArmed = true;
  RefObj::Ptr<Node> self(this);
  m_timers->reconnect.async_wait(
      [self](const boost::system::error_code& ec) { self->iosReconnectTimer(ec); });
}

void Node::iosReconnectTimer(const boost::system::error_code& ec) {
  if (ec == boost::asio::error::operation_aborted) return;
  m_timers->reconnectArmed = false;
  tryReconnect();
}

bool Node::isReconnectTimerArmed() const {
  return m_timers->reconnectArmed;
}
bool Node::isStatTimerArmed() const {
  return m_timers->statArmed;
}

P2PProtocol* Node::p2pProtocol() const {
  return m_p2pLink ? P2PProtocol::of(m_p2pLink.get()) : nullptr;
}

// Makes the stream this node's link; false means that it was refused and the present state is
// unchanged. The first link is accepted in either direction, and the id rule applies only when one
// already exists.
bool Node::setConnection(ASIO::IOStream* stream) {
  if (m_useCount <= 0) {
    VXLOG(Log::WRN, "Ignore connection for unused node %u", m_did);
    return false;
  }
  if (m_p2pLink) {
    // Both sides may dial at once: each keeps the connection that the node
    // with the higher id opened.
    const uint32_t me = m_session->client()->did();
    P2PProtocol* protocol = P2PProtocol::of(stream);
    if (protocol) {
      // With own id 5 and peer id 9, the link opened by 9 wins: a stream dialled here (Client) is
      // refused, an accepted one (Server) replaces the old. On node 9 the second test refuses the
      // Server side instead, so both ends settle on the same connection.
      if (me < m_did && protocol->mode() == P2PProtocol::Client) return false;
      if (m_did < me && protocol->mode() == P2PProtocol::Server) return false;
    }
    VXLOG(Log::DG2, "REPLACE CONNECTION !");
    // Not reported here, because sendN2NInfo() below reports the outcome.
    closeConnection(false);
  }
  VXLOG(Log::DG2, "Assign connection %p to node %u", static_cast<void*>(stream), m_did);
  replaceP2PConnection(stream);
  sendN2NInfo();
  return true;
}

void Node::replaceP2PConnection(ASIO::IOStream* stream) {
  // Told before the base class swaps the link, while m_p2pLink still holds the old connection.
  if (isSystemProxy()) {
    CnfManager* cnfManager = m_session->cnfManager();
    if (cnfManager) cnfManager->onSystemProxyConnectionChanged(m_did, m_p2pLink.get(), stream);
  }
  BaseNode::replaceP2PConnection(stream);
}

void Node::closeConnection(bool report) {
  if (!m_p2pLink) return;
  P2PProtocol* protocol = p2pProtocol();
  // The goodbye needs the link, so it goes out before the link is dropped.
  if (protocol) protocol->sayBye();
  replaceP2PConnection(nullptr);
  if (report) sendN2NInfo();
}

void Node::unSubscribe(uint32_t cnfId, uint32_t strmId) {
  P2PProtocol* protocol = p2pProtocol();
  if (protocol) protocol->unSubscribe(cnfId, strmId);
}

void Node::onVerificationPacket(bool received) {
  // A running difference: 3 packets received and 5 not received give -2.
  m_vbBalance += received ? 1 : -1;
  sendN2NInfo();
  VXLOG(Log::DG2, "Node %u: '%s' vbBalance=%i", m_did, m_name.c_str(), m_vbBalance);
}

void Node::onConnectionPingChanged() {
  sendN2NInfo();
}

N2NInfo* Node::createN2NInfo() const {
  N2NInfo* packet = new N2NInfo();
  packet->setReporterId(m_session->client()->did());
  packet->setPeerId(m_did);
  packet->setBalance(m_vbBalance);
  packet->setConnected(static_cast<bool>(m_p2pLink));
  const P2PProtocol* protocol = p2pProtocol();
  if (protocol) {
    packet->setPingMin(static_cast<int32_t>(protocol->pingMin()));
    packet->setPingAvg(static_cast<int32_t>(protocol->pingAvg()));
    packet->setPingMax(static_cast<int32_t>(protocol->pingMax()));
  } else {
    // -1 marks an unknown ping, so that a missing link is not taken for a ping of 0.
    packet->setPingMin(-1);
    packet->setPingAvg(-1);
    packet->setPingMax(-1);
  }
  return packet;
}

// The packet's fields are copied into the own node's map before send2Server() is handed the
// packet, as it is not to be touched afterwards.
void Node::sendN2NInfo() {
  N2NInfo* packet = createN2NInfo();
  // The own node keeps what it reported about every other node.
  PathFinder* pathFinder = m_session->pathFinder();
  RefObj::Ptr<Node> self =
      pathFinder ? pathFinder->getNode(packet->reporterId(), false) : RefObj::Ptr<Node>();
  if (self)
    self->n2nMap().update(m_did, packet->balance(), packet->connected(), packet->pingMin(),
                          packet->pingAvg(), packet->pingMax());
  m_session->client()->send2Server(packet);
}

void Node::onGoodStat(int points) {
  ++m_goodTicks;
  // Added in 64 bits, so that the sum cannot overflow before the cap is applied.
  const int64_t balance = static_cast<int64_t>(m_statBalance) + points;
  m_statBalance = balance > STAT_BALANCE_MAX ? STAT_BALANCE_MAX : static_cast<int32_t>(balance);
}

void Node::onBadStat(int points) {
  VXLOG(Log::DBG, "Node::onBadStat(%i) on node %u '%s'", points, m_did, m_name.c_str());
  ++m_badTicks;
  int64_t balance = static_cast<int64_t>(m_statBalance) - points;
  if (balance < INT32_MIN / 2) balance = INT32_MIN / 2;
  m_statBalance = static_cast<int32_t>(balance);
  if (m_statBalance < 0) {
    VXLOG(Log::DBG, "Node::onBadStat() - Get bad statBalance %i for node %u '%s'", m_statBalance,
          m_did, m_name.c_str());
    // Falling below zero costs a further 1000 at once, so that a node that
    // just went bad stays out of the seeder choice for a while.
    if (m_statBalance >= -999) m_statBalance -= 1000;
    // Each bad report that leaves the balance negative restarts the wait, so recovery begins only
    // after STAT_TIMER_SEC without one.
    setupStatTimer();
  }
}

void Node::setupStatTimer() {
  if (m_useCount <= 0) return;
  m_timers->stat.expires_after(std::chrono::seconds(STAT_TIMER_SEC));
  m_timers->statArmed = true;
  RefObj::Ptr<Node> self(this);
  m_timers->stat.async_wait(
      [self](const boost::system::error_code& ec) { self->iosStatTimer(ec); });
}

void Node::iosStatTimer(const boost::system::error_code& ec) {
  if (ec == boost::asio::error::operation_aborted) return;
  m_timers->statArmed = false;
  const uint64_t total = static_cast<uint64_t>(m_goodTicks) + m_badTicks;
  // No report at all since the last reset counts as no good one.
  const uint64_t p = total ? static_cast<uint64_t>(m_goodTicks) * 100 / total : 0;
  // The gain follows the share of good reports: 30 good and 70 bad give p = 30 and so 300 points.
  // It is at least 50, so the balance gets back to zero in the end if no more bad reports come.
  int32_t add;
  if (p > 50)
    add = 500;
  else if (p >= 5)
    add = static_cast<int32_t>(10 * p);
  else
    add = 50;
  m_statBalance += add;
  VXLOG(Log::DBG, "Node::iosStatTimer() - Update statBalance to %i for node %u '%s'", m_statBalance,
        m_did, m_name.c_str());
  // From -1100 with 300 points a tick, the balance goes -800, -500, -200, 100: four ticks. The
  // counters keep adding up until then.
  if (m_statBalance < 0) {
    setupStatTimer();
    return;
  }
  // Recovered: the remainder is discarded and the counters start anew. The path finder is told
  // last, when the new values are in place.
  m_statBalance = STAT_BALANCE_START;
  m_goodTicks = 0;
  m_badTicks = 0;
  if (PathFinder* pathFinder = m_session->pathFinder()) pathFinder->onNodeUpdated(this);
}

// Drops the link without a report and stops redialling; the balance and its timer are left as they
// are.
void Node::reset() {
  m_timers->reconnect.cancel();
  m_timers->reconnectArmed = false;
  closeConnection(false);
}

namespace {

std::string ipText(uint32_t ip) {
  char buf[32];
  return Utils::ip2str(buf, sizeof(buf), ip);
}

} // namespace

void Node::generateDbgInfo(std::string& out) {
  Utils::strcatf(out, "NODE #%u '%s'", m_did, m_name.c_str());
  if (isSelf()) out += " - SELF";
  out += "\r\n";
  // A node's key lets anyone address it on a peer link: never shown.
  out += "  Key: 0x********\r\n";
  Utils::strcatf(out, "  Flags: 0x%08X\r\n", m_flags);
  Utils::strcatf(out, "  NetId: %u (0x%08X)\r\n", m_netId, m_netId);
  Utils::strcatf(out, "  Inet IP: %s\r\n", ipText(m_inetIp).c_str());
  Utils::strcatf(out, "  Local IP: %s\r\n", ipText(m_localIp).c_str());
  Utils::strcatf(out, "  Local Port: %u\r\n", static_cast<unsigned>(m_localPort));
  Utils::strcatf(out, "  SSL Certificate Fingerprint: %s\r\n", m_certFingerprint.c_str());
  Utils::strcatf(out, "  Seeder stat balance: %i, good ticks: %u, bad ticks: %u\r\n\r\n",
                 m_statBalance, m_goodTicks, m_badTicks);
  out += "Streams info: \r\n";

  PathFinder* pathFinder = m_session->pathFinder();
  CnfManager* cnfManager = m_session->cnfManager();
  std::list<RefObj::Ptr<Stream>> streams;
  // The loop below uses both managers without a test, so streams are gathered only when both
  // exist.
  if (cnfManager && pathFinder) cnfManager->getAllStreams(streams);
  for (const RefObj::Ptr<Stream>& s : streams) {
    RefObj::Ptr<Conference> cnf = cnfManager->get(s->cnfId());
    int32_t level;
    uint32_t seeder;
    std::list<SNMEntry> leeches;
    {
      // Copies what is needed under the lock, so that it is not held during the node and
      // conference lookups that follow.
      Utils::SharedLockGuard lock(s->nodeMapMutex());
      level = s->nodeMap().level4(m_did);
      seeder = s->nodeMap().seeder4(m_did);
      for (const auto& kv : s->nodeMap().entries())
        if (kv.second.sn == m_did) leeches.push_back(kv.second);
    }
    Utils::strcatf(out, " Stream %u '%s' level %i from %u", s->strmId(), s->name().c_str(), level,
                   seeder);
    RefObj::Ptr<Node> seederNode = seeder ? pathFinder->getNode(seeder, false) : nullptr;
    if (seederNode) Utils::strcatf(out, " '%s'", seederNode->name().c_str());
    bool create = false;
    CnfNode me = cnf ? cnf->nodeList().node(m_did, create, 0) : CnfNode();
    if (!me.empty()) Utils::strcatf(out, ", seed priority: %u", me.seedPriority);
    if (leeches.empty()) {
      out += ".\r\n";
      continue;
    }
    Utils::strcatf(out, ". Leeches (%u):\r\n", static_cast<unsigned>(leeches.size()));
    for (const SNMEntry& e : leeches) {
      // node() takes a variable for create, so it is set to false again before each lookup.
      create = false;
      CnfNode leech = cnf ? cnf->nodeList().node(e.ln, create, 0) : CnfNode();
      if (!leech.empty())
        Utils::strcatf(out, "   --> %u '%s' with level %i SP: %u\r\n", e.ln,
                       leech.node->name().c_str(), e.level, leech.seedPriority);
      else
        Utils::strcatf(out, "   --> %u with level %i\r\n", e.ln, e.level);
    }
  }

  out += "\r\n";
  out += "Active nodes in same netowork (+ system proxy): \r\n";
  std::list<RefObj::Ptr<Node>> nodes;
  if (pathFinder) pathFinder->addAllActiveNodes(nodes);
  for (const RefObj::Ptr<Node>& n : nodes) {
    if (n->netId() != m_netId && !n->isSystemProxy()) continue;
    const N2NEntry e = m_n2nMap.get(n->did());
    Utils::strcatf(out, "  %u '%s' vpBalance=%i %s (PING: %i, %i, %i)\r\n", n->did(),
                   n->name().c_str(), e.vbBalance, e.connected ? "CONNECTED" : "", e.pingMin,
                   e.pingAvg, e.pingMax);
  }
}

} // namespace DP
