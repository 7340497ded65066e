#include "MTE/RTPStats.h"

#include "MTE/P2P/Packets.h"
#include "Utils/strutils.h"

#include <ctime>

namespace kvx {
namespace MTE {

// Seeded with the start-up time, so that ids differ between runs of the program.
std::atomic<uint32_t> RTPStats::s_maxId{static_cast<uint32_t>(std::time(nullptr))};

RTPStats::RTPStats(int media_, int type_)
    : id(s_maxId.fetch_add(1, std::memory_order_relaxed) + 1), media(media_), type(type_) {
  for (auto& s : m_rttWindow)
    s.store(0, std::memory_order_relaxed);
}

RTPStats::~RTPStats() = default;

void RTPStats::onP2BPing(const RTPPing4* ping, bool rtcp) {
  Own& own = rtcp ? this->rtcp : rtp;
  Peer& peer = rtcp ? peerRTCP : peerRTP;
  inc(own.recv);
  const RTPPing4::Stats& s = ping->stats;
  peer.sent.store(s.sent, std::memory_order_relaxed);
  peer.sentFail.store(s.sentFail, std::memory_order_relaxed);
  peer.recv.store(s.recv, std::memory_order_relaxed);
  peer.recvFail.store(s.recvFail, std::memory_order_relaxed);
  peer.lost.store(s.lost, std::memory_order_relaxed);
  if (!peer.valid.load(std::memory_order_relaxed)) {
    peer.valid.store(true, std::memory_order_relaxed);
    peer.basePeerSent.store(s.sent, std::memory_order_relaxed);
    peer.baseOwnRecv.store(get(own.recv), std::memory_order_relaxed);
    return;
  }
  const uint32_t peerDelta = s.sent - get(peer.basePeerSent);
  const uint32_t ownDelta = get(own.recv) - get(peer.baseOwnRecv);
  own.lost.store(peerDelta > ownDelta ? peerDelta - ownDelta : 0, std::memory_order_relaxed);
}

void RTPStats::fillP2BRTPStat(RTPPing4::Stats& out) const {
  out.recv = get(rtp.recv);
  out.sentFail = get(rtp.sentFail);
  out.sent = get(rtp.sent);
  out.recvFail = get(rtp.recvFail);
  out.lost = get(rtp.lost);
  out.rttMin = static_cast<uint16_t>(rttMin());
  out.rttAvg = static_cast<uint16_t>(rttAvg());
  out.rttMax = static_cast<uint16_t>(rttMax());
  out.rttLast = static_cast<uint16_t>(rttLast());
}

void RTPStats::fillP2BRTCPStat(RTPPing4::Stats& out) const {
  out.recv = get(rtcp.recv);
  out.sentFail = get(rtcp.sentFail);
  out.sent = get(rtcp.sent);
  out.recvFail = get(rtcp.recvFail);
  out.lost = get(rtcp.lost);
  out.rttMin = out.rttAvg = out.rttMax = out.rttLast = 0;
}

void RTPStats::saveLocalStats(P2P::PingPacket* p) const {
  const Counter* from[10] = {&rtp.sent,  &rtp.sentFail,  &rtp.recv,  &rtp.recvFail,  &rtp.lost,
                             &rtcp.sent, &rtcp.sentFail, &rtcp.recv, &rtcp.recvFail, &rtcp.lost};
  for (int i = 0; i < 10; ++i)
    p->stats[i] = get(*from[i]);
}

void RTPStats::onP2PPing(const P2P::PingPacket* p, int rtt) {
  if (rtt >= 0) addRTT(static_cast<uint32_t>(rtt));
  Counter* to[10] = {&peerRTP.sent,      &peerRTP.sentFail, &peerRTP.recv,      &peerRTP.recvFail,
                     &peerRTP.lost,      &peerRTCP.sent,    &peerRTCP.sentFail, &peerRTCP.recv,
                     &peerRTCP.recvFail, &peerRTCP.lost};
  for (int i = 0; i < 10; ++i)
    to[i]->store(p->stats[i], std::memory_order_relaxed);
}

void RTPStats::addRTT(uint32_t r) {
  const uint32_t count = get(m_rttCount) + 1;
  m_rttCount.store(count, std::memory_order_relaxed);
  uint32_t sum = get(m_rttSum) + r;
  Counter& slot = m_rttWindow[(count - 1) % RTTWindow];
  if (count > RTTWindow) {
    sum -= get(slot);
    m_rttAvg.store(sum / RTTWindow, std::memory_order_relaxed);
  } else {
    m_rttAvg.store(sum / count, std::memory_order_relaxed);
  }
  m_rttSum.store(sum, std::memory_order_relaxed);
  slot.store(r, std::memory_order_relaxed);
  m_rttLast.store(r, std::memory_order_relaxed);
  if (count == 1) {
    m_rttMin.store(r, std::memory_order_relaxed);
    m_rttMax.store(r, std::memory_order_relaxed);
  } else {
    if (r < get(m_rttMin)) m_rttMin.store(r, std::memory_order_relaxed);
    if (r > get(m_rttMax)) m_rttMax.store(r, std::memory_order_relaxed);
  }
}

void RTPStats::dump(std::string& out) const {
  Utils::strcatf(out,
                 "    SELF RTP sent: %u, RTP sent fail: %u, RTCP sent: %u, RTCP sent fail: %u, "
                 "RTP ping: %u, RTCP ping: %u\r\n",
                 get(rtp.sent), get(rtp.sentFail), get(rtcp.sent), get(rtcp.sentFail),
                 get(rtp.ping), get(rtcp.ping));
  Utils::strcatf(out,
                 "    SELF RTP recv: %u, RTP recv fail: %u, RTCP recv: %u, RTCP recv fail: %u, "
                 "RTP lost: %u, RTCP lost: %u\r\n",
                 get(rtp.recv), get(rtp.recvFail), get(rtcp.recv), get(rtcp.recvFail),
                 get(rtp.lost), get(rtcp.lost));
  Utils::strcatf(out, "         RTP/RTCP ping min: %u, avg: %u, max: %u, last: %u\r\n", rttMin(),
                 rttAvg(), rttMax(), rttLast());
  Utils::strcatf(
      out, "    PEER RTP sent: %u, RTP sent fail: %u, RTCP sent: %u, RTCP sent fail: %u\r\n",
      get(peerRTP.sent), get(peerRTP.sentFail), get(peerRTCP.sent), get(peerRTCP.sentFail));
  Utils::strcatf(out,
                 "    PEER RTP recv: %u, RTP recv fail: %u, RTCP recv: %u, RTCP recv fail: %u, "
                 "RTP lost: %u, RTCP lost: %u\r\n",
                 get(peerRTP.recv), get(peerRTP.recvFail), get(peerRTCP.recv),
                 get(peerRTCP.recvFail), get(peerRTP.lost), get(peerRTCP.lost));
}

} // namespace MTE
} // namespace kvx
