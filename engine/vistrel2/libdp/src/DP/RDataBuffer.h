#pragma once

// Reliable data kept by its sender until the receiver acknowledges it, and
// the index check both sides apply. Packets are numbered per sender from the
// first index accepted upward; only the newest packet asks for an
// acknowledgement. Runs on the session's event-loop thread.

#include "DP/P2PPackets.h"

#include <cstdint>

namespace ASIO {
class IOStream;
}

namespace DP {

// The index expected next from one sender (1 until the first packet).
class RDataIndex {
public:
  // True when the packet carries the expected index; a first packet adopts
  // its index. The caller increments the index after accepting the packet.
  bool verifyNextPacket(const Packets::P2PStrmRData* packet);
  uint32_t expected() const { return m_next; }
  void increment() { ++m_next; }

private:
  uint32_t m_next = 1;
};

class RDataBuffer {
public:
  RDataBuffer();
  ~RDataBuffer();
  RDataBuffer(const RDataBuffer&) = delete;
  RDataBuffer& operator=(const RDataBuffer&) = delete;

  // Index check, then queues the packet with one reference of its own; the
  // previous newest packet stops asking for an acknowledgement.
  bool addPacket(Packets::P2PStrmRData* packet);
  // Queues every buffered packet, oldest first, on the link (one reference each).
  void sendAll(ASIO::IOStream* link);
  // Releases from the front every packet whose index is not above index.
  void clearTo(uint32_t index);

  unsigned size() const { return m_size; }
  uint64_t acknowledged() const { return m_acked; }
  uint32_t expected() const { return m_index.expected(); }
  const Packets::P2PStrmRData* front() const { return m_head; }

private:
  RDataIndex m_index;
  Packets::P2PStrmRData* m_head = nullptr;
  Packets::P2PStrmRData* m_tail = nullptr;
  unsigned m_size = 0;
  uint64_t m_acked = 0;
};

} // namespace DP
