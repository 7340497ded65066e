/*
 * Speaks the protocol of one direct link between two nodes, from handshake to close. The dialling
 * side sends HELLO, the accepting side checks it and answers WELCOME, and the dialling side ends
 * with READY; each side first asks the connection manager whether the link is taken. After that,
 * packets are routed by type to handlers that look up the stream, conference or node anew through
 * the session, so one that has gone is noticed. The remote id stays zero on the accepting side
 * until a HELLO passes its checks, and handlers treat zero as a peer not yet known. Once this side
 * has said bye, further packets are swallowed.
 */
#include "DP/P2PProtocol.h"

#include "ASIO/IOStream.h"
#include "DP/BasePackets.h"
#include "DP/Client.h"
#include "DP/CnfManager.h"
#include "DP/Conference.h"
#include "DP/DataImpl.h"
#include "DP/KeyMask.h"
#include "DP/Node.h"
#include "DP/P2PConManager.h"
#include "DP/P2PPackets.h"
#include "DP/PathFinder.h"
#include "DP/SessionImpl.h"
#include "DP/Stream.h"
#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Utils/EString.h"

#include <cstring>
#include <exception>
#include <string>

namespace DP {

using namespace Packets;

// In Server mode the id and key arguments are ignored, since the peer is known only from its
// HELLO. The check for a first packet is armed for Client links alone, because only the dialling
// side judges whether the address it was given leads anywhere. The session hold taken here is
// given back in the destructor, so m_session stays valid for the whole life of the protocol.
P2PProtocol::P2PProtocol(SessionImpl* session, Mode mode, uint32_t remoteDid, uint32_t remoteKey)
    : P2PBaseProtocol(mode == Server ? "DP::P2PSrvProto" : "DP::P2PCliProto"), m_session(session),
      m_mode(mode), m_remoteDid(mode == Client ? remoteDid : 0),
      m_remoteKey(mode == Client ? remoteKey : 0), m_firstPacketCheck(mode == Client),
      m_handshakeDone(false), m_byeSent(false), m_readySeen(false), m_pingReports(0),
      m_pingRetries(0) {
  m_session->addRef();
  VXLOG(Log::MA1, "P2PProtocol::P2PProtocol(%p, %s, %u)", static_cast<void*>(this), m_name,
        m_remoteDid);
}

P2PProtocol::~P2PProtocol() {
  VXLOG(Log::MA1, "P2PProtocol::~P2PProtocol(%p, %s, %u)", static_cast<void*>(this), m_name,
        m_remoteDid);
  // Released last, because the session may go away with this hold.
  m_session->release();
}

// Links can be layered, and the protocol sits on the highest layer, so a lower stream is first
// traced up to it. The result is null for a null link, for a link without a protocol and for one
// that runs some other protocol.
P2PProtocol* P2PProtocol::of(ASIO::IOStream* link) {
  if (!link) return nullptr;
  ASIO::IOStream* top = link->hlIOStream();
  if (!top) top = link;
  return dynamic_cast<P2PProtocol*>(top->getProtocol());
}

void P2PProtocol::sayBye() {
  // Set before the bye goes out, so that applyPacket already ignores whatever arrives from then
  // on.
  m_byeSent = true;
  bye();
}

RefObj::Ptr<Node> P2PProtocol::remoteNode() const {
  if (m_remoteDid == 0) return RefObj::Ptr<Node>();
  PathFinder* pf = m_session->pathFinder();
  return pf ? pf->getNode(m_remoteDid, false) : RefObj::Ptr<Node>();
}

// Two nodes may dial each other and end up with two links for a while. Only the one installed in
// the node may change what is known about that node, so the limit and ping handlers ask this
// first.
bool P2PProtocol::isNodeConnection(Node* node) const {
  return node && stream && node->p2pConnection().get() == stream;
}

void P2PProtocol::onConnected(ASIO::IOStream* s) {
  P2PBaseProtocol::onConnected(s);
  // The accepting side stays silent here and waits for the HELLO.
  if (m_mode != Client) return;
  DP::Client* client = m_session->client();
  P2PHello* hello = new P2PHello();
  hello->setVersion(P2PHandshake::VERSION);
  hello->setDstDid(m_remoteDid);
  hello->setDstKey(m_remoteKey);
  // Without a client the id goes out as 0, which the accepting side refuses as an unknown node.
  hello->setSrcDid(client ? client->did() : 0);
  hello->setSrcKey(client ? client->key() : 0);
  VXLOG(Log::DBG, "%s[%p]: send HELLO to node %u", m_name, static_cast<void*>(this), m_remoteDid);
  sendDPPacket(hello);
}

// Three gates come before the dispatch, and their order matters: a stopped session takes nothing,
// then a link that said bye takes nothing, and only then does a packet count as the first one.
// Types not listed in the switch fall through to the base protocol, whose result is returned.
bool P2PProtocol::applyPacket(BasePacket* packet) {
  const unsigned type = packet->type();
  if (!m_session->isStarted()) {
    // A stopped session takes nothing; a handshake gets its bye.
    if (type == P2PHello::TYPE) {
      VXLOG(Log::INF, "Receive HELLO to closed DP Session");
      sayBye();
    } else if (type == P2PWelcome::TYPE) {
      VXLOG(Log::INF, "Receive WELCOME to closed DP Session");
      sayBye();
    }
    return true;
  }
  // Once this side said bye the link only waits for its close.
  if (m_byeSent) return true;

  if (m_firstPacketCheck) {
    // Any packet type will do as proof that the peer answers. Clearing the flag here keeps onClose
    // from reporting a failure later, so a link reports either success or failure, not both.
    m_firstPacketCheck = false;
    if (P2PConManager* mgr = m_session->p2pConManager()) mgr->onReceiveVP(m_remoteDid, stream);
  }

  switch (type) {
  case Ready::TYPE:
    // The client's last handshake step; on any other side, or twice, it
    // would only unbalance the ping gate.
    if (m_mode != Server || !m_handshakeDone || m_readySeen) {
      VXLOG(Log::WRN, "%s[%p]: unexpected READY ignored", m_name, static_cast<void*>(this));
      return true;
    }
    m_readySeen = true;
    openPingGate();
    ping();
    return true;
  case P2PHello::TYPE:
    onHello(static_cast<P2PHello*>(packet));
    return true;
  case P2PWelcome::TYPE:
    onWelcome(static_cast<P2PWelcome*>(packet));
    return true;
  case P2PStrmData::TYPE:
    onStrmData(static_cast<P2PStrmData*>(packet));
    return true;
  case P2PStrmSubscribe::TYPE:
    onStrmSubscribe(static_cast<P2PStrmSubscribe*>(packet));
    return true;
  case P2PStrmUnSubscribe::TYPE:
    onStrmUnSubscribe(static_cast<P2PStrmUnSubscribe*>(packet));
    return true;
  case P2PStrmSubscribed::TYPE:
    onStrmSubscribed(static_cast<P2PStrmSubscribed*>(packet));
    return true;
  case P2PStrmDataAck::TYPE:
    onStrmDataAck(static_cast<P2PStrmDataAck*>(packet));
    return true;
  case P2PStrmDecline::TYPE:
    onStrmDecline(static_cast<P2PStrmDecline*>(packet));
    return true;
  case P2PLimitsInfo::TYPE:
    onLimitInfo(static_cast<P2PLimitsInfo*>(packet));
    return true;
  case P2PNodeData::TYPE:
    onNodeData(static_cast<P2PNodeData*>(packet));
    return true;
  case P2PDCNodeData::TYPE:
    onDCNodeData(static_cast<P2PDCNodeData*>(packet));
    return true;
  case P2PStrmRData::TYPE:
    // Reliable data reaches the stream's origin as its sender's input: a
    // peer may not send it in another node's name.
    checkSender("onStrmRData()", static_cast<P2PStrmRData*>(packet)->senderId());
    // checkSender raises on a false sender, so the base sees the packet only when the name is
    // allowed.
    return P2PBaseProtocol::applyPacket(packet);
  default:
    return P2PBaseProtocol::applyPacket(packet);
  }
}

// Accepting side of the handshake. A HELLO on the wrong side or a second one raises, while an
// unknown sender, a wrong sender key or a link that is not taken gets a bye. The remote id and key
// are stored only after the sender has been matched with a known node.
void P2PProtocol::onHello(P2PHello* hello) {
  if (!m_session->isStarted()) {
    VXLOG(Log::INF, "Receive HELLO to closed DP Session");
    sayBye();
    return;
  }
  if (m_mode != Server) Exception::raise("Received HELLO packet on client side!");
  // The id is tested as well as the flag, because it is set before the manager decides and so
  // marks a HELLO whose link was then refused.
  if (m_handshakeDone || m_remoteDid != 0)
    Exception::raise("P2PProtocol::onHello() - HELLO already received");
  DP::Client* client = m_session->client();
  const uint32_t ownDid = client ? client->did() : 0;
  const uint32_t ownKey = client ? client->key() : 0;
  // Addressed to this node with its key (the text never shows a key).
  checkAddressee("P2PProtocol::onHello()", *hello, ownDid, ownKey);

  // The sender must be a node the server described, with that very key:
  // knowing this node's key is not enough to speak for another node.
  const uint32_t srcDid = hello->srcDid();
  PathFinder* pf = m_session->pathFinder();
  // An id of 0 or this node's own id is not looked up at all and ends as an unknown node.
  RefObj::Ptr<Node> node =
      (pf && srcDid != 0 && srcDid != ownDid) ? pf->getNode(srcDid, false) : RefObj::Ptr<Node>();
  if (!node) {
    VXLOG(Log::WRN, "P2PProtocol::onHello() - HELLO from unknown node %u, close connection",
          srcDid);
    sayBye();
    return;
  }
  if (!sameKey(node->key(), hello->srcKey())) {
    VXLOG(Log::WRN,
          "P2PProtocol::onHello() - HELLO from node %u with a key the server did not give it "
          "(0x%s), close connection",
          srcDid, maskKey(hello->srcKey()));
    sayBye();
    return;
  }
  // From here on the close of this link is reported under this id, even if the link is refused
  // just below.
  m_remoteDid = srcDid;
  m_remoteKey = hello->srcKey();

  P2PConManager* mgr = m_session->p2pConManager();
  if (mgr && mgr->onHandShakeFinished(m_remoteDid, stream)) {
    // Has to be set before WELCOME is sent, since the READY that answers it is ignored while the
    // flag is false.
    m_handshakeDone = true;
    setPeerProtocolVersion(hello->version());
    // Source and destination are swapped against the HELLO: the dialling side compares the
    // destination pair with its own id and key, and the source pair with the node it dialled.
    P2PWelcome* welcome = new P2PWelcome();
    welcome->setVersion(P2PHandshake::VERSION);
    welcome->setDstDid(m_remoteDid);
    welcome->setDstKey(m_remoteKey);
    welcome->setSrcDid(ownDid);
    welcome->setSrcKey(ownKey);
    sendDPPacket(welcome);
    ping(); // the gate opens when the client's READY arrives
  } else {
    VXLOG(Log::DBG, "HandShake ignored, close this P2P connection");
    sayBye();
  }
}

// Dialling side of the handshake. A WELCOME on an accepting link or a repeated one raises; one
// with the wrong ids or keys gets a bye, and m_handshakeDone stays false.
void P2PProtocol::onWelcome(P2PWelcome* welcome) {
  if (m_mode == Server) Exception::raise("Received WELCOME packet on server side!");
  if (!m_session->isStarted()) {
    VXLOG(Log::INF, "Receive WELCOME to closed DP Session");
    sayBye();
    return;
  }
  if (m_handshakeDone) Exception::raise("P2PProtocol::onWelcome() - WELCOME already received");
  DP::Client* client = m_session->client();
  const uint32_t ownDid = client ? client->did() : 0;
  const uint32_t ownKey = client ? client->key() : 0;
  if (welcome->dstDid() != ownDid || !sameKey(welcome->dstKey(), ownKey)) {
    VXLOG(Log::FLT, "Receive WELCOME for not our node (receive: %u 0x%s, have: %u, 0x%s)",
          welcome->dstDid(), maskKey(welcome->dstKey()), ownDid, maskKey(ownKey));
    sayBye();
    return;
  }
  // The answer must come from the node that was dialled, with the key the
  // server gave for it; anything else at that address is not that node.
  if (welcome->srcDid() != m_remoteDid || !sameKey(welcome->srcKey(), m_remoteKey)) {
    VXLOG(Log::FLT,
          "Receive WELCOME from node %u (key 0x%s) but connected to node %u (key 0x%s), close "
          "connection",
          welcome->srcDid(), maskKey(welcome->srcKey()), m_remoteDid, maskKey(m_remoteKey));
    sayBye();
    return;
  }
  P2PConManager* mgr = m_session->p2pConManager();
  // This call frees the pending slot of the attempt whether or not the path finder then takes the
  // link, so queued requests can start even when the answer is false.
  if (mgr && mgr->onHandShakeFinished(m_remoteDid, stream)) {
    m_handshakeDone = true;
    setPeerProtocolVersion(welcome->version());
    // READY goes before the ping because its arrival is what opens the gate on the accepting side.
    if (Ready* r = Ready::instance()) sendDPPacket(r);
    openPingGate();
    ping();
  } else {
    VXLOG(Log::DBG, "HandShake ignored, close this P2P connection");
    sayBye();
  }
}

// The shared lookup of the stream handlers. A link without a known peer raises when requireNode is
// set, as no stream packet belongs before the handshake. A missing conference or stream is only
// logged and gives null, so the link survives it, and callers must test the result.
RefObj::Ptr<Stream> P2PProtocol::getStream(unsigned cnfId, unsigned strmId, const char* name,
                                           bool requireNode) {
  if (requireNode && m_remoteDid == 0)
    Exception::raisef("P2PProtocol::%s - node not assigned. Missing HELLO/Welcome ?", name);
  CnfManager* cm = m_session->cnfManager();
  RefObj::Ptr<Conference> cnf = cm ? cm->get(cnfId) : RefObj::Ptr<Conference>();
  if (!cnf) {
    VXLOG(Log::FLT, "P2PProtocol::%s - conference %u not found", name, cnfId);
    return RefObj::Ptr<Stream>();
  }
  RefObj::Ptr<Stream> s = cnf->getStream(strmId);
  if (!s)
    VXLOG(Log::FLT, "P2PProtocol::%s - stream %u not found in conference %u '%s'", name, strmId,
          cnfId, cnf->name().c_str());
  return s;
}

// The form the base protocol uses; out becomes null when the conference or the stream is not
// found.
void P2PProtocol::getStream(unsigned cnfId, unsigned strmId, RefObj::Ptr<BaseStream>& out) {
  RefObj::Ptr<Stream> s = getStream(cnfId, strmId, "getStream", true);
  out = RefObj::Ptr<BaseStream>(s.get());
}

void P2PProtocol::onStrmData(P2PStrmData* packet) {
  RefObj::Ptr<Stream> s = getStream(packet->cnfId(), packet->strmId(), "onStrmData", true);
  if (s) {
    s->onStreamData(packet, m_remoteDid, stream);
    return;
  }
  // Data for a stream this node does not have: the peer stops sending it.
  unSubscribe(packet->cnfId(), packet->strmId());
}

// Here and in the stream handlers below, a packet for a missing stream is dropped after getStream
// has logged it. Only stream data is answered with an unsubscribe.
void P2PProtocol::onStrmSubscribe(P2PStrmSubscribe* packet) {
  RefObj::Ptr<Stream> s = getStream(packet->cnfId(), packet->strmId(), "onStrmSubscribe", true);
  if (s) s->subscribeCon(stream, packet->fromIdx());
}

void P2PProtocol::onStrmUnSubscribe(P2PStrmUnSubscribe* packet) {
  RefObj::Ptr<Stream> s = getStream(packet->cnfId(), packet->strmId(), "onStrmUnSubscribe", true);
  if (s) s->unSubscribe(stream, true);
}

void P2PProtocol::onStrmSubscribed(P2PStrmSubscribed* packet) {
  RefObj::Ptr<Stream> s = getStream(packet->cnfId(), packet->strmId(), "onStrmSubscribed", true);
  if (s) s->onSubscribed(packet, m_remoteDid, stream);
}

void P2PProtocol::onStrmDataAck(P2PStrmDataAck* packet) {
  RefObj::Ptr<Stream> s = getStream(packet->cnfId(), packet->strmId(), "onStrmDataAck", true);
  if (s) s->onDataAck(stream, packet);
}

void P2PProtocol::onStrmDecline(P2PStrmDecline* packet) {
  RefObj::Ptr<Stream> s = getStream(packet->cnfId(), packet->strmId(), "onStrmDecline", true);
  if (s) s->onStrmDecline(stream, packet->reason());
}

void P2PProtocol::onLimitInfo(P2PLimitsInfo* packet) {
  RefObj::Ptr<Node> node = remoteNode();
  // The limit belongs to the node, not to the link, so a second link that was not installed must
  // not change it.
  if (!node || !isNodeConnection(node.get())) return;
  if (PathFinder* pf = m_session->pathFinder()) pf->updateLimit4(node.get(), packet->limit());
}

// Data that names its sender comes from a link whose handshake named that
// node, or is relayed by a system proxy, which speaks for other nodes.
void P2PProtocol::checkSender(const char* handler, uint32_t senderId) {
  // Tested before the comparison below, or a sender id of 0 would match a link whose peer is still
  // unknown.
  if (m_remoteDid == 0)
    Exception::raisef("P2PProtocol::%s - node %u not found for connection", handler, m_remoteDid);
  // On a link to node 7, sender 7 passes without a lookup. Sender 9 passes only if node 7 is a
  // system proxy, and raises otherwise.
  if (senderId == m_remoteDid) return;
  RefObj::Ptr<Node> node = remoteNode();
  if (!node)
    Exception::raisef("P2PProtocol::%s - node %u not found for connection", handler, m_remoteDid);
  if (!node->isSystemProxy())
    Exception::raisef("P2PProtocol::%s - sender %u but this connection relate to %u", handler,
                      senderId, m_remoteDid);
}

// Accepts data only when it is addressed to this node and its sender may use this link. The event
// carries the sender named in the packet, which differs from the link's remote id when a system
// proxy relays it.
void P2PProtocol::onNodeData(P2PNodeData* packet) {
  DP::Client* client = m_session->client();
  const uint32_t ownDid = client ? client->did() : 0;
  if (packet->targetId() != ownDid)
    Exception::raisef("P2PProtocol::onNodeData() receive node data to %u but our node is %u",
                      packet->targetId(), ownDid);
  checkSender("onNodeData()", packet->senderId());
  packet->addRef(); // taken over by the view
  RefObj::Ptr<Data> data(new NodeDataImpl(m_session, packet), RefCounting::Adopt);
  m_session->eventMgr().onNodeData(packet->senderId(), data);
}

// These packets name both ends by text rather than by id, so checkSender has no id to compare.
// Instead the link itself must lead to a system proxy, the conference must exist here, and the
// target name must be this node's; each failure raises before any event is sent.
void P2PProtocol::onDCNodeData(P2PDCNodeData* packet) {
  RefObj::Ptr<Node> node = remoteNode();
  if (!node)
    Exception::raisef("P2PProtocol::onDCNodeData() - node %u not found for connection",
                      m_remoteDid);
  if (!node->isSystemProxy())
    Exception::raise(
        "P2PProtocol::onDCNodeData() - receive DC N2N data from regular node (not a system proxy)");
  CnfManager* cm = m_session->cnfManager();
  if (!cm || !cm->get(packet->cnfId()))
    Exception::raisef("Receive DC Node data to unknown conference %u", packet->cnfId());

  // Defaults for keys that do not come. A missing sender or payload still lets the event through,
  // with an empty name or a size of 0, but a missing target is refused below.
  const char* sender = "";
  const char* target = nullptr;
  const void* data = nullptr;
  unsigned size = 0;
  KVPacket::Iterator it = packet->iterator();
  // Pairs may come in any order. One with an unexpected type is skipped as if absent, and a
  // repeated key replaces the earlier value.
  while (it.next()) {
    switch (it.name()) {
    case KVPacket::KEY_SRC_NODE_NAME:
      if (it.type() == KVPacket::KVT_CSTRING) sender = it.getCStr();
      break;
    case KVPacket::KEY_DST_NODE_NAME:
      if (it.type() == KVPacket::KVT_CSTRING) target = it.getCStr();
      break;
    case KVPacket::KEY_PAYLOAD:
      if (it.type() == KVPacket::KVT_BIN) it.getBinary(size, data);
      break;
    default:
      break;
    }
  }
  // The target is this node's name up to its first ':' (the whole name
  // when it has none), compared in length and bytes.
  std::string own = m_session->client() ? m_session->client()->nodeName() : std::string();
  // A node named "anna:2" is cut to "anna". The target "anna" then matches, while "ann" fails on
  // length and "anna:2" is refused too.
  const size_t colon = own.find(':');
  if (colon != std::string::npos) own.resize(colon);
  if (!target || std::strlen(target) != own.size() || own.compare(0, own.size(), target) != 0)
    Exception::raisef("Receive DC Node data for different node [%s]", target ? target : "");
  m_session->eventMgr().onDCNodeData(Utils::EString(sender), data, size);
}

// Reports a ping only when it is news. With answers of 80, 90 and 60 ms, the 80 is reported as the
// first, the 90 is dropped, and the 60 beats the minimum of 80; it is reported if it does not
// exceed GOOD_PING_MS, otherwise another ping is sent.
void P2PProtocol::onPong(unsigned rtt) {
  // Count and minimum are read before the base call, which takes the new answer into account; read
  // afterwards, they could no longer tell a first or better answer.
  const bool first = pingCount() == 0;
  const unsigned oldMin = pingMin();
  P2PBaseProtocol::onPong(rtt);
  if (!first && rtt >= oldMin) return;
  RefObj::Ptr<Node> node = remoteNode();
  if (!node || !isNodeConnection(node.get())) return;
  // Another round needs an answer strictly below the last minimum, so these repeated pings come to
  // an end by themselves.
  if (!first && rtt > GOOD_PING_MS) {
    // Better but not yet good: measure again before telling anyone.
    ++m_pingRetries;
    ping();
    return;
  }
  ++m_pingReports;
  node->onConnectionPingChanged();
  if (PathFinder* pf = m_session->pathFinder()) pf->onNodeUpdated(node.get());
}

void P2PProtocol::onClose(ASIO::IOStream* s) {
  P2PBaseProtocol::onClose(s);
  // A stopping session has its requests dropped by the connection manager itself, and nothing
  // should be redialled.
  if (!m_session->isStarted()) return;
  P2PConManager* mgr = m_session->p2pConManager();
  if (!mgr) return;
  // The failure is reported before onConnectionClosed, which reads the node's verification balance
  // to decide on a redial and so sees this failure counted.
  if (m_firstPacketCheck) {
    // An outgoing link that closed before any packet came.
    m_firstPacketCheck = false;
    // An exception must not skip onConnectionClosed below: the request would stay pending, take up
    // one of the slots and block further attempts to this node.
    try {
      mgr->onFailVP(m_remoteDid, s);
    } catch (const std::exception& e) {
      VXLOG(Log::PNC, "Error in onFailVP handler: %s", e.what());
    }
  }
  mgr->onConnectionClosed(m_remoteDid, s);
}

} // namespace DP
