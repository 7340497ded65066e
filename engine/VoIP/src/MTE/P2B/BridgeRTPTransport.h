#pragma once

// The bridge side of a dual transport: the media engine's RTP and RTCP to
// and from the conference bridge over up to three channels tried together
// (UDP, the media gateway directly, the gateway through the user's HTTP
// proxy). Every running channel is kept alive and measured with the bridge
// ping.

#include "MTE/ARTPTransport.h"
#include "MTE/P2B/BridgePing.h"

#include <string>

namespace kvx {
namespace MTE {
namespace P2B {

class BridgeRTPChannel;

class BridgeRTPTransport : public ARTPTransport {
public:
  BridgeRTPTransport(boost::asio::io_context& io, const boost::shared_ptr<VoIPSession>& session,
                     RTPAgent* agent, int media);
  ~BridgeRTPTransport() override;

  void onTimer() override;
  void onActiveChannelChanged() override;
  void close() override;

  // The bridge's media address of this stream (from the SDP answer).
  void setDST(const std::string& host, unsigned port);
  // One ping pass on every started channel.
  void sendPing();
  // hasTime: the ping was long enough to carry its time field (a shorter
  // one gives no round-trip sample).
  void onPingReceived(const RTPPing4* ping, BridgeRTPChannel* channel, uint32_t now, bool rtcp,
                      bool hasTime = true);
  // The direct transport's record, carried in the pings (none: 52-byte
  // pings only).
  void setP2PStats(const RefObj::Ptr<RTPStats>& stats);

  const std::string& dstHost() const { return m_dstHost; }
  unsigned dstPort() const { return m_dstPort; }
  int pingCountdown() const { return m_pingCountdown; }

private:
  std::string m_dstHost;
  unsigned m_dstPort = 0;
  int m_pingCountdown = 0;
  RTPPing4Ext m_rtpPing;
  RTPPing4Ext m_rtcpPing;
  RefObj::Ptr<RTPStats> m_p2pStats;
};

} // namespace P2B
} // namespace MTE
} // namespace kvx
