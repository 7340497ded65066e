#pragma once

// The two kinds of direct path. The LAN channel offers this client's local
// address (the signalling connection's, or VX_P2P_LOCAL_IP), which works
// inside one network; the STUN channel asks the service's address-discovery
// server from which public address its packets arrive and offers that,
// which works through address-translating routers that keep the mapping.
// Each takes the peer's candidate of its own kind.

#include "MTE/P2P/DirectRTPChannel.h"

namespace kvx {
namespace MTE {
namespace P2P {

class LANRTPChannel : public DirectRTPChannel {
public:
  explicit LANRTPChannel(DirectRTPTransport* transport);
  void start(int startIndex) override;
  void onTimer() override;
  bool addCandidate(const ICECandidatePtr& fresh, const ICECandidatePtr& replaced) override;
  // Publishes a new own candidate when the local address or port changed.
  void syncCandidate();
};

class STUNRTPChannel : public DirectRTPChannel {
public:
  explicit STUNRTPChannel(DirectRTPTransport* transport);
  void start(int startIndex) override;
  void onTimer() override;
  bool addCandidate(const ICECandidatePtr& fresh, const ICECandidatePtr& replaced) override;
  void onPeerInfoChanged() override {}
  void onSTUNResponse(const STUNPacket& packet) override;
  void sendSTUN();
  const boost::asio::ip::udp::endpoint& server() const { return m_server; }
  int countdown() const { return m_countdown; }

protected:
  bool acceptsFrom(const boost::asio::ip::udp::endpoint& from) const override {
    return m_server.port() != 0 && from == m_server;
  }

private:
  boost::asio::ip::udp::endpoint m_server;
  int m_countdown = 0;
};

} // namespace P2P
} // namespace MTE
} // namespace kvx
