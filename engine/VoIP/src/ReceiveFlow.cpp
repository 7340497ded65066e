#include "ReceiveFlow.h"

namespace kvx {

ReceiveFlow::Change ReceiveFlow::update(uint64_t nowMs, uint64_t packets) {
  if (packets < m_packets) reset(); // a new receive stream counts from 0
  if (packets > m_packets) {
    m_packets = packets;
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
