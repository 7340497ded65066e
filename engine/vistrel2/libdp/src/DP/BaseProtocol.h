#pragma once

// The packet layer of every DP link: the length-prefixed framing with an
// 8-byte header (u32 total length, u32 type) turned into DP packet objects,
// the packets all links share (keep-alive, bye, ping, pong), round-trip
// statistics and keep-alives on an idle link. Malformed input (unknown type,
// a size the packet class cannot have, a body shorter than the class needs)
// never reaches a handler: it becomes a read error that closes the link.
// Everything runs on the link's event-loop thread.

#include "DP/BasePacket.h"
#include "Protocols/LPProtocol.h"

#include <cstdint>

namespace DP {

class BaseProtocol : public Protocols::LPProtocol {
public:
  static constexpr unsigned RTT_RING_SIZE = 10;
  static constexpr unsigned IO_TIMEOUT_SEC = 20;
  static constexpr unsigned IO_TIMEOUT_TICKS = 4;

  // The millisecond clock of ping times (Utils::HRClock::msec64 by default).
  typedef uint64_t (*Clock)();

  explicit BaseProtocol(const char* name = "DP::BaseProtocol");
  ~BaseProtocol() override;

  // The framing's hooks.
  Protocols::LPPacket* createPacket(const char* header) override;
  bool onGetPacket(Protocols::LPPacket* packet) override;
  bool onIOIdle(int readTicksLeft, int writeTicksLeft) override;
  void onConnected(ASIO::IOStream* stream) override;
  // One error report per link: what the framing adds after a refusal is dropped.
  void raiseError(unsigned op, const ASIO::Error& error) override;

  // One round-trip sample in milliseconds.
  virtual void onPong(unsigned rtt);
  // A packet object for a received (type, total size), or null.
  virtual Packets::BasePacket* createPacket(unsigned type, unsigned size);
  // Applies a verified packet: true when the framing may release it, false
  // when a handler kept it. Throws Exception for a type it cannot apply.
  virtual bool applyPacket(Packets::BasePacket* packet);

  // Sends the shared Bye (the link closes once it is written).
  void bye();
  // Sends a Ping with the current time unless one is outstanding (gate closed).
  void ping();
  // Sends a packet (takes over the caller's reference).
  void sendDPPacket(Packets::BasePacket* packet);

  const char* protocolName() const { return m_name; }
  void setClock(Clock clock) { m_clock = clock ? clock : defaultClock(); }
  static Clock defaultClock();

  // Round-trip statistics.
  unsigned pingCount() const { return m_samples; }
  unsigned pingMin() const { return m_rttMin; }
  unsigned pingAvg() const { return m_rttAvg; }
  unsigned pingMax() const { return m_rttMax; }
  unsigned pingLast() const { return m_rttLast; }
  unsigned pingFirst() const { return m_rttFirst; }
  // 0: a ping may be sent.
  int pingGate() const { return m_pingGate; }
  // The handshake of a subclass opens the gate.
  void openPingGate() { --m_pingGate; }

protected:
  const char* m_name;
  unsigned m_rttMin;
  unsigned m_rttAvg;
  unsigned m_rttMax;
  unsigned m_rttLast;
  unsigned m_rttFirst;
  unsigned* m_ring;
  uint64_t m_ringSum;
  unsigned m_samples;
  int m_pingGate;
  // A ping is waiting for its pong; a pong nobody asked for is ignored, so
  // a peer cannot move the gate.
  bool m_pingOutstanding;

private:
  uint32_t nowMs() const { return static_cast<uint32_t>(m_clock()); }
  Clock m_clock;
};

} // namespace DP
