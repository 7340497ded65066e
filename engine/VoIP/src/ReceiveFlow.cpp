#include "ReceiveFlow.h"

namespace kvx {

ReceiveFlow::Change ReceiveFlow::update(uint64_t nowMs, uint64_t packets) {
  // A lower count is another receive stream, counting from 0 (a new
  // source): its packets arrived since; no stream at all (0) is nothing
  // arriving, a stop once the stall time is up. Neither forgets a stop
  // already said, so that the flow back is said too.
  const bool grew = packets > m_packets || (packets < m_packets && packets > 0);
  m_packets = packets;
  if (grew) {
    m_grewAt = nowMs;
    m_seen = true;
    if (m_stopped) {
      m_stopped = false;
      return Flowing;
    }
    return None;
  }
  if (m_seen && !m_stopped && nowMs - m_grewAt >= m_stallMs) {
    m_stopped = true;
    return Stopped;
  }
  return None;
}

void ReceiveFlow::reset() {
  m_packets = 0;
  m_grewAt = 0;
  m_seen = false;
  m_stopped = false;
}

} // namespace kvx
