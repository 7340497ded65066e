#pragma once

// The client side of the bandwidth meter, reached through the gateway tunnel
// in meter mode: up to three measurements in a fixed order (latency by seven
// PING/PONG round trips, upload by ten seconds of bulk data, download by
// bulk data from the server), chosen by a bit mask. Commands are one-line
// text frames; bulk data travels in binary frames. The results stay readable
// after the stream has closed.
//
// Runs on the io_context of its stream; no locks.

#include "Protocols/IProtocol.h"

#include <cstdint>
#include <string>

namespace kvx {

class BWMProtocol : public Protocols::IProtocol {
public:
  enum TestMask : unsigned { TestLatency = 1, TestUpload = 2, TestDownload = 4 };
  enum State : unsigned {
    Created = 1,
    Latency = 2,
    Upload = 3,
    Download = 4,
    Finished = 5,
  };
  static constexpr unsigned Window = 5;
  static constexpr int Pings = 7;
  static constexpr unsigned PayloadSize = 2048;
  static constexpr unsigned FramesPerRound = 32;

  explicit BWMProtocol(unsigned mask);
  ~BWMProtocol() override;

  void onConnected(ASIO::IOStream* stream) override;
  bool onDataReceived(ASIO::IOStream* stream, void*& data, unsigned long& size) override;
  void onAllBuffersWriten(ASIO::IOStream* stream) override;
  void onClose(ASIO::IOStream* stream) override;
  // Derived protocols observe the phases here; `state` still holds the old one.
  virtual void setState(State newState);

  // Every frame the tunnel receives.
  void onWSFrameData(unsigned opcode, const void* data, unsigned length);
  void onCommand(const std::string& line);
  void startNextTest();
  void ping();

  State state() const { return m_state; }
  unsigned mask() const { return m_mask; }
  unsigned minPing() const { return m_minPing; }
  unsigned avgPing() const { return m_avgPing; }
  unsigned maxPing() const { return m_maxPing; }
  unsigned lastPing() const { return m_lastPing; }
  unsigned pingCount() const { return m_pingCount; }
  int pingsLeft() const { return m_pingsLeft; }
  uint64_t receivedBytes() const { return m_receivedBytes; }
  uint64_t uploadSpeed() const { return m_uploadSpeed; }
  uint64_t downloadSpeed() const { return m_downloadSpeed; }
  bool stopSent() const { return m_stopSent; }

private:
  void sendCommand(const std::string& text);
  void onPong(const std::string& number);
  void onUploadStat(const std::string& line);

  State m_state = Created;
  const unsigned m_mask;
  unsigned m_minPing = 0;
  unsigned m_pingSamples[Window] = {};
  unsigned m_pingSum = 0;
  unsigned m_avgPing = 0;
  unsigned m_window = Window;
  unsigned m_pingCount = 0;
  unsigned m_maxPing = 0;
  unsigned m_lastPing = 0;
  int m_pingsLeft = Pings;
  // Both on the 64-bit clock, so that the phase ends whatever its value.
  uint64_t m_startTime = 0;
  uint64_t m_receivedBytes = 0;
  uint64_t m_uploadSpeed = 0;
  uint64_t m_downloadSpeed = 0;
  uint8_t m_payload[PayloadSize];
  bool m_stopSent = false;
};

} // namespace kvx
