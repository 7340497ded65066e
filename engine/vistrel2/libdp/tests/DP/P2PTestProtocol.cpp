/*
 * Runs the test side of a peer link: a client sends its hello on connect, the server checks it and
 * answers with a welcome, and the client's ready completes the exchange. Pings start on both ends
 * as part of it. What happens is written to the events record under its mutex, since the test
 * reads it from its own thread. Packets without a case here go to the base protocol.
 */
#include "DP/P2PTestProtocol.h"

#include "ASIO/IOStream.h"
#include "DP/BasePackets.h"

namespace DPTest {

using namespace DP::Packets;

P2PTestProtocol::P2PTestProtocol(std::shared_ptr<P2PEvents> ev, Mode mode, PeerIdentity own,
                                 PeerIdentity remote)
    : DP::P2PBaseProtocol("DP::P2PTest"), events(std::move(ev)), m_mode(mode), m_own(own),
      m_remote(remote) {}

P2PTestProtocol::~P2PTestProtocol() = default;

// The base sees the connection first, so the link is set up before the hello is queued. A server
// or passive end waits for the peer to speak.
void P2PTestProtocol::onConnected(ASIO::IOStream* s) {
  DP::P2PBaseProtocol::onConnected(s);
  if (m_mode != Client) return;
  P2PHello* hello = new P2PHello();
  hello->setDstDid(m_remote.did);
  hello->setDstKey(m_remote.key);
  hello->setSrcDid(m_own.did);
  hello->setSrcKey(m_own.key);
  sendDPPacket(hello);
}

// Records the packet before handling it, so a refused hello shows up too. The lock ends with the
// block because the cases below take the same non-recursive mutex again.
bool P2PTestProtocol::applyPacket(BasePacket* packet) {
  {
    std::lock_guard<std::mutex> lock(events->mutex);
    events->applied.push_back(packet->type());
    events->bodies.push_back(DPLinkTest::hexOf(packet->bufferData(), packet->bufferSize()));
  }
  switch (packet->type()) {
  case P2PHello::TYPE: {
    if (m_mode != Server) return true;
    P2PHello* hello = static_cast<P2PHello*>(packet);
    // A wrong id or key ends the handling here, before the peer identity is stored or a welcome
    // sent.
    checkAddressee("P2PProtocol::onHello()", *hello, m_own.did, m_own.key);
    m_remote = PeerIdentity{hello->srcDid(), hello->srcKey()};
    setPeerProtocolVersion(hello->version());
    P2PWelcome* welcome = new P2PWelcome();
    welcome->setDstDid(m_remote.did);
    welcome->setDstKey(m_remote.key);
    welcome->setSrcDid(m_own.did);
    welcome->setSrcKey(m_own.key);
    sendDPPacket(welcome);
    ping(); // the gate opens with the client's Ready
    return true;
  }
  case P2PWelcome::TYPE: {
    if (m_mode != Client) return true;
    P2PWelcome* welcome = static_cast<P2PWelcome*>(packet);
    checkAddressee("P2PProtocol::onWelcome()", *welcome, m_own.did, m_own.key);
    setPeerProtocolVersion(welcome->version());
    // Ready is queued ahead of the client's own ping, so the server can open its gate first.
    sendDPPacket(Ready::instance());
    {
      std::lock_guard<std::mutex> lock(events->mutex);
      events->handshakeDone = true;
      events->peerVersion = peerProtocolVersion();
    }
    openPingGate();
    ping();
    return true;
  }
  case Ready::TYPE: {
    // The block releases the mutex before the base is called to open the gate.
    std::lock_guard<std::mutex> lock(events->mutex);
    events->handshakeDone = true;
    events->peerVersion = peerProtocolVersion();
  }
    openPingGate();
    ping();
    return true;
  // What the session's peer protocol applies itself.
  case P2PStrmData::TYPE:
  case P2PStrmSubscribe::TYPE:
  case P2PStrmUnSubscribe::TYPE:
  case P2PStrmSubscribed::TYPE:
  case P2PStrmDataAck::TYPE:
  case P2PStrmDecline::TYPE:
  case P2PLimitsInfo::TYPE:
  case P2PNodeData::TYPE:
  case P2PDCNodeData::TYPE:
    return true;
  default:
    return DP::P2PBaseProtocol::applyPacket(packet);
  }
}

void P2PTestProtocol::onPong(unsigned rtt) {
  DP::P2PBaseProtocol::onPong(rtt);
  std::lock_guard<std::mutex> lock(events->mutex);
  events->rtts.push_back(rtt);
}

void P2PTestProtocol::onError(ASIO::IOStream* s, unsigned op, const ASIO::Error& error) {
  {
    // The text is stored and the mutex released before the base reacts, which may lead into
    // onClose and its lock.
    std::lock_guard<std::mutex> lock(events->mutex);
    events->errors.push_back(error.message());
  }
  DP::P2PBaseProtocol::onError(s, op, error);
}

void P2PTestProtocol::onClose(ASIO::IOStream* s) {
  DP::P2PBaseProtocol::onClose(s);
  m_streamsById.clear();
  std::lock_guard<std::mutex> lock(events->mutex);
  // Counted after the base has handled the close. Both values change under one lock, so a test
  // that sees the close also sees this count.
  events->subscribedAtClose = subscribedCount();
  ++events->closed;
}

void P2PTestProtocol::getStream(unsigned cnfId, unsigned strmId, RefObj::Ptr<DP::BaseStream>& out) {
  {
    std::lock_guard<std::mutex> lock(events->mutex);
    events->lookups.emplace_back(cnfId, strmId);
  }
  auto it = m_streamsById.find({cnfId, strmId});
  // An unknown stream leaves out untouched, though the lookup is still recorded.
  if (it != m_streamsById.end()) out = it->second;
}

// A stream with the same pair of ids replaces the earlier one.
void P2PTestProtocol::addStream(DP::BaseStream* s) {
  m_streamsById[{s->cnfId(), s->strmId()}] = s;
}

} // namespace DPTest
