/*
 * Numbers a stream's outgoing reliable packets, buffers them and forwards them over one link,
 * m_dst. sendNewData buffers a packet before it looks at m_dst, so one given without a link waits
 * for the next resendAll. Acknowledgements trim the buffer, and an accepted change of link replays
 * what is left. A system proxy is taken as destination only if the stream's node map gives it a
 * level of 0 or more.
 */
#include "DP/RDataSender.h"
#include "Utils/ThreadAnnotations.h"

#include "ASIO/IOStream.h"
#include "DP/Client.h"
#include "DP/CnfManager.h"
#include "DP/Conference.h"
#include "DP/Node.h"
#include "DP/SessionImpl.h"
#include "DP/Stream.h"
#include "Log/Log.h"

#include <boost/thread/locks.hpp>

#include <cstdio>

namespace DP {

using namespace Packets;

namespace {

int32_t levelOf(const Stream* stream, uint32_t did) {
  Utils::SharedLockGuard lock(stream->nodeMapMutex());
  return stream->nodeMap().level4(did);
}

} // namespace

RDataSender::RDataSender(Stream* stream)
    : RDataManager("RDataSender"), m_stream(stream),
      m_ownDid(stream->session()->client() ? stream->session()->client()->did() : 0) {
  setSystemProxyDst(0);
}

RDataSender::~RDataSender() = default;

void RDataSender::sendNewData(P2PStrmRData* packet, bool ackRequest) {
  if (!packet) return;
  packet->setCnfId(m_stream->cnfId());
  packet->setStrmId(m_stream->strmId());
  packet->setSenderId(m_ownDid);
  packet->setIndex(m_nextIdx++);
  packet->setAckRequest(ackRequest);
  m_buffer.addPacket(packet);
  // The caller's reference ends here on both paths, passed on to sendBuffer or released below.
  if (m_dst) {
    m_dst->sendBuffer(packet);
    return;
  }
  VXLOG(Log::WRN, "No connection for send RData packet");
  packet->release();
}

void RDataSender::onDataAckReceived(P2PStrmRDataAck* ack) {
  if (!ack) return;
  // Indexes count per sender, so another node's acknowledgement would clear the wrong packets.
  if (ack->senderId() != m_ownDid) {
    VXLOG(Log::WRN, "DP::%s[%p] ignore RData ACK %u for sender %u", m_name,
          static_cast<void*>(this), ack->index(), ack->senderId());
    return;
  }
  m_buffer.clearTo(ack->index());
}

void RDataSender::resendAll() {
  if (m_dst) m_buffer.sendAll(m_dst.get());
}

void RDataSender::onN0ConnectionChanged(ASIO::IOStream* oldStream, ASIO::IOStream* newStream) {
  if (m_stream->isClosed()) return;
  if (!updateN0Connection(m_dst, oldStream, newStream)) return;
  // Losing the direct link falls back to a system proxy before the replay; 0 excludes none.
  if (!m_dst) setSystemProxyDst(0);
  resendAll();
}

void RDataSender::onSystemProxyConnectionChanged(unsigned proxyDid, ASIO::IOStream* oldStream,
                                                 ASIO::IOStream* newStream) {
  if (m_stream->isClosed()) return;
  // A direct connection to the origin is kept.
  if (m_dst && m_dst.get() != oldStream) return;
  bool lost = newStream == nullptr;
  // A connection to a proxy that has not joined the stream is handled like a lost one.
  if (!lost && levelOf(m_stream, proxyDid) < 0) {
    VXLOG(Log::DBG, "System proxy not ready for stream %u", m_stream->strmId());
    lost = true;
  }
  if (lost) {
    VXLOG(Log::DBG, "DP::%s[%p] lost system proxy connection %p", m_name, static_cast<void*>(this),
          static_cast<void*>(oldStream));
    // Cleared first, as setSystemProxyDst returns without touching m_dst when it finds no
    // conference or joined proxy. Passing proxyDid keeps it from picking the proxy that just
    // failed.
    m_dst.reset();
    setSystemProxyDst(proxyDid);
  } else {
    VXLOG(Log::DBG, "DP::%s[%p] update system proxy connection from %p to %p", m_name,
          static_cast<void*>(this), static_cast<void*>(oldStream), static_cast<void*>(newStream));
    m_dst = newStream->selfPtr();
  }
  resendAll();
}

void RDataSender::setSystemProxyDst(unsigned proxyDid) {
  CnfManager* manager = m_stream->session()->cnfManager();
  RefObj::Ptr<Conference> cnf = manager ? manager->get(m_stream->cnfId()) : nullptr;
  if (!cnf) {
    VXLOG(Log::PNC, "Conference %u not found", m_stream->cnfId());
    return;
  }
  RefObj::Ptr<Node> proxy = cnf->nodeList().getSystemProxy(proxyDid);
  if (!proxy || levelOf(m_stream, proxy->did()) < 0) {
    VXLOG(Log::WRN,
          "System proxy not found for conference %u, or system proxy not joined to stream %u "
          "(sp: %p)",
          m_stream->cnfId(), m_stream->strmId(), static_cast<void*>(proxy.get()));
    return;
  }
  const boost::shared_ptr<ASIO::IOStream> link = proxy->p2pConnection();
  if (link) {
    VXLOG(Log::DBG, "DP::%s[%p] use system proxy connection %p", m_name, static_cast<void*>(this),
          static_cast<void*>(link.get()));
    m_dst = link;
  } else {
    // The proxy has joined but has no link yet: packets stay buffered until its connection is
    // reported.
    m_dst.reset();
  }
}

void RDataSender::dbgInfo(std::string& out) {
  char line[128];
  snprintf(line, sizeof line, "  Packets in RDataSender: %u\r\n", m_buffer.size());
  out += line;
  // Indexes start at 1: after three packets m_nextIdx is 4 and this prints 3; before the first it
  // prints 0.
  snprintf(line, sizeof line, "  Last packet IDX in RDataSender: %u\r\n", m_nextIdx - 1);
  out += line;
}

} // namespace DP
