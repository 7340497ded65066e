#pragma once

// The audio engine of a test call: sends a fixed PCMU-shaped stream of
// 172-byte packets every 20 ms to the bridge, which echoes it; counts the
// packets that come back unchanged, publishes the returned/sent ratio on the
// session and ends the call itself once enough have come back. No audio
// device is involved. Ticks and received packets run on the VoIP service's
// io_context.

#include "MediaEngine.h"
#include "RTPPacket.h"

#include <atomic>
#include <cstdint>

namespace kvx {

class MediaEchoEngine : public MediaEngine {
public:
  static constexpr unsigned PacketSize = 172;
  static constexpr unsigned HeaderSize = 12;
  // Echoes needed, and the ratio to beat, before the call is ended.
  static constexpr uint32_t StopEchoes = 100;

  MediaEchoEngine();
  ~MediaEchoEngine() override;

  using MediaEngine::start;
  void start(const UdpEndpoint& endpoint) override;
  void stop() override;
  void onTimerTick() override;
  void onIncomingRTP(const void* data, int size) override;

  double qualityRatio() const;
  uint32_t sentCount() const { return m_sent.load(); }
  uint32_t matchedCount() const { return m_matched.load(); }

private:
  void writeHeader();

  RTPPacket m_header;
  unsigned char m_packet[PacketSize];
  std::atomic<uint32_t> m_sent{0};
  std::atomic<uint32_t> m_matched{0};
  // The stop notice goes once.
  std::atomic<bool> m_stopSent{false};
};

} // namespace kvx
