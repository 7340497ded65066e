#pragma once

// The client end of the gateway tunnel: a TCP (usually TLS) connection to
// the service's WebSocket gateway, an upgrade, and then either a named
// destination ("CONNECT host:port", answered "CONNECTED") whose byte stream
// travels in binary frames, or the bandwidth meter ("bwm.gw"), whose frames
// go straight to the bandwidth-meter protocol sitting on the tunnel.
//
// To the protocol above it is a stream; to the stream below it is the
// protocol. Runs on its io_context; no locks.

#include "ASIO/IOTransport.h"
#include "ASIO/ReadBuffer.h"
#include "Protocols/WEBSocket.h"

#include <string>

namespace kvx {

class GWTransport : public ASIO::IOTransport, public Protocols::WEBSocket {
public:
  enum Mode : unsigned {
    // CONNECT, CONNECTED, FORWARD_MY_IP (the DP session's server link).
    ModeServer = 1,
    // CONNECT, CONNECTED (DP peers, the services-test probe).
    ModeForward = 2,
    // The bandwidth meter: connected right after the upgrade.
    ModeMeter = 3,
  };
  static constexpr unsigned InitialBufferSize = 16384;
  static constexpr unsigned MaxFrameSize = 1048576;

  GWTransport(boost::asio::io_context& ctx, Protocols::IProtocol* upper,
              const std::string& forwardTarget, const std::string& basePath,
              const std::string& gatewayAddress, unsigned mode);
  ~GWTransport() override;

  // Stream side (towards the upper protocol).
  void requestData(void* data, unsigned size) override;
  void sendBuffer(Utils::IBuffer* buffer) override;
  void sendRaw(const void* data, unsigned size, unsigned flags) override;
  void close() override;

  // Protocol side (towards the lower stream).
  void onConnected(ASIO::IOStream* lower) override;
  bool onIOIdle(int readTicksLeft, int writeTicksLeft) override;
  void onAllBuffersWriten(ASIO::IOStream* lower) override;
  void onError(ASIO::IOStream* lower, unsigned op, const ASIO::Error& error) override;

  // WebSocket layer.
  void onHandShakeCompleted() override;
  void onFrameData(unsigned opcode, void* data, unsigned length) override;

  // One text frame (the meter's commands).
  virtual void sendText(const std::string& text);

  const std::string& forwardTarget() const { return m_forwardTarget; }
  const std::string& basePath() const { return m_basePath; }
  const std::string& gatewayAddress() const { return m_gatewayAddress; }
  unsigned mode() const { return m_mode; }

private:
  // Frames the bytes into one binary frame on the lower stream.
  void sendBinary(const void* data, unsigned size);

  const std::string m_forwardTarget;
  const std::string m_basePath;
  const std::string m_gatewayAddress;
  const unsigned m_mode;
  ASIO::ReadBuffer m_readBuffer;
  // Opcode of a fragmented data message still being received (0: none).
  unsigned m_fragmentOpcode = 0;
};

} // namespace kvx
