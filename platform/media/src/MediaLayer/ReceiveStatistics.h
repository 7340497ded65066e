#pragma once

// What a receiver knows of one RTP source for its reports (RFC 3550 A.3,
// A.8): the highest extended sequence number, interarrival jitter, loss
// since the last report and in all, and the last sender report to echo.

#include "MediaLayer/Rtp.h"

#include <cstdint>

namespace vxmedia {

class RtpReceiveStatistics {
public:
  // A packet of the source arrived at `arrivalUs` (monotonic clock); its
  // time stamp counts at `clockRate`.
  void OnPacket(uint16_t seq, uint32_t timestamp, int64_t arrivalUs, int clockRate);
  void OnSenderReport(const RtcpSenderInfo& info, int64_t arrivalUs);
  // The report block about `ssrc` at `nowUs`, counting `received` packets
  // (duplicates left out) since the start; false before the first packet.
  // Starts the next report's interval.
  bool MakeReportBlock(uint32_t ssrc, uint64_t received, int64_t nowUs, ReportBlock* out);

  bool started() const { return m_haveSeq; }
  int64_t expected() const { return m_haveSeq ? m_maxSeq - m_baseSeq + 1 : 0; }
  int64_t maxSeq() const { return m_maxSeq; }
  double jitter() const { return m_jitter; } // time-stamp units

private:
  bool m_haveSeq = false;
  int64_t m_baseSeq = 0, m_maxSeq = 0;
  uint64_t m_expectedPrior = 0, m_receivedPrior = 0;
  double m_jitter = 0;
  bool m_haveTransit = false;
  int64_t m_lastTransit = 0;
  uint32_t m_lastSrMid = 0;
  int64_t m_lastSrArrivalUs = -1;
};

} // namespace vxmedia
