#pragma once

// Receive-side packet queue of one stream: orders packets by their 16-bit
// sequence numbers (wrap included), drops duplicates and late packets, holds
// at most a fixed number, and starts handing packets out once a few are
// queued, so that reordering within that depth is absorbed.

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace vxmedia {

class JitterBuffer {
public:
  struct Packet {
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint8_t payloadType = 0;
    std::vector<uint8_t> payload;
  };
  enum class Insert { Inserted, Duplicate, Late, Dropped };
  enum class Next {
    Ready, // a packet in order
    Lost,  // the next packet is missing: conceal (or use the one after)
    Empty  // nothing to play yet
  };
  struct Stats {
    uint64_t inserted = 0, duplicates = 0, late = 0, overflow = 0, lost = 0, underruns = 0;
  };

  explicit JitterBuffer(size_t maxPackets = 50, size_t prefill = 3);

  Insert insert(uint16_t sequence, uint32_t timestamp, uint8_t payloadType, const uint8_t* payload,
                size_t size);
  // The next step of playout. With Ready, *out is the packet; with Lost,
  // *following (when not null) gets the packet after the missing one if it
  // is already here (it stays queued).
  Next pop(Packet* out, Packet* following, bool* hasFollowing);
  size_t size() const { return m_packets.size(); }
  bool started() const { return m_started; }
  const Stats& stats() const { return m_stats; }
  void reset();

private:
  int64_t unwrap(uint16_t sequence);

  size_t m_max, m_prefill;
  std::map<int64_t, Packet> m_packets;
  bool m_haveLast = false;
  int64_t m_lastExt = 0;
  bool m_started = false;
  int64_t m_next = 0;
  int m_underrun = 0;
  Stats m_stats;
};

} // namespace vxmedia
