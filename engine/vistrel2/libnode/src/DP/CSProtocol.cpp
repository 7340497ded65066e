#include "DP/CSProtocol.h"

#include "ASIO/IOStream.h"
#include "DP/BasePackets.h"
#include "DP/Client.h"
#include "DP/CnfManager.h"
#include "DP/Conference.h"
#include "DP/ControlPackets.h"
#include "DP/EventMgr.h"
#include "DP/Node.h"
#include "DP/PathFinder.h"
#include "DP/SessionImpl.h"
#include "DP/Stream.h"
#include "Exception/Exception.h"
#include "Log/Log.h"

#include <cstring>

namespace DP {

namespace {

const char* const kUnknown = "UNKNOWN";

// The packet class the factory made for the packet's type; a mismatch is a
// broken invariant of the packet table and ends the link like bad input.
template <class T> T* as(Packets::BasePacket* packet) {
  T* typed = dynamic_cast<T*>(packet);
  if (!typed) {
    Exception::raisef("CSProtocol: packet 0x%04X has an unexpected class", packet->type());
  }
  return typed;
}

} // namespace

CSProtocol::CSProtocol(SessionImpl* session)
    : ControlProtocol("DP::ControlProtocol"), m_session(session), m_helloSent(false) {
  m_session->addRef();
}

CSProtocol::~CSProtocol() {
  m_session->release();
}

void CSProtocol::onConnected(ASIO::IOStream* s) {
  if (m_session->isStarted()) {
    ControlProtocol::onConnected(s);
  } else {
    stream = s;
  }
}

void CSProtocol::onClose(ASIO::IOStream* s) {
  ControlProtocol::onClose(s);
  if (Client* client = m_session->client()) client->onServerDisconnected(s->llIOStream());
}

bool CSProtocol::applyPacket(Packets::BasePacket* packet) {
  // A stopped session hears nothing more from its server.
  if (!m_session->isStarted()) return true;
  switch (packet->type()) {
  case Packets::Ready::TYPE:
    onReady();
    break;
  case Packets::HelloDeclined::TYPE:
    onHelloDecline(as<Packets::HelloDeclined>(packet));
    break;
  case Packets::Welcome::TYPE:
    onWelcome(as<Packets::Welcome>(packet));
    break;
  case Packets::CnfJoined::TYPE:
    onCnfJoined(as<Packets::CnfJoined>(packet));
    break;
  case Packets::NodeInfo::TYPE:
    onNodeInfo(as<Packets::NodeInfo>(packet));
    break;
  case Packets::CnfLeave::TYPE:
    onCnfLeave(as<Packets::CnfLeave>(packet));
    break;
  case Packets::CnfKicked::TYPE:
    onCnfKicked(as<Packets::CnfKicked>(packet));
    break;
  case Packets::CnfDeclined::TYPE:
    onCnfDeclined(as<Packets::CnfDeclined>(packet));
    break;
  case Packets::StrmStarted::TYPE:
    onStrmStarted(as<Packets::StrmStarted>(packet));
    break;
  case Packets::StrmInfo::TYPE:
    onStrmInfo(as<Packets::StrmInfo>(packet));
    break;
  case Packets::StrmJoined::TYPE:
    onStrmJoined(as<Packets::StrmJoined>(packet));
    break;
  case Packets::StrmStoped::TYPE:
    onStrmStoped(as<Packets::StrmStoped>(packet));
    break;
  case Packets::StrmDeclined::TYPE:
    onStrmDeclined(as<Packets::StrmDeclined>(packet));
    break;
  case Packets::N2NInfo::TYPE:
    onN2NInfo(as<Packets::N2NInfo>(packet));
    break;
  default:
    return ControlProtocol::applyPacket(packet);
  }
  return true;
}

void CSProtocol::pingServer() {
  if (!m_pingOpened) {
    m_pingOpened = true;
    openPingGate();
  }
  ping();
}

void CSProtocol::onReady() {
  if (m_helloSent) Exception::raise("CSProtocol::onReady() - hello packet already sent !");
  Client* client = m_session->client();
  Packets::Hello* hello = new Packets::Hello();
  try {
    hello->setVersion(Packets::Hello::VERSION);
    hello->setSessionValue(m_session->helloValue());
    hello->setLocalIP(m_session->getLocalIP(stream));
    hello->setP2PPort(static_cast<uint16_t>(client->p2pPort()));
    // The identity block: u32, u32, u16 as the client keeps them.
    const uint8_t* id = client->helloIdentity();
    hello->setHelloValue1(getLE32(id));
    hello->setHelloValue2(getLE32(id + 4));
    hello->setHelloValue3(static_cast<uint16_t>(id[8] | (id[9] << 8)));
    hello->addCString(Packets::KVPacket::KEY_NAME, client->nodeName());
    const std::string& extra = m_session->helloString();
    if (!extra.empty()) hello->addCString(Packets::KVPacket::KEY_SESSION_STRING, extra);
  } catch (...) {
    hello->release();
    throw;
  }
  m_helloSent = true;
  sendDPPacket(hello);
}

void CSProtocol::onHelloDecline(Packets::HelloDeclined* packet) {
  const char* reason = packet->getCString(Packets::KVPacket::KEY_REASON, kUnknown);
  VXLOG(Log::FLT, "DP:: server decline our HELLO packet: %s", reason);
  // Nothing more can happen on this link: drop it, so that the user learns
  // through state 4 that the connection is gone.
  if (stream) stream->close();
}

void CSProtocol::onWelcome(Packets::Welcome* packet) {
  Client* client = m_session->client();
  client->setIdentity(packet->did(), packet->key(), packet->net());
  // The key proves the own identity to peers: never in a log line.
  VXLOG(Log::DBG, "DP:: My DID %u, My KEY 0x%s, MyNet: 0x%08X", packet->did(), "********",
        packet->net());
  client->onConnectionReady(stream ? stream->llIOStream() : nullptr);
}

void CSProtocol::onCnfJoined(Packets::CnfJoined* packet) {
  VXLOG(Log::DBG, "CSProtocol::onCnfJoined(%u)", packet->cnfId());
  m_session->cnfManager()->createConference(packet->cnfId(), packet->conferenceName(),
                                            packet->value());
}

void CSProtocol::onNodeInfo(Packets::NodeInfo* packet) {
  VXLOG(Log::DG2, "DP:: receive Node info for CID: %u, NID: %u", packet->cnfId(), packet->did());
  RefObj::Ptr<Conference> cnf = m_session->cnfManager()->get(packet->cnfId());
  if (!cnf) {
    VXLOG(Log::PNC, "DP:: onNodeInfo conference %u not found", packet->cnfId());
    return;
  }
  cnf->onNodeInfo(packet);
}

void CSProtocol::onCnfLeave(Packets::CnfLeave* packet) {
  VXLOG(Log::DG2, "DP:: receive CnfLeave CID: %u, NID: %u", packet->cnfId(), packet->did());
  RefObj::Ptr<Conference> cnf = m_session->cnfManager()->get(packet->cnfId());
  if (!cnf) {
    VXLOG(Log::PNC, "CSProtocol::onCnfLeave conference %u not found", packet->cnfId());
    return;
  }
  cnf->onNodeLeave(packet->did());
}

void CSProtocol::onCnfKicked(Packets::CnfKicked* packet) {
  const unsigned cnfId = packet->cnfId();
  VXLOG(Log::INF, "DP:: onCnfKicked(%u)", cnfId);
  m_session->cnfManager()->closeConference(cnfId);
  m_session->eventMgr().onCnfKicked(cnfId);
}

void CSProtocol::onCnfDeclined(Packets::CnfDeclined* packet) {
  const char* name = packet->getCString(Packets::KVPacket::KEY_NAME, kUnknown);
  const char* reason = packet->getCString(Packets::KVPacket::KEY_REASON, kUnknown);
  VXLOG(Log::FLT, "DP:: server decline join to conference '%s': %s", name, reason);
  m_session->eventMgr().onCnfDeclined(name, reason);
}

void CSProtocol::onStrmStarted(Packets::StrmStarted* packet) {
  VXLOG(Log::DBG, "DP:: onStrmStarted(cnf:%u, node:%u, strm:%u)", packet->cnfId(),
        packet->originId(), packet->strmId());
  RefObj::Ptr<Conference> cnf = m_session->cnfManager()->get(packet->cnfId());
  if (!cnf) {
    VXLOG(Log::PNC, "CSProtocol::onStrmStarted() conference %u not found", packet->cnfId());
    return;
  }
  cnf->onStreamStarted(packet->strmId(), packet->strmType(), packet->streamName(),
                       packet->originId());
}

void CSProtocol::onStrmInfo(Packets::StrmInfo* packet) {
  VXLOG(Log::DBG, "DP:: onStrmInfo(cnf:%u, n0:%u, strm:%u)", packet->cnfId(), packet->originId(),
        packet->strmId());
  RefObj::Ptr<Conference> cnf = m_session->cnfManager()->get(packet->cnfId());
  if (!cnf) {
    VXLOG(Log::PNC, "CSProtocol::onStrmInfo() conference %u not found", packet->cnfId());
    return;
  }
  RefObj::Ptr<Stream> stream = cnf->getStream(packet->strmId());
  // Information about a stream already known only updates its tree; creating
  // it again would fail and end the link.
  if (!stream) {
    cnf->onStreamStarted(packet->strmId(), packet->strmType(),
                         packet->getCString(Packets::KVPacket::KEY_NAME, kUnknown),
                         packet->originId());
    stream = cnf->getStream(packet->strmId());
  }
  if (stream) stream->loadInfo(packet);
}

void CSProtocol::onStrmJoined(Packets::StrmJoined* packet) {
  VXLOG(Log::DBG, "DP:: onStrmJoined(cnf:%u, strm:%u, sn:%u, ln:%u, level:%u, delay:%u)",
        packet->cnfId(), packet->strmId(), packet->sn(), packet->ln(),
        static_cast<unsigned>(packet->level()), packet->delay());
  RefObj::Ptr<Conference> cnf = m_session->cnfManager()->get(packet->cnfId());
  if (!cnf) {
    VXLOG(Log::PNC, "CSProtocol::onStrmJoined() conference %u not found", packet->cnfId());
    return;
  }
  RefObj::Ptr<Stream> stream = cnf->getStream(packet->strmId());
  if (!stream) {
    VXLOG(Log::PNC, "CSProtocol::onStrmJoined() stream %u not found in conference %u",
          packet->strmId(), packet->cnfId());
    return;
  }
  stream->onStreamJoined(packet);
}

void CSProtocol::onStrmStoped(Packets::StrmStoped* packet) {
  VXLOG(Log::DBG, "DP:: onStrmStoped(cnf:%u, strm:%u)", packet->cnfId(), packet->strmId());
  RefObj::Ptr<Conference> cnf = m_session->cnfManager()->get(packet->cnfId());
  if (!cnf) {
    VXLOG(Log::PNC, "CSProtocol::onStrmStoped() conference %u not found", packet->cnfId());
    return;
  }
  cnf->onStrmStoped(packet);
}

void CSProtocol::onStrmDeclined(Packets::StrmDeclined* packet) {
  const unsigned cnfId = packet->getUint32(Packets::KVPacket::KEY_CNF_ID, 0);
  const char* name = packet->getCString(Packets::KVPacket::KEY_NAME, kUnknown);
  const char* reason = packet->getCString(Packets::KVPacket::KEY_REASON, kUnknown);
  VXLOG(Log::FLT, "DP:: server decline start stream '%s' in conference %u: %s", name, cnfId,
        reason);
  m_session->eventMgr().onStrmDeclined(cnfId, name, reason);
}

void CSProtocol::onN2NInfo(Packets::N2NInfo* packet) {
  RefObj::Ptr<Node> node = m_session->pathFinder()->getNode(packet->reporterId(), false);
  if (!node) return;
  node->n2nMap().update(packet->peerId(), packet->balance(), packet->connected(), packet->pingMin(),
                        packet->pingAvg(), packet->pingMax());
}

} // namespace DP
