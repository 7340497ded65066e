#pragma once

// One candidate path between two clients: a UDP socket of its own, this
// side's candidate that the peer was told about and the peer's candidate it
// sends to. It proves the path with its own ping and pong, measures the
// round trip, tells the peer whether it carries the media, and once chosen
// carries RTP and RTCP. Base of the LAN and STUN channels.

#include "MTE/ARTPChannel.h"
#include "MTE/AUDPSocket.h"
#include "MTE/P2P/ICECandidate.h"
#include "MTE/P2P/Packets.h"
#include "Utils/ThreadAnnotations.h"

#include <boost/asio/ip/udp.hpp>

#include <mutex>
#include <string>

namespace kvx {
namespace MTE {
namespace P2P {

class DirectRTPTransport;

class DirectRTPChannel : public ARTPChannel {
public:
  static constexpr unsigned RTTRing = 10;

  class UDPSocket : public AUDPSocket {
  public:
    UDPSocket(boost::asio::io_context& io, DirectRTPChannel* channel);
    void start() { armReceive(true); }
    void close() override;
    uint32_t localIP4() const;

  private:
    void onReceived(const void* data, unsigned length, const boost::asio::ip::udp::endpoint* sender,
                    int64_t arrivalUs) override;
    RefObj::Ptr<DirectRTPChannel> m_channel;
  };

  DirectRTPChannel(DirectRTPTransport* transport, unsigned type, const char* name);
  ~DirectRTPChannel() override;

  bool compareActiveChannelCandidate(ARTPChannel* best) override;
  bool isNeedStartForSelectedActiveChannel(ARTPChannel* active) override;
  void start(int startIndex) override;
  void stop() override;
  void onTimer() override;
  void close() override;
  void activate() override;
  void deactivate() override;
  bool webrtc_sendRTP(const void* data, unsigned length) override;
  bool webrtc_sendRTCP(const void* data, unsigned length) override;
  bool sendRTP(const void* data, unsigned length) override;
  bool sendRTCP(const void* data, unsigned length) override;
  virtual void onSTUNResponse(const STUNPacket&) {}
  virtual void onPeerInfoChanged();
  // Takes the peer's candidate of this channel's kind (none here).
  virtual bool addCandidate(const ICECandidatePtr& fresh, const ICECandidatePtr& replaced);
  // Candidates dropped, a fresh unbound socket, no peer address.
  virtual void resetP2P();

  void setStatus(Status status);
  void fixUp();
  void sendPing();
  void onPacket(const void* data, unsigned length, const boost::asio::ip::udp::endpoint& from,
                int64_t arrivalUs = -1);
  void resetCandidates();
  void dumpInfo(std::string& out) const;

  DirectRTPTransport* transport() const { return m_transport; }
  RefObj::Ptr<UDPSocket> socket() const;
  boost::asio::ip::udp::endpoint peerEndpoint() const;
  const ICECandidatePtr& ownCandidate() const { return m_own; }
  const ICECandidatePtr& peerCandidate() const { return m_peerCandidate; }
  bool activeOnPeer() const { return m_activeOnPeer; }
  uint32_t lastChange() const { return m_lastChange; }
  uint32_t rttAvg() const { return m_rttAvg; }
  uint32_t rttMin() const { return m_rttMin; }
  uint32_t rttMax() const { return m_rttMax; }
  uint32_t rttLast() const { return m_rttLast; }
  // For tests and the selection rules' table.
  void setRTTAverageForTest(uint32_t avg) { m_rttAvg = avg; }
  void setLastChangeForTest(uint32_t t) { m_lastChange = t; }
  void forceStatusForTest(Status s) { storeStatus(s); }

protected:
  // Datagrams from this endpoint are read besides the peer's (the STUN
  // server's responses).
  virtual bool acceptsFrom(const boost::asio::ip::udp::endpoint&) const { return false; }
  void setPeerEndpoint(uint32_t ip4, uint32_t port);
  void setOwnCandidate(const ICECandidatePtr& c) { m_own = c; }
  void setPeerCandidate(const ICECandidatePtr& c) { m_peerCandidate = c; }
  void touch();
  // Takes a peer candidate of the given type (the one it replaces, or the
  // channel's previous one, leaves the transport's peer list) and probes it.
  bool takePeerCandidate(uint32_t type, const ICECandidatePtr& fresh,
                         const ICECandidatePtr& replaced);
  // The peer address from the peer candidate, then fixUp and two pings.
  void onPeerCandidateUpdated();

private:
  void onPing(PingPacket& packet);
  void onPong(PingPacket& packet);
  bool check(const char* what, const uint32_t* values, bool own) const;
  bool sendPacket(const void* data, unsigned length);
  void countPingResult(bool ok);

  DirectRTPTransport* m_transport;
  boost::asio::io_context& m_io;
  RefObj::Ptr<UDPSocket> m_socket VX_GUARDED_BY(m_mutex);
  boost::asio::ip::udp::endpoint m_peer VX_GUARDED_BY(m_mutex);
  mutable Utils::Mutex m_mutex;
  ICECandidatePtr m_own;
  ICECandidatePtr m_peerCandidate;
  uint32_t m_lastPong = 0;
  uint32_t m_lastChange;
  bool m_activeOnPeer = false;
  uint32_t m_rttMin = 0, m_rttAvg = 0, m_rttMax = 0, m_rttLast = 0;
  uint32_t m_ring[RTTRing] = {};
  uint32_t m_rttSum = 0;
  uint32_t m_rttCount = 0;
};

} // namespace P2P
} // namespace MTE
} // namespace kvx
