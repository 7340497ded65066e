/*
 * Applies the server's notices about one conference to its node and stream lists and reports
 * joins, leaves and stream starts through the session's event manager, after the lists have
 * changed, so that a listener sees the new state. In the other direction it asks the server for
 * new streams and sends data to nodes. Data for a node takes that node's own connection or else
 * the system proxy's; data addressed by name goes through the proxy only. Closing works from the
 * streams down to the nodes whose connections they use.
 */
#include "DP/Conference.h"

#include "ASIO/IOStream.h"
#include "DP/Client.h"
#include "DP/ControlPackets.h"
#include "DP/EventMgr.h"
#include "DP/Node.h"
#include "DP/P2PPackets.h"
#include "DP/SessionImpl.h"
#include "DP/Stream.h"
#include "DP/StrmList.h"
#include "Log/Log.h"
#include "Utils/strutils.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace DP {

using namespace Packets;

// Number of live conferences. Relaxed updates are enough, as no other data is ordered by it.
std::atomic<int32_t> Conference::s_count{0};

Conference::Conference(SessionImpl* session, unsigned cnfId, const char* name,
                       unsigned seedPriority)
    : m_session(session), m_cnfId(cnfId), m_name(name ? name : ""), m_seedPriority(seedPriority),
      m_nodeList(session), m_strmList(new StrmList(session)) {
  s_count.fetch_add(1, std::memory_order_relaxed);
  VXLOG(Log::MA1, "DP::Conference::Conference(%u: %s)", m_cnfId, m_name.c_str());
}

Conference::~Conference() {
  VXLOG(Log::MA1, "DP::Conference::~Conference(%u: %s)", m_cnfId, m_name.c_str());
  // Usually a repeat of the manager's close(), so both steps of close() must bear being run twice.
  close();
  // Destroys the stream list before the count drops, rather than with the members after this body.
  m_strmList.reset();
  s_count.fetch_sub(1, std::memory_order_relaxed);
}

void Conference::onNodeInfo(const Packets::NodeInfo* packet) {
  const uint32_t priority = packet->getUint32(KVPacket::KEY_SEED_PRIORITY, 0);
  const uint32_t did = packet->did();
  // Goes in as the wish to create and comes back as the answer whether the node was new. The first
  // packet for an id thus raises onAddNewNode, the next one onGetNodeInfo.
  bool created = true;
  CnfNode entry = m_nodeList.node(did, created, priority);
  if (entry.empty()) return;
  // Loaded before the event so that the listener reads the new values. The node object is shared,
  // so other conferences see them too.
  entry.node->loadFrom(packet);
  if (created)
    m_session->eventMgr().onAddNewNode(did, m_cnfId);
  else
    m_session->eventMgr().onGetNodeInfo(did, m_cnfId);
}

void Conference::onNodeLeave(unsigned did) {
  // Once extracted, the node can no longer be chosen as proxy or seeder here, and its use is ours
  // to drop.
  RefObj::Ptr<Node> node = m_nodeList.extract(did);
  if (!node) {
    VXLOG(Log::WRN, "DP::Conference::onNodeLeave() - node %u not found in conference %u: %s", did,
          m_cnfId, m_name.c_str());
    return;
  }
  // Taken before the use is dropped: the last use closes the connection.
  boost::shared_ptr<ASIO::IOStream> link = node->p2pConnection();
  node->releaseUse();
  // Only this conference's streams are unsubscribed, as the node may still serve another
  // conference over the same link. The shared pointer keeps the link object valid for the call.
  if (link) m_strmList->unSubscribeFromAll(link.get());
  m_session->eventMgr().onNodeLeave(did, m_cnfId);
}

void Conference::onStreamStarted(unsigned strmId, unsigned streamType, const char* name,
                                 unsigned originDid) {
  // Lookup only: a stream notice must not make its origin a member.
  bool create = false;
  RefObj::Ptr<Node> origin = m_nodeList.node(originDid, create, 0).node;
  if (!origin) {
    VXLOG(Log::PNC, "DP Conference %u stream %u started but N0 %u not found (create fake node)",
          m_cnfId, strmId, originDid);
    // Held by the stream only; never listed anywhere.
    origin = RefObj::Ptr<Node>(new Node(m_session, originDid), RefCounting::Adopt);
  }
  RefObj::Ptr<Stream> stream = m_strmList->create(m_cnfId, strmId, streamType, name, origin.get());
  // Only a stream of the own node sends a join here, under its own id. The pointer is tested
  // because create() may yield none.
  if (stream && stream->isMy()) stream->sendJoinPacket(m_session->client()->did());
  m_session->eventMgr().onStrmStarted(m_cnfId, strmId);
}

