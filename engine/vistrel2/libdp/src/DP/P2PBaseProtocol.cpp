#include "DP/P2PBaseProtocol.h"

#include "DP/P2PPackets.h"
#include "DP/PacketFactory.h"
#include "DP/RDataManager.h"
#include "Exception/Exception.h"
#include "Log/Log.h"

namespace DP {

using namespace Packets;

std::atomic<int32_t> P2PBaseProtocol::s_count{0};

P2PBaseProtocol::P2PBaseProtocol(const char* name)
    : BaseProtocol(name), m_streamCount(0), m_peerVersion(P2PHandshake::VERSION) {
  ++s_count;
  VXLOG(Log::MA1, "P2PBaseProtocol::P2PBaseProtocol(%p)", static_cast<void*>(this));
}

P2PBaseProtocol::~P2PBaseProtocol() {
  // Streams still here would keep a subscriber of a dead link; the link's
  // close normally empties the set first.
  if (!m_streams.empty())
    VXLOG(Log::FLT, "P2PBaseProtocol::~P2PBaseProtocol() - m_streams.size() > 0 (%i)",
          static_cast<int>(m_streamCount));
  VXLOG(Log::MA1, "P2PBaseProtocol::~P2PBaseProtocol(%p)", static_cast<void*>(this));
  --s_count;
}

void P2PBaseProtocol::subscribe(unsigned cnfId, unsigned strmId, unsigned fromIdx) {
  sendDPPacket(new P2PStrmSubscribe(cnfId, strmId, fromIdx));
}

void P2PBaseProtocol::unSubscribe(unsigned cnfId, unsigned strmId) {
  sendDPPacket(new P2PStrmUnSubscribe(cnfId, strmId));
}

void P2PBaseProtocol::onSubscribed(BaseStream* s) {
  if (!m_streams.insert(s).second)
    Exception::raisef("P2PBaseProtocol::onSubscribed(%p) - stream already exist in subscribed list",
                      static_cast<void*>(s));
  m_streamCount = m_streams.size();
}

void P2PBaseProtocol::onUnsubscribed(BaseStream* s) {
  if (m_streams.erase(s) == 0)
    Exception::raisef(
        "P2PBaseProtocol::onUnsubscribed(%p) - stream not found exist in subscribed list",
        static_cast<void*>(s));
  m_streamCount = m_streams.size();
}

void P2PBaseProtocol::unSubscribeAll(ASIO::IOStream* link) {
  // Taken out first: whatever a stream does while dropping the subscriber
  // cannot disturb the walk.
  std::set<BaseStream*> streams;
  streams.swap(m_streams);
  m_streamCount = 0;
  for (BaseStream* s : streams)
    s->unSubscribe(link, false);
}

BasePacket* P2PBaseProtocol::createPacket(unsigned type, unsigned size) {
  // The peer factory builds every P2P type (refusing short variable packets
  // with "Incorrect size (%u) for ... packet") and falls back to the packets
  // of every link.
  return createP2PPacket(type, size);
}

bool P2PBaseProtocol::applyPacket(BasePacket* packet) {
  switch (packet->type()) {
  case P2PStrmPing::TYPE: {
    const P2PStrmPing* ping = static_cast<P2PStrmPing*>(packet);
    sendDPPacket(new P2PStrmPong(ping->cnfId(), ping->strmId(), ping->time()));
    return true;
  }
  case P2PStrmPong::TYPE: {
    P2PStrmPong* pong = static_cast<P2PStrmPong*>(packet);
    RefObj::Ptr<BaseStream> s;
    getStream(pong->cnfId(), pong->strmId(), s);
    if (s) s->onPong(pong, stream);
    return true;
  }
  case P2PStrmStat::TYPE: {
    P2PStrmStat* stat = static_cast<P2PStrmStat*>(packet);
    RefObj::Ptr<BaseStream> s;
    getStream(stat->cnfId(), stat->strmId(), s);
    if (s) s->onStat(stat, stream);
    return true;
  }
  case P2PStrmRData::TYPE: {
    P2PStrmRData* data = static_cast<P2PStrmRData*>(packet);
    RefObj::Ptr<BaseStream> s;
    getStream(data->cnfId(), data->strmId(), s);
    // A manager that keeps the packet adds its own reference.
    if (s && s->rdm()) s->rdm()->onNewDataReceived(data, stream);
    return true;
  }
  case P2PStrmRDataAck::TYPE: {
    P2PStrmRDataAck* ack = static_cast<P2PStrmRDataAck*>(packet);
    RefObj::Ptr<BaseStream> s;
    getStream(ack->cnfId(), ack->strmId(), s);
    if (s && s->rdm()) s->rdm()->onDataAckReceived(ack);
    return true;
  }
  default:
    return BaseProtocol::applyPacket(packet);
  }
}

bool P2PBaseProtocol::onIOIdle(int readTicksLeft, int writeTicksLeft) {
  ping();
  return BaseProtocol::onIOIdle(readTicksLeft, writeTicksLeft);
}

void P2PBaseProtocol::onClose(ASIO::IOStream* link) {
  BaseProtocol::onClose(link);
  unSubscribeAll(link);
}

void P2PBaseProtocol::onAllBuffersWriten(ASIO::IOStream* link) {
  BaseProtocol::onAllBuffersWriten(link);
  // A stream may drop its subscriber meanwhile; walk a copy, kept in a list
  // whose storage serves every drained queue of the link.
  std::vector<BaseStream*> streams;
  streams.swap(m_walk);
  streams.assign(m_streams.begin(), m_streams.end());
  for (BaseStream* s : streams) {
    if (m_streams.count(s)) s->onSubscriberAllBuffersWriten(link);
  }
  streams.clear();
  if (streams.capacity() > m_walk.capacity()) m_walk.swap(streams);
}

bool P2PBaseProtocol::sameKey(uint32_t a, uint32_t b) {
  // Every bit is looked at whatever the keys are; no early exit.
  volatile uint32_t diff = a ^ b;
  uint32_t d = diff;
  d |= d >> 16;
  d |= d >> 8;
  d |= d >> 4;
  d |= d >> 2;
  d |= d >> 1;
  return (d & 1u) == 0;
}

void P2PBaseProtocol::checkAddressee(const char* handler, const P2PHandshake& packet,
                                     uint32_t ownDid, uint32_t ownKey) {
  if (packet.dstDid() != ownDid)
    Exception::raisef("%s incorrect DID (got %u need %u)", handler, packet.dstDid(), ownDid);
  if (!sameKey(packet.dstKey(), ownKey)) Exception::raisef("%s incorrect KEY", handler);
}

} // namespace DP
