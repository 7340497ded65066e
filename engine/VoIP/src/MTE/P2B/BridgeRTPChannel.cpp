#include "MTE/P2B/BridgeRTPChannel.h"

#include "Log/Log.h"
#include "MTE/Clock.h"
#include "MTE/P2B/BridgePing.h"
#include "MTE/P2B/BridgeRTPTransport.h"

namespace kvx {
namespace MTE {
namespace P2B {

BridgeRTPChannel::BridgeRTPChannel(BridgeRTPTransport* transport, unsigned type, const char* name)
    : ARTPChannel(type, name), m_transport(transport), m_lastPing(Clock::nowMs()),
      m_lastPacket(m_lastPing) {}

BridgeRTPChannel::~BridgeRTPChannel() = default;

void BridgeRTPChannel::close() {
  ARTPChannel::close();
  m_transport = nullptr;
}

void BridgeRTPChannel::setStatus(Status s) {
  const Status old = status();
  if (old == s) return;
  VXLOG(Log::DBG, "MTE::BridgeRTPChannel[%p]::setStatus(%i) - old status %i", this,
        static_cast<int>(s), static_cast<int>(old));
  storeStatus(s);
  if (m_transport) m_transport->onChannelStatusChanged(this);
}

void BridgeRTPChannel::restartPathWatch() {
  m_lastPing = m_lastPacket = Clock::nowMs();
  m_initialPings = 0;
}

void BridgeRTPChannel::onPacket(const void* data, int length, bool rtcp, int64_t arrivalUs) {
  if (!m_transport) {
    VXLOG(Log::WRN, "MTE::UDPRTPChannel ignore RTP/RTCP packet on incavtive channel");
    return;
  }
  const uint32_t now = Clock::nowMs();
  m_lastPacket = now;
  if (!isBridgePing(data, length)) {
    if (rtcp)
      m_transport->onIncommingRTCP(data, length, arrivalUs);
    else
      m_transport->onIncommingRTP(data, length, arrivalUs);
    return;
  }
  m_lastPing = now;
  RTPPing4Ext ping;
  readBridgePing(data, length, ping);
  m_transport->onPingReceived(&ping, this, now, rtcp, length >= 24);
  const uint32_t bit = rtcp ? InitialRTCP : InitialRTP;
  if (m_initialPings & bit) return;
  VXLOG(Log::EVT, "MTE::BridgeRTPChannel[%p] receive initial ping for %s", this,
        rtcp ? "RTCP" : "RTP");
  m_initialPings |= bit;
  if (m_initialPings == (InitialRTP | InitialRTCP) && status() != ESTABLISHED) {
    VXLOG(Log::EVT, "MTE::BridgeRTPChannel[%p] channel established by PING packets", this);
    setStatus(ESTABLISHED);
  }
}

} // namespace P2B
} // namespace MTE
} // namespace kvx
