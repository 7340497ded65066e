#include "MediaLayer/VideoRtp.h"

#include <algorithm>
#include <chrono>

namespace vxmedia {

// ---- receive estimate ------------------------------------------------------------

namespace {
constexpr int64_t kWindowUs = 1000000;
constexpr double kLateMs = 40;          // a frame this much over the path's least delay
constexpr int64_t kStandingUs = 200000; // every frame late this long: a queue stands
constexpr int64_t kHoldUs = 500000;     // after a cut, before the next may come
} // namespace

void ReceiveRateEstimator::OnPacket(uint32_t timestamp, size_t bytes, int64_t nowUs, bool inOrder) {
  if (m_windowStartUs < 0) m_windowStartUs = nowUs;
  m_windowBytes += bytes;
  if (nowUs - m_windowStartUs >= kWindowUs) {
    m_incoming = m_windowBytes * 8 * 1000000 / static_cast<uint64_t>(nowUs - m_windowStartUs);
    m_windowBytes = 0;
    m_windowStartUs = nowUs;
  }
  // A resend carries its frame's old time stamp: it says nothing of the
  // queue now.
  if (!inOrder || (m_haveFrame && timestamp == m_frameTs)) {
    update(nowUs);
    return;
  }
  if (m_haveFrame) {
    const int32_t step = static_cast<int32_t>(timestamp - m_frameTs);
    if (step <= 0) { // an older frame reordered: not the queue's either
      update(nowUs);
      return;
    }
    m_frameTicks += step;
  }
  m_haveFrame = true;
  m_frameTs = timestamp;
  // One-way delay up to a constant (the two clocks' offset): what matters
  // is how far it is above its least of late.
  const double delay =
      static_cast<double>(nowUs) / 1000.0 - static_cast<double>(m_frameTicks) / 90.0;
  const int64_t second = nowUs / 1000000;
  const int slot = static_cast<int>(second % 10);
  if (!m_minSet[slot] || m_minSecond[slot] != second) {
    m_minSet[slot] = true;
    m_minSecond[slot] = second;
    m_minDelay[slot] = delay;
  } else {
    m_minDelay[slot] = std::min(m_minDelay[slot], delay);
  }
  double base = delay;
  for (int i = 0; i < 10; ++i)
    if (m_minSet[i] && second - m_minSecond[i] < 10) base = std::min(base, m_minDelay[i]);
  m_queueMs = delay - base;
  if (m_queueMs < kLateMs) {
    m_lateSinceUs = -1;
  } else if (m_lateSinceUs < 0) {
    m_lateSinceUs = nowUs;
  } else if (nowUs - m_lateSinceUs >= kStandingUs && nowUs >= m_holdUntilUs) {
    m_overuse = true;
  }
  update(nowUs);
}

void ReceiveRateEstimator::update(int64_t nowUs) {
  if (m_lastUpdateUs < 0) m_lastUpdateUs = nowUs;
  const int64_t elapsed = nowUs - m_lastUpdateUs;
  if (m_overuse) {
    // Back off under what arrives, so the queue drains; no growth and no
    // second cut until it had the time to.
    if (m_incoming > 0) m_estimate = std::min(m_estimate, m_incoming * 85 / 100);
    m_overuse = false;
    m_lateSinceUs = -1;
    m_holdUntilUs = nowUs + kHoldUs;
    m_lastUpdateUs = nowUs;
    return;
  }
  if (elapsed < 100000) return;
  m_lastUpdateUs = nowUs;
  // Grow by 8 % a second while no queue stands, never far above what
  // arrives.
  if (nowUs < m_holdUntilUs || m_lateSinceUs >= 0) return;
  m_estimate = static_cast<uint64_t>(static_cast<double>(m_estimate) *
                                     (1.0 + 0.08 * static_cast<double>(elapsed) / 1e6));
  if (m_incoming > 0) m_estimate = std::min(m_estimate, m_incoming * 3 / 2 + 100000);
}

// ---- send target ---------------------------------------------------------------------

SendRateController::SendRateController(uint32_t minBps, uint32_t startBps, uint32_t maxBps)
    : m_min(minBps), m_max(std::max(minBps, maxBps)), m_lossBased(startBps) {}

void SendRateController::SetLimits(uint32_t minBps, uint32_t maxBps) {
  m_min = minBps;
  m_max = std::max(minBps, maxBps);
}

void SendRateController::OnRemb(uint64_t bps) {
  m_remb = bps;
  m_haveRemb = true;
}

void SendRateController::OnLoss(uint8_t fractionLost) {
  const double loss = fractionLost / 256.0;
  if (loss < 0.02)
    m_lossBased *= 1.08;
  else if (loss > 0.10)
    m_lossBased *= 1.0 - 0.5 * loss;
  m_lossBased = std::max<double>(m_min, std::min<double>(m_max, m_lossBased));
}

uint32_t SendRateController::target() const {
  double t = m_lossBased;
  if (m_haveRemb) t = std::min(t, static_cast<double>(m_remb));
  return static_cast<uint32_t>(std::max<double>(m_min, std::min<double>(m_max, t)));
}

// ---- sender ------------------------------------------------------------------------

VideoRtpSender::VideoRtpSender(const Config& config)
    : m_config(config), m_history(config.historyMs, 8192, config.maxResendsPerPacket),
      m_rate(config.minBps, config.startBps, config.maxBps), m_seq(config.firstSequence),
      m_pictureId(static_cast<uint16_t>(config.firstPictureId & 0x7fff)) {
  if (m_config.maxPacketSize < 12 + kVp8MaxDescriptorSize + 1)
    m_config.maxPacketSize = kVideoMaxPacketSize;
  m_pacer.SetRate(static_cast<uint64_t>(config.startBps) * 5 / 2);
  m_pacer.SetResendShare(config.resendShare);
  m_payload.resize(m_config.maxPacketSize);
}

uint64_t VideoRtpSender::ntpAt(int64_t nowUs) const {
  const uint64_t us = m_ntpOffsetUs + static_cast<uint64_t>(nowUs);
  return (us / 1000000) << 32 | ((us % 1000000) << 32) / 1000000;
}

void VideoRtpSender::SendFrame(const uint8_t* data, size_t size, uint32_t timestamp, bool keyFrame,
                               bool nonReference, int64_t nowUs) {
  if (!m_ntpOffsetUs) {
    // NTP time (from 1900) of the caller's clock, fixed once.
    using namespace std::chrono;
    const int64_t wall =
        duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    m_ntpOffsetUs = static_cast<uint64_t>(wall - nowUs) + 2208988800ull * 1000000;
  }
  Vp8Descriptor d;
  d.pictureId = m_pictureId;
  d.longPictureId = true;
  d.nonReference = nonReference;
  Vp8Packetizer packets(data, size, d, m_config.maxPacketSize - 12);
  if (packets.packets() == 0) return;
  if (keyFrame) {
    // The receiver goes on from here: what it missed before is not worth
    // the rate any more (queued resends would hold the key frame up).
    m_pacer.DropResends();
    m_queuedResends.clear();
    m_haveKey = true;
    m_keySeq = m_seq;
    m_haveKeyTimestamp = true;
    m_lastKeyTimestamp = timestamp;
    // Whatever made it a key frame, it answers the requests so far.
    m_keyRequested = false;
  }
  m_pictureId = static_cast<uint16_t>((m_pictureId + 1) & 0x7fff);
  RtpHeader h;
  h.payloadType = static_cast<uint8_t>(m_config.payloadType);
  h.timestamp = timestamp;
  h.ssrc = m_config.ssrc;
  while (!packets.done()) {
    const size_t n = packets.Next(m_payload.data());
    h.sequence = m_seq++;
    h.marker = packets.done();
    WriteRtp(h, m_payload.data(), n, &m_packet);
    m_pacer.Enqueue(m_packet.data(), m_packet.size(), false, nowUs);
  }
  ++m_stats.frames;
  if (keyFrame) ++m_stats.keyFrames;
  m_haveFrame = true;
  m_lastTimestamp = timestamp;
  m_lastFrameUs = nowUs;
}

bool VideoRtpSender::NextPacket(int64_t nowUs, Pacer::Packet* out) {
  if (!m_pacer.Next(nowUs, out)) return false;
  const std::vector<uint8_t>& b = out->bytes;
  if (!out->retransmit && b.size() >= 12)
    m_history.Put(static_cast<uint16_t>(b[2] << 8 | b[3]), b.data(), b.size(), nowUs / 1000);
  ++m_stats.packets;
  m_stats.bytes += b.size();
  if (out->retransmit) {
    if (b.size() >= 12) m_queuedResends.erase(static_cast<uint16_t>(b[2] << 8 | b[3]));
    ++m_stats.retransmittedPackets;
    m_stats.retransmittedBytes += b.size();
  }
  return true;
}

void VideoRtpSender::OnRtcp(const RtcpPacket& p, int64_t nowUs) {
  const int64_t nowMs = nowUs / 1000;
  for (const ReportBlock& b : p.reports) {
    if (b.ssrc != m_config.ssrc) continue;
    m_stats.fractionLost = b.fractionLost;
    m_stats.cumulativeLost = b.cumulativeLost;
    m_stats.jitter = b.jitter;
    m_rate.OnLoss(b.fractionLost);
    if (b.lastSr && m_ntpOffsetUs) {
      // Round trip: now - the report's echo - the time it was held (all in
      // 1/65536 s).
      const uint32_t mid = static_cast<uint32_t>(ntpAt(nowUs) >> 16);
      const uint32_t rtt = mid - b.lastSr - b.delaySinceLastSr;
      if (rtt < 65536u * 10) {
        m_rttMs = std::max<int64_t>(1, static_cast<int64_t>(rtt) * 1000 / 65536);
        m_stats.rttMs = m_rttMs;
      }
    }
  }
  for (const RtcpNack& n : p.nacks) {
    if (n.mediaSsrc != m_config.ssrc) continue;
    ++m_stats.nacksReceived;
    for (uint16_t seq : n.sequences) {
      ++m_stats.nackRequests;
      if (m_history.FirstRequest(seq)) ++m_stats.uniqueNackRequests;
      // Older than the last key frame: of no use to the receiver.
      if (m_haveKey && static_cast<int16_t>(seq - m_keySeq) < 0) continue;
      // A resend of it still waits in the queue: that copy answers this
      // request too (a second one would leave after it, so never arrive
      // sooner). A receiver repeats once a round trip after its request;
      // when the resend waits longer than that behind other resends (many
      // holes after a burst), each repeat would add a copy, every copy goes
      // before the media, and the picture would stand still behind them
      // once the holes are filled.
      if (m_queuedResends.count(seq)) continue;
      // Requests of other receivers within half a round trip of the one
      // answered are the same round; the same receiver's repeat is its own
      // judgement (it repeats once the resend is overdue, or once early
      // when a repeat at that time would come too late for the picture),
      // bounded to one an eighth of a round trip.
      if (const std::vector<uint8_t>* b = m_history.Resend(seq, nowMs, m_rttMs / 2, p.senderSsrc,
                                                           std::max<int64_t>(1, m_rttMs / 8))) {
        m_pacer.Enqueue(b->data(), b->size(), true, nowUs);
        m_queuedResends.insert(seq);
      }
    }
  }
  for (uint32_t media : p.plis)
    if (media == m_config.ssrc) {
      ++m_stats.plisReceived;
      m_keyRequested = true;
    }
  for (const RtcpFir& f : p.firs) {
    if (f.ssrc != m_config.ssrc) continue;
    auto known = m_firSeq.find(p.senderSsrc);
    if (known != m_firSeq.end() && known->second == f.sequence) continue; // a repeat
    m_firSeq[p.senderSsrc] = f.sequence;
    ++m_stats.firsReceived;
    m_keyRequested = true;
  }
  if (p.hasRemb && (p.remb.ssrcs.empty() || std::find(p.remb.ssrcs.begin(), p.remb.ssrcs.end(),
                                                      m_config.ssrc) != p.remb.ssrcs.end())) {
    m_stats.rembBps = p.remb.bitrateBps;
    m_rate.OnRemb(p.remb.bitrateBps);
  }
}

bool VideoRtpSender::TakeKeyFrameRequest(uint32_t timestamp) {
  if (!m_keyRequested) return false;
  // A request within the interval waits for its end rather than being
  // forgotten: the receiver that asked still gets its key frame, and all
  // who ask meanwhile get that same one. The interval is counted in the
  // pictures' own time, which no receiver can move (a time stamp that went
  // back is a new start of the source's clock: the interval is over).
  const int32_t since = static_cast<int32_t>(timestamp - m_lastKeyTimestamp);
  if (m_haveKeyTimestamp && since >= 0 &&
      static_cast<int64_t>(since) < m_config.keyFrameIntervalMs * (kVideoClockRate / 1000))
    return false;
  m_keyRequested = false;
  m_haveKeyTimestamp = true;
  m_lastKeyTimestamp = timestamp;
  return true;
}

bool VideoRtpSender::MakeRtcp(int64_t nowUs, bool force, std::vector<uint8_t>* out) {
  if (!m_ntpOffsetUs) return false; // nothing sent yet
  if (!force && m_lastReportUs >= 0 && nowUs - m_lastReportUs < m_config.reportIntervalMs * 1000)
    return false;
  m_lastReportUs = nowUs;
  RtcpPacket r;
  r.senderSsrc = m_config.ssrc;
  r.hasSenderInfo = true;
  r.senderInfo.ntp = ntpAt(nowUs);
  r.senderInfo.rtpTimestamp =
      m_lastTimestamp + static_cast<uint32_t>((nowUs - m_lastFrameUs) * kVideoClockRate / 1000000);
  r.senderInfo.packetCount = static_cast<uint32_t>(m_stats.packets);
  r.senderInfo.octetCount = static_cast<uint32_t>(m_stats.bytes);
  r.cname = m_config.cname.empty() ? "vxm" : m_config.cname;
  *out = WriteRtcp(r);
  return true;
}

// ---- receiver ----------------------------------------------------------------------

VideoRtpReceiver::VideoRtpReceiver(const Config& config)
    : m_config(config), m_buffer(config.buffer), m_nack([&config] {
        NackTracker::Config c;
        c.maxAgeMs = config.nackHistoryMs;
        c.earlyWindowMs = config.checkIntervalMs;
        return c;
      }()),
      m_keyFrames(config.keyFrameIntervalMs) {}

void VideoRtpReceiver::OnRtp(const RtpHeader& h, const uint8_t* packet, size_t length,
                             int64_t nowUs) {
  const int64_t nowMs = nowUs / 1000;
  const int64_t seq = m_unwrap.Unwrap(h.sequence);
  ++m_stats.packets;
  m_stats.bytes += length;
  if (m_firstPacketMs < 0) m_firstPacketMs = nowMs;
  m_lastPacketMs = nowMs;
  // Without retransmission streams of their own, a packet that fills a
  // hole is counted as resent (a reordered one too).
  const bool inOrder = m_received == 0 || seq > m_highestSeq;
  if (inOrder) m_highestSeq = seq;
  const bool repaired = m_config.nack && m_nack.OnPacket(seq, nowMs);
  auto r =
      m_buffer.Insert(seq, h.timestamp, h.marker, packet + h.headerLength, h.payloadLength, nowMs);
  if (r == VideoPacketBuffer::Result::kDuplicate) {
    ++m_stats.duplicates;
    return;
  }
  if (r == VideoPacketBuffer::Result::kMalformed) {
    ++m_stats.malformed;
    return;
  }
  if (r == VideoPacketBuffer::Result::kStale) ++m_stats.stale;
  if (repaired) {
    ++m_stats.retransmittedPackets;
    m_stats.retransmittedBytes += length;
  }
  ++m_received;
  m_rtpStats.OnPacket(h.sequence, h.timestamp, nowUs, kVideoClockRate);
  m_estimator.OnPacket(h.timestamp, length, nowUs, inOrder);
}

bool VideoRtpReceiver::PopFrame(AssembledFrame* out) {
  if (!m_buffer.Pop(out)) return false;
  m_movedMs = m_lastPacketMs;
  if (out->keyFrame) {
    ++m_stats.keyFrames;
    m_keyFrames.OnKeyFrame();
    // Holes before a key frame need no repair any more.
    m_nack.ClearUpTo(out->firstSeq);
  } else {
    ++m_stats.deltaFrames;
  }
  return true;
}

void VideoRtpReceiver::OnRtcp(const RtcpPacket& p, int64_t nowUs) {
  if (p.senderSsrc == m_config.remoteSsrc && p.hasSenderInfo)
    m_rtpStats.OnSenderReport(p.senderInfo, nowUs);
}

void VideoRtpReceiver::RequestKeyFrame() {
  m_keyFrames.Request();
}

bool VideoRtpReceiver::MakeRtcp(int64_t nowUs, std::vector<uint8_t>* out) {
  const int64_t nowMs = nowUs / 1000;
  // A chain that cannot go on needs a key frame: holes given up, packets
  // dropped by the buffer's bounds, or whole frames waiting behind a gap
  // that NACK no longer covers.
  const bool dropped = m_buffer.TakeDropped();
  const bool gaveUp = m_nack.TakeGaveUp();
  if (dropped || gaveUp || (m_buffer.stalled() && (!m_config.nack || m_nack.missing() == 0)))
    m_keyFrames.Request();
  // A picture that stands still while later frames arrive: the repair is
  // not coming soon (the resends are lost too, as in a burst), and a key
  // frame may come sooner than NACK's last retry.
  if (!m_buffer.stalled()) {
    m_stalledSinceMs = -1;
  } else if (m_stalledSinceMs < 0) {
    m_stalledSinceMs = nowMs;
  } else if (nowMs - m_stalledSinceMs >= std::max(m_config.stallKeyFrameMs, 3 * m_rttMs)) {
    m_keyFrames.Request();
  }
  // Nothing can be shown before a key frame: asked for when the first one
  // does not follow the first packet soon.
  if (!m_buffer.started() && m_firstPacketMs >= 0 &&
      nowMs - m_firstPacketMs >= m_config.keyFrameIntervalMs)
    m_keyFrames.Request();
  RtcpPacket r;
  r.senderSsrc = m_config.localSsrc;
  bool feedback = false;
  if (m_config.nack) {
    std::vector<uint16_t> due = m_nack.Due(nowMs, m_rttMs, m_movedMs);
    if (!due.empty()) {
      RtcpNack n;
      n.mediaSsrc = m_config.remoteSsrc;
      n.sequences = std::move(due);
      r.nacks.push_back(std::move(n));
      ++m_stats.nackPackets;
      feedback = true;
    }
  }
  if (m_keyFrames.Due(nowMs)) {
    r.plis.push_back(m_config.remoteSsrc);
    ++m_stats.plisSent;
    feedback = true;
  }
  const bool report =
      m_lastReportUs < 0 || nowUs - m_lastReportUs >= m_config.reportIntervalMs * 1000;
  const uint64_t estimate = m_estimator.estimate();
  // A falling estimate goes out at once.
  const bool rembNow =
      m_config.remb && m_rtpStats.started() && (report || estimate < m_lastRemb * 97 / 100);
  if (!feedback && !report && !rembNow) return false;
  if (report) m_lastReportUs = nowUs;
  ReportBlock b;
  if (m_rtpStats.MakeReportBlock(m_config.remoteSsrc, m_received, nowUs, &b)) {
    r.reports.push_back(b);
    m_stats.fractionLost = b.fractionLost;
    m_stats.cumulativeLost = b.cumulativeLost;
  }
  if (rembNow) {
    r.hasRemb = true;
    r.remb.bitrateBps = estimate;
    r.remb.ssrcs.push_back(m_config.remoteSsrc);
    m_lastRemb = estimate;
  }
  r.cname = m_config.cname.empty() ? "vxm" : m_config.cname;
  *out = WriteRtcp(r);
  return true;
}

VideoRtpReceiver::Stats VideoRtpReceiver::GetStats() const {
  Stats s = m_stats;
  s.nackRequests = m_nack.uniqueRequests();
  s.jitter = static_cast<uint32_t>(m_rtpStats.jitter());
  s.bitrateBps = m_estimator.incoming();
  s.rembBps = m_lastRemb;
  return s;
}

} // namespace vxmedia
