#pragma once

// The common base of the bridge transport's channels (UDP and gateway): it
// tells pings from media among received packets, confirms a path once pings
// arrived on both RTP and RTCP, and passes media on to the transport.

#include "MTE/ARTPChannel.h"

#include <atomic>
#include <cstdint>

namespace kvx {
namespace MTE {
namespace P2B {

class BridgeRTPTransport;

class BridgeRTPChannel : public ARTPChannel {
public:
  enum InitialPing : uint32_t { InitialRTP = 1, InitialRTCP = 2 };

  BridgeRTPChannel(BridgeRTPTransport* transport, unsigned type, const char* name);
  ~BridgeRTPChannel() override;

  void close() override;
  // The transport's destination changed.
  virtual void onTransportDSTChanged() = 0;

  void setStatus(Status status);
  // Every datagram or gateway frame received, with its path and, where
  // the path knows it, when it reached this machine (see ARTPTransport).
  void onPacket(const void* data, int length, bool rtcp, int64_t arrivalUs = -1);

  BridgeRTPTransport* transport() const { return m_transport; }
  uint32_t lastPingTime() const { return m_lastPing; }
  uint32_t lastPacketTime() const { return m_lastPacket; }
  uint32_t initialPingMask() const { return m_initialPings; }

protected:
  // Both times to now and no initial ping (a path restarting).
  void restartPathWatch();
  void setLastPingTime(uint32_t t) { m_lastPing = t; }
  void clearInitialPings() { m_initialPings = 0; }

private:
  BridgeRTPTransport* m_transport;
  uint32_t m_lastPing;
  uint32_t m_lastPacket;
  uint32_t m_initialPings = 0;
};

} // namespace P2B
} // namespace MTE
} // namespace kvx
