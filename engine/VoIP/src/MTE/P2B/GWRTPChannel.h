#pragma once

// RTP and RTCP inside a WebSocket to the service's media gateway, which
// relays them to and from the bridge: the path for networks that block UDP.
// One channel connects directly, one through the user's HTTP proxy. Media
// goes in frames of the reserved opcodes 3 (RTP) and 4 (RTCP); text frames
// carry the commands SETDST, ACTIVATE, DEACTIVATE and the gateway's READY.

#include "MTE/P2B/BridgeRTPChannel.h"
#include "Protocols/WEBSocket.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <string>

namespace ASIO {
class ClientConnection;
}
namespace Utils {
class Buffer;
}

namespace kvx {
namespace MTE {
namespace P2B {

class GWRTPChannel;

class RTPGWProtocol : public Protocols::WEBSocket {
public:
  RTPGWProtocol(GWRTPChannel* channel, const std::string& path, const std::string& host);
  ~RTPGWProtocol() override;

  void onConnected(ASIO::IOStream* stream) override;
  void onHandShakeCompleted() override;
  void onFrameData(unsigned opcode, void* data, unsigned length) override;
  void onClose(ASIO::IOStream* stream) override;

  void onCommand(Utils::EString& text);
  void doActivate();
  void doDeactivate();
  // Forgets the channel, then closes the WebSocket: nothing more is
  // reported to any channel.
  void doShutdown(ASIO::IOStream* stream);
  void forgetChannel() { m_channel = nullptr; }

private:
  void sendText(const char* text);

  std::string m_path;
  std::string m_host;
  GWRTPChannel* m_channel;
};

class GWRTPChannel : public BridgeRTPChannel {
public:
  GWRTPChannel(BridgeRTPTransport* transport, unsigned type, bool proxy);
  ~GWRTPChannel() override;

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
  void onTransportDSTChanged() override {}

  // One connection attempt.
  void doStart();
  void resetConnection();
  // From the protocol: "READY"; the connection closed.
  void onConnectionReady(RTPGWProtocol* protocol);
  void onConnectionClosed();
  // On the io thread: queue a built frame on the connection, or drop it.
  void sendFrame(Utils::Buffer* frame);

  bool isProxy() const { return m_proxy; }
  int countdown() const { return m_countdown; }
  bool isGatewayReady() const { return m_gateway.load(std::memory_order_acquire) != nullptr; }
  // The URL of this channel's next connection (gateway base URL and
  // "rtp.gw?ses=%u&strm=%u&ch=%u").
  std::string gatewayURL() const;

private:
  bool postFrame(const void* data, unsigned length, unsigned opcode);
  bool queueFrame(const void* data, unsigned length, unsigned opcode);
  void failStart(const char* error);

  const bool m_proxy;
  int m_countdown = 0;
  boost::shared_ptr<ASIO::ClientConnection> m_connection;
  RTPGWProtocol* m_protocol = nullptr;
  std::atomic<RTPGWProtocol*> m_gateway{nullptr};
  boost::asio::io_context& m_io;
};

} // namespace P2B
} // namespace MTE
} // namespace kvx