void Conference::onStrmStoped(const Packets::StrmStoped* packet) {
  m_strmList->removeStream(packet->strmId());
}

RefObj::Ptr<Stream> Conference::getStream(unsigned strmId) {
  return m_strmList->get(strmId);
}

// Only sends the request. The stream is entered in onStreamStarted(), when the server's notice
// arrives.
void Conference::startStream(unsigned streamType, const char* name) {
  StrmStart* packet = new StrmStart(name ? name : "");
  packet->setCnfId(m_cnfId);
  packet->setStrmType(streamType);
  m_session->client()->send2Server(packet);
}

bool Conference::sendData2Node(Node* node, const void* data, unsigned size) {
  // The peer's framing refuses larger packets and would drop the link.
  if (size > BasePacket::MAX_PACKET_SIZE - P2PNodeData::PAYLOAD_OFFSET) {
    VXLOG(Log::FLT, "DP::Conference[%u]::sendData2Node(%u) - data too large (%u bytes)", m_cnfId,
          node->did(), size);
    return false;
  }
  P2PNodeData* packet = new P2PNodeData(size, data);
  packet->setCnfId(m_cnfId);
  packet->setSenderId(m_session->client()->did());
  // Set for the direct route too, because the same packet may go to the proxy instead.
  packet->setTargetId(node->did());
  packet->setNoDelay(true);
  boost::shared_ptr<ASIO::IOStream> link = node->p2pConnection();
  if (link) {
    VXLOG(Log::DG2, "DP::Conference::sendData2Node() - Send directly to node");
    // The packet is handed over with this call and must not be touched afterwards; only the path
    // that sends nothing releases it.
    link->sendBuffer(packet);
    return true;
  }
  // Only the lowest-id proxy is tried. With proxies 12 and 30, a missing connection to 12 makes
  // the send fail even if 30 is connected.
  RefObj::Ptr<Node> proxy = m_nodeList.getSystemProxy(0);
  if (proxy) link = proxy->p2pConnection();
  if (link) {
    VXLOG(Log::DG2, "DP::Conference::sendData2Node() - Send via SystemProxy ...");
    link->sendBuffer(packet);
    return true;
  }
  VXLOG(Log::FLT,
        "DP::Conference[%u]::sendData2Node(%u) - not have connection with node and system proxy",
        m_cnfId, node->did());
  packet->release();
  return false;
}

bool Conference::sendDCNodeData(const char* target, const void* data, unsigned size) {
  if (!target) target = "";
  // Limits the payload to half a packet, which leaves the other half for the two names and the key
  // entries.
  if (size > BasePacket::MAX_PACKET_SIZE / 2) {
    VXLOG(Log::FLT, "Conference[%u]::sendDCNodeData(%s) - data too large (%u bytes)", m_cnfId,
          target, size);
    return false;
  }
  const std::string ownName = m_session->client()->nodeName();
  const std::string::size_type colon = ownName.find(':');
  // The sender is the part before the first colon: "alpha:1:x" gives "alpha". A name without a
  // colon gives an empty sender.
  const std::string sender = colon == std::string::npos ? std::string() : ownName.substr(0, colon);

  P2PDCNodeData* packet = new P2PDCNodeData();
  packet->setCnfId(m_cnfId);
  packet->addCString(KVPacket::KEY_SRC_NODE_NAME, sender);
  packet->addCString(KVPacket::KEY_DST_NODE_NAME, target);
  packet->addBinary(KVPacket::KEY_PAYLOAD, size, data);
  packet->setNoDelay(true);

  // The target is known by name only, so there is no node whose direct connection could be looked
  // up.
  RefObj::Ptr<Node> proxy = m_nodeList.getSystemProxy(0);
  boost::shared_ptr<ASIO::IOStream> link;
  if (proxy) link = proxy->p2pConnection();
  if (!link) {
    VXLOG(Log::FLT,
          "Conference[%u]::sendDCNodeData(%s) - not have connection with node and system proxy",
          m_cnfId, target);
    packet->release();
    return false;
  }
  link->sendBuffer(packet);
  return true;
}

void Conference::close() {
  // Streams stop first, while their nodes are still held: dropping a node's last use closes its
  // connection.
  m_strmList->stopAll();
  m_nodeList.releaseAll();
}

void Conference::dbgInfo(std::string& out) {
  Utils::strcatf(out, "Conference #%u '%s'. My seeder priority: %u\r\n", m_cnfId, m_name.c_str(),
                 m_seedPriority);
  out += "Nodes:\r\n";
  m_nodeList.dbgList(out);
  out += "\r\nStreams:\r\n";
  m_strmList->dbgList(out);
}

} // namespace DP
