/*
 * Keeps the reception figures of an RTP stream and turns them into RTCP report blocks. OnPacket
 * follows the highest sequence number and the jitter, OnSenderReport remembers the last sender
 * report, and MakeReportBlock combines both with the caller's received count.
 */
#include "MediaLayer/ReceiveStatistics.h"

#include <algorithm>
#include <cmath>

namespace vxmedia {

void RtpReceiveStatistics::OnPacket(uint16_t seq, uint32_t timestamp, int64_t arrivalUs,
                                    int clockRate) {
  if (!m_haveSeq) {
    m_haveSeq = true;
    m_baseSeq = m_maxSeq = seq;
  } else {
    // The signed 16-bit difference carries the count past a wrap: after 65535, seq 2 gives d = 3
    // and m_maxSeq 65538. Late packets give d <= 0 and leave m_maxSeq alone.
    const int16_t d =
        static_cast<int16_t>(static_cast<uint16_t>(seq - static_cast<uint16_t>(m_maxSeq)));
    if (d > 0) m_maxSeq += d;
  }
  // Interarrival jitter in timestamp units.
  const int clock = clockRate > 0 ? clockRate : 8000;
  const int64_t arrival = arrivalUs * clock / 1000000;
  const int64_t transit = arrival - static_cast<int64_t>(timestamp);
  if (m_haveTransit) {
    int64_t d = transit - m_lastTransit;
    d = static_cast<int32_t>(static_cast<uint32_t>(d)); // timestamps wrap at 32 bits
    m_jitter += (std::fabs(static_cast<double>(d)) - m_jitter) / 16;
  }
  m_haveTransit = true;
  m_lastTransit = transit;
}

void RtpReceiveStatistics::OnSenderReport(const RtcpSenderInfo& info, int64_t arrivalUs) {
  m_lastSrMid = static_cast<uint32_t>(info.ntp >> 16);
  m_lastSrArrivalUs = arrivalUs;
}

bool RtpReceiveStatistics::MakeReportBlock(uint32_t ssrc, uint64_t received, int64_t nowUs,
                                           ReportBlock* b) {
  if (!m_haveSeq) return false;
  *b = ReportBlock();
  b->ssrc = ssrc;
  const int64_t expected = m_maxSeq - m_baseSeq + 1;
  // Each successful call closes an interval, so the next one reports the loss since then.
  const int64_t expectedInterval = expected - static_cast<int64_t>(m_expectedPrior);
  const int64_t receivedInterval = static_cast<int64_t>(received - m_receivedPrior);
  m_expectedPrior = static_cast<uint64_t>(expected);
  m_receivedPrior = received;
  const int64_t lostInterval = expectedInterval - receivedInterval;
  // In 1/256: 100 expected and 95 received give 5 * 256 / 100 = 12. Duplicates can push the loss
  // below zero, which counts as 0; a total loss gives 256, capped to 255.
  b->fractionLost =
      expectedInterval <= 0 || lostInterval <= 0
          ? 0
          : static_cast<uint8_t>(std::min<int64_t>(255, (lostInterval << 8) / expectedInterval));
  b->cumulativeLost = static_cast<int32_t>(expected - static_cast<int64_t>(received));
  b->extendedHighestSeq = static_cast<uint32_t>(m_maxSeq);
  b->jitter = static_cast<uint32_t>(m_jitter);
  if (m_lastSrArrivalUs >= 0) {
    b->lastSr = m_lastSrMid;
    // In units of 1/65536 s: 500000 us become 32768.
    b->delaySinceLastSr = static_cast<uint32_t>((nowUs - m_lastSrArrivalUs) * 65536 / 1000000);
  }
  return true;
}

} // namespace vxmedia
