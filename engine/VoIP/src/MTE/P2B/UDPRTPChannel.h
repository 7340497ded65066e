#pragma once

// The preferred path to the bridge: RTP to the destination port and RTCP to
// the port after it, over two connected UDP sockets. Its health watch
// rebuilds the sockets when the stream dies and marks the path PENDING when
// pings stop.

#include "MTE/AUDPSocket.h"
#include "MTE/P2B/BridgeRTPChannel.h"
#include "Utils/ThreadAnnotations.h"

#include <mutex>

namespace kvx {
namespace MTE {
namespace P2B {

class UDPRTPChannel : public BridgeRTPChannel {
public:
  class UDPSocket : public AUDPSocket {
  public:
    UDPSocket(boost::asio::io_context& io, UDPRTPChannel* channel, bool rtcp);
    bool connect(const std::string& host, unsigned port, unsigned media);
    void start() { armReceive(false); }
    void close() override;
    bool isRTCP() const { return m_rtcp; }

  private:
    void onReceived(const void* data, unsigned length, const boost::asio::ip::udp::endpoint* sender,
                    int64_t arrivalUs) override;
    const bool m_rtcp;
    RefObj::Ptr<UDPRTPChannel> m_channel;
  };

  UDPRTPChannel(BridgeRTPTransport* transport, unsigned type);
  ~UDPRTPChannel() override;

  bool compareActiveChannelCandidate(ARTPChannel* candidate) override;
  void onTimer() override;
  void close() override;
  bool webrtc_sendRTP(const void* data, unsigned length) override;
  bool webrtc_sendRTCP(const void* data, unsigned length) override;
  bool sendRTP(const void* data, unsigned length) override;
  bool sendRTCP(const void* data, unsigned length) override;
  void onTransportDSTChanged() override;

  // New sockets towards the transport's destination; status PENDING.
  void doReconnect();

  RefObj::Ptr<UDPSocket> rtpSocket() const;
  RefObj::Ptr<UDPSocket> rtcpSocket() const;

private:
  RefObj::Ptr<UDPSocket> replace(bool rtcp, const RefObj::Ptr<UDPSocket>& fresh);

  boost::asio::io_context& m_io;
  RefObj::Ptr<UDPSocket> m_rtp VX_GUARDED_BY(m_mutex);
  RefObj::Ptr<UDPSocket> m_rtcp VX_GUARDED_BY(m_mutex);
  mutable Utils::Mutex m_mutex;
};

} // namespace P2B
} // namespace MTE
} // namespace kvx
