#include "MTE/P2B/BridgeRTPTransport.h"

#include "Log/Log.h"
#include "MTE/Clock.h"
#include "MTE/P2B/GWRTPChannel.h"
#include "MTE/P2B/UDPRTPChannel.h"
#include "SBCInfo.h"
#include "VoIPSession.h"

#include <cstdlib>
#include <cstring>

namespace kvx {
namespace MTE {
namespace P2B {

namespace {

bool forced(const char* name) {
  const char* v = std::getenv(name);
  if (!v || std::strcmp(v, "YES") != 0) return false;
  VXLOG(Log::WRN, "MTE:: %s set to YES", name);
  return true;
}

} // namespace

BridgeRTPTransport::BridgeRTPTransport(boost::asio::io_context& io,
                                       const boost::shared_ptr<VoIPSession>& session,
                                       RTPAgent* agent, int media)
    : ARTPTransport(io, session, agent, media, TypeBridge) {
  VXLOG(Log::DBG, "MTE::BridgeRTPTransport[%p] create transport for media %i", this, media);
  stats().selected.store(true, std::memory_order_relaxed);
  if (!forced("VX_FORCE_USE_GW")) addChannel(new UDPRTPChannel(this, ARTPChannel::TypeUDP));
  if (!forced("VX_FORCE_USE_PROXY"))
    addChannel(new GWRTPChannel(this, ARTPChannel::TypeDirectGW, false));
  addChannel(new GWRTPChannel(this, ARTPChannel::TypeProxyGW, true));

  std::memset(&m_rtpPing, 0, sizeof m_rtpPing);
  uint32_t sid = 0, rtpKey = 0;
  if (session) {
    if (RefObj::Ptr<SBCInfo> sbc = session->sbcInfo()) {
      sid = sbc->sid();
      rtpKey = sbc->rtpKey();
    }
  }
  m_rtpPing.sessionId = sid;
  m_rtpPing.rtpKey = rtpKey;
  m_rtpPing.streamId = stats().id;
  m_rtcpPing = m_rtpPing;
}

BridgeRTPTransport::~BridgeRTPTransport() = default;

void BridgeRTPTransport::setP2PStats(const RefObj::Ptr<RTPStats>& s) {
  m_p2pStats = s;
}

void BridgeRTPTransport::sendPing() {
  RTPStats& s = stats();
  s.fillP2BRTPStat(m_rtpPing.stats);
  s.fillP2BRTCPStat(m_rtcpPing.stats);
  ++m_rtpPing.stats.sent;
  ++m_rtcpPing.stats.sent;
  unsigned length = sizeof(RTPPing4);
  uint32_t baseFlags = 0;
  if (m_p2pStats) {
    m_p2pStats->fillP2BRTPStat(m_rtpPing.p2pStats);
    m_p2pStats->fillP2BRTCPStat(m_rtcpPing.p2pStats);
    if (RTPStats::get(m_p2pStats->rtp.sent) || RTPStats::get(m_p2pStats->rtp.recv)) {
      length = sizeof(RTPPing4Ext);
      baseFlags = RTPPing4::FlagExtended;
      if (m_p2pStats->selected.load(std::memory_order_relaxed))
        baseFlags |= RTPPing4::FlagP2PSelected;
    }
  }
  m_rtpPing.time = m_rtcpPing.time = Clock::nowMs();
  const RefObj::Ptr<ARTPChannel> active = activeChannel();
  // A copy: a channel's send may reach back into the transport.
  const std::vector<RefObj::Ptr<ARTPChannel>> list = channels();
  for (const auto& ch : list) {
    if (!ch->isStarted()) continue;
    const uint32_t flags = baseFlags | (ch == active ? RTPPing4::FlagActive : 0u);
    m_rtpPing.flags = flags;
    if (ch->sendRTP(&m_rtpPing, length)) {
      RTPStats::inc(s.rtp.sent);
      RTPStats::inc(s.rtp.ping);
      ++m_rtpPing.stats.sent;
    }
    m_rtcpPing.flags = flags;
    if (ch->sendRTCP(&m_rtcpPing, length)) {
      RTPStats::inc(s.rtcp.sent);
      RTPStats::inc(s.rtcp.ping);
      ++m_rtcpPing.stats.sent;
    }
  }
}

void BridgeRTPTransport::onTimer() {
  ARTPTransport::onTimer();
  if (m_pingCountdown > 0) {
    --m_pingCountdown;
    return;
  }
  sendPing();
  const RefObj::Ptr<ARTPChannel> active = activeChannel();
  if (active && active->status() == ARTPChannel::ESTABLISHED) m_pingCountdown = 1;
}

void BridgeRTPTransport::onActiveChannelChanged() {
  for (int i = 0; i < 3; ++i)
    sendPing();
}

void BridgeRTPTransport::setDST(const std::string& host, unsigned port) {
  if (isClosed()) {
    VXLOG(Log::FLT, "MTE:: Ignore setDST on closed transport");
    return;
  }
  if (host == m_dstHost && port == m_dstPort) {
    VXLOG(Log::DBG, "MTE::BridgeRTPTransport ignore same destination address [%s:%u]", host.c_str(),
          port);
    return;
  }
  VXLOG(Log::DBG, "MTE::BridgeRTPTransport change destination address [%s:%u] to [%s:%u]",
        m_dstHost.c_str(), m_dstPort, host.c_str(), port);
  m_dstHost = host;
  m_dstPort = port;
  if (state() == StateOff) setState(StateProbe);
  const std::vector<RefObj::Ptr<ARTPChannel>> list = channels();
  for (const auto& ch : list)
    static_cast<BridgeRTPChannel*>(ch.get())->onTransportDSTChanged();
  startTimer();
  if (activeChannel()) {
    for (int i = 0; i < 3; ++i)
      sendPing();
  } else {
    selectActiveChannel(false);
  }
}

void BridgeRTPTransport::onPingReceived(const RTPPing4* ping, BridgeRTPChannel*, uint32_t now,
                                        bool rtcp, bool hasTime) {
  if (hasTime) stats().addRTT(now - ping->time);
  stats().onP2BPing(ping, rtcp);
}

void BridgeRTPTransport::close() {
  if (!isClosed()) {
    for (int i = 0; i < 3; ++i)
      sendPing();
  }
  ARTPTransport::close();
}

} // namespace P2B
} // namespace MTE
} // namespace kvx
