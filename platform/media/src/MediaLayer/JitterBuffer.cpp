#include "MediaLayer/JitterBuffer.h"

namespace vxmedia {
namespace {
// A concealed stretch longer than this (in packets) means the sender stopped:
// playout waits for the queue to fill again.
const int kMaxUnderrun = 5;
// A sequence jump this large is a restarted sender, not loss.
const int64_t kRestartJump = 1000;
} // namespace

JitterBuffer::JitterBuffer(size_t maxPackets, size_t prefill)
    : m_max(maxPackets ? maxPackets : 1), m_prefill(prefill ? prefill : 1) {
  if (m_prefill > m_max) m_prefill = m_max;
}

void JitterBuffer::reset() {
  m_packets.clear();
  m_haveLast = false;
  m_started = false;
  m_underrun = 0;
}

int64_t JitterBuffer::unwrap(uint16_t s) {
  if (!m_haveLast) {
    m_haveLast = true;
    m_lastExt = s;
    return s;
  }
  int16_t diff = static_cast<int16_t>(static_cast<uint16_t>(s - static_cast<uint16_t>(m_lastExt)));
  int64_t ext = m_lastExt + diff;
  if (ext > m_lastExt) m_lastExt = ext;
  return ext;
}

JitterBuffer::Insert JitterBuffer::insert(uint16_t seq, uint32_t ts, uint8_t pt, const uint8_t* p,
                                          size_t n) {
  int64_t ext = unwrap(seq);
  if (m_started && (ext - m_next > kRestartJump || m_next - ext > kRestartJump)) {
    reset();
    ext = unwrap(seq);
  }
  if (m_started && ext < m_next) {
    ++m_stats.late;
    return Insert::Late;
  }
  if (m_packets.count(ext)) {
    ++m_stats.duplicates;
    return Insert::Duplicate;
  }
  Packet& pk = m_packets[ext];
  pk.sequence = seq;
  pk.timestamp = ts;
  pk.payloadType = pt;
  pk.payload.assign(p, p + n);
  ++m_stats.inserted;
  Insert result = Insert::Inserted;
  while (m_packets.size() > m_max) {
    // Bounded: the oldest goes, and playout moves past it.
    auto first = m_packets.begin();
    if (first->first == ext) result = Insert::Dropped;
    if (m_started && first->first >= m_next) m_next = first->first + 1;
    m_packets.erase(first);
    ++m_stats.overflow;
  }
  return result;
}

JitterBuffer::Next JitterBuffer::pop(Packet* out, Packet* following, bool* hasFollowing) {
  if (hasFollowing) *hasFollowing = false;
  if (!m_started) {
    if (m_packets.size() < m_prefill) return Next::Empty;
    m_started = true;
    m_underrun = 0;
    m_next = m_packets.begin()->first;
  }
  if (m_packets.empty()) {
    ++m_stats.underruns;
    if (++m_underrun > kMaxUnderrun) {
      m_started = false;
      return Next::Empty;
    }
    ++m_next;
    ++m_stats.lost;
    return Next::Lost;
  }
  auto first = m_packets.begin();
  if (first->first == m_next) {
    *out = std::move(first->second);
    m_packets.erase(first);
    ++m_next;
    m_underrun = 0;
    return Next::Ready;
  }
  // first->first > m_next: the packet due is missing.
  if (first->first == m_next + 1 && following && hasFollowing) {
    *following = first->second;
    *hasFollowing = true;
  }
  ++m_next;
  ++m_stats.lost;
  return Next::Lost;
}

} // namespace vxmedia
