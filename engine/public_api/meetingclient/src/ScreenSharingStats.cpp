#include "ScreenSharingStats.h"
#include "Utils/ThreadAnnotations.h"

#include "MTE/TCPStats.h"

#include <ctime>

namespace tvrq {

namespace {
int64_t wallSeconds() {
  return static_cast<int64_t>(std::time(nullptr));
}
} // namespace

ScreenSharingStats::ScreenSharingStats() : m_clock(&wallSeconds), m_lastUpdate(wallSeconds()) {}

ScreenSharingStats::~ScreenSharingStats() = default;

void ScreenSharingStats::setClock(Clock clock) {
  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  m_clock = clock ? std::move(clock) : Clock(&wallSeconds);
  m_lastUpdate = m_clock();
}

types::ScreenSharingStatistics ScreenSharingStats::read(kvx::MTE::TCPStats* counters) {
  types::ScreenSharingStatistics out;
  if (counters) {
    out.bytesReceived = counters->bytesRecv();
    out.bytesSent = counters->bytesSent();
  }
  // Bytes times 8 as the rates count them; counters that large (2^61
  // bytes) do not occur.
  const uint64_t receivedBits = out.bytesReceived * 8;
  const uint64_t sendBits = out.bytesSent * 8;

  Utils::LockGuard<Utils::Mutex> lock(m_mutex);
  const int64_t now = m_clock();
  // A clock set back counts as no time gone by.
  const int64_t elapsed = now > m_lastUpdate ? now - m_lastUpdate : 1;
  m_lastUpdate = now;
  if (counters != m_counters.get() || receivedBits < m_lastReceivedBits ||
      sendBits < m_lastSendBits) {
    // Another call line's counters, or these began again.
    m_counters = counters;
    m_lastReceivedBits = 0;
    m_lastSendBits = 0;
  }
  out.receiveBitrate = (receivedBits - m_lastReceivedBits) / static_cast<uint64_t>(elapsed);
  out.sendBitrate = (sendBits - m_lastSendBits) / static_cast<uint64_t>(elapsed);
  m_lastReceivedBits = receivedBits;
  m_lastSendBits = sendBits;
  return out;
}

} // namespace tvrq
