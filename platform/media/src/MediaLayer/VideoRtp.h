#pragma once

// The two ends of one VP8 source over RTP, without threads or clocks of
// their own (the streams drive them under their locks, tests with a clock
// of their own).
//
// VideoRtpSender: frames into packets (RFC 7741, at most 1200 bytes), paced;
// every packet kept 5 s and sent again as it was when a NACK asks for it
// (once per round of requests, and not again while a resend of it still
// waits to leave; a bounded number of times; within a share of the pacing
// rate); PLI and FIR turn into a key-frame request, honoured at most once
// an interval whoever asks;
// REMB and the loss in receiver reports set the send target; sender reports.
//
// VideoRtpReceiver: packets into whole frames in decoding order (packet
// buffer and assembler), NACK for holes, rate-limited PLI when the chain
// breaks or no key frame came yet, receiver reports and the receive
// estimate sent as REMB.

#include "MediaLayer/ReceiveStatistics.h"
#include "MediaLayer/Rtp.h"
#include "MediaLayer/VideoPacketBuffer.h"
#include "MediaLayer/VideoRtpFeedback.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vxmedia {

// The receiver's estimate of what the path carries: the incoming rate,
// raised while frames arrive on time and cut when a queue stands on the
// way. A frame's queueing delay is its one-way delay (arrival less its
// time stamp) above the least one-way delay of the last ten seconds; a
// queue stands when every frame for 200 ms came 40 ms or more late, which
// neither jitter nor a sender's burst (a key frame paced out) nor a
// receiving thread held up for a while does.
class ReceiveRateEstimator {
public:
  explicit ReceiveRateEstimator(uint64_t startBps = 300000) : m_estimate(startBps) {}
  // `inOrder` false for a packet older than one already seen (a resend or
  // a reordered one): it counts toward what arrives, but its time stamp
  // says nothing of the path's queue.
  void OnPacket(uint32_t timestamp, size_t bytes, int64_t nowUs, bool inOrder = true);
  uint64_t estimate() const { return m_estimate; }
  uint64_t incoming() const { return m_incoming; } // bit/s over the last second
  double queueMs() const { return m_queueMs; }     // of the last frame

private:
  void update(int64_t nowUs);
  uint64_t m_estimate;
  uint64_t m_incoming = 0;
  uint64_t m_windowBytes = 0;
  int64_t m_windowStartUs = -1;
  bool m_haveFrame = false;
  uint32_t m_frameTs = 0;
  int64_t m_frameTicks = 0; // the time stamp unwrapped (90 kHz)
  // The least one-way delay in each of the last ten seconds (ring).
  double m_minDelay[10] = {};
  int64_t m_minSecond[10] = {};
  bool m_minSet[10] = {};
  double m_queueMs = 0;
  int64_t m_lateSinceUs = -1; // frames 40 ms late or more since then
  int64_t m_holdUntilUs = -1; // after a cut: the queue drains first
  int64_t m_lastUpdateUs = -1;
  bool m_overuse = false;
};

// The send target from the receiver's estimate and the reported loss,
// within the stream's limits.
class SendRateController {
public:
  SendRateController(uint32_t minBps, uint32_t startBps, uint32_t maxBps);
  void SetLimits(uint32_t minBps, uint32_t maxBps);
  void OnRemb(uint64_t bps);
  // Loss fraction of a receiver report (0..255).
  void OnLoss(uint8_t fractionLost);
  uint32_t target() const;

private:
  uint32_t m_min, m_max;
  double m_lossBased;
  uint64_t m_remb = 0;
  bool m_haveRemb = false;
};

class VideoRtpSender {
public:
  struct Config {
    uint32_t ssrc = 0;
    int payloadType = 120;
    size_t maxPacketSize = kVideoMaxPacketSize;
    int64_t historyMs = 5000;
    int64_t reportIntervalMs = 1000;
    std::string cname;
    uint16_t firstSequence = 0;
    uint16_t firstPictureId = 0;
    uint32_t minBps = 30000, startBps = 300000, maxBps = 2000000;
    // Key frames at most this often, whoever asks and however often: each
    // costs several times a delta frame's rate and every viewer's picture
    // quality, so one participant asking without end (or under many
    // forged identities) would spoil everyone's. A receiver of ours asks
    // no more often than this itself.
    int64_t keyFrameIntervalMs = 300;
    // Times one packet is sent again at most, whoever asks.
    int maxResendsPerPacket = 10;
    // The share of the pacing rate that resends may take: new media keeps
    // leaving whatever the receivers ask for.
    double resendShare = 0.5;
  };
  struct Stats {
    uint64_t packets = 0, bytes = 0; // header and payload, resends included
    uint64_t retransmittedPackets = 0, retransmittedBytes = 0;
    uint64_t frames = 0, keyFrames = 0;
    uint64_t nacksReceived = 0, nackRequests = 0, uniqueNackRequests = 0;
    uint64_t plisReceived = 0, firsReceived = 0;
    uint8_t fractionLost = 0;
    int32_t cumulativeLost = 0;
    uint32_t jitter = 0;
    int64_t rttMs = -1;
    uint64_t rembBps = 0;
  };

  explicit VideoRtpSender(const Config& config);

  // One encoded frame into the pacer's queue.
  void SendFrame(const uint8_t* data, size_t size, uint32_t timestamp, bool keyFrame,
                 bool nonReference, int64_t nowUs);
  // The next packet that may leave now (kept for resends as it leaves).
  bool NextPacket(int64_t nowUs, Pacer::Packet* out);
  void Recycle(Pacer::Packet&& packet) { m_pacer.Recycle(std::move(packet.bytes)); }
  // When NextPacket has something; -1 when nothing waits.
  int64_t NextSendUs(int64_t nowUs) const { return m_pacer.NextSendUs(nowUs); }
  // Feedback and reports about this source.
  void OnRtcp(const RtcpPacket& packet, int64_t nowUs);
  // True once after a PLI or a new FIR, for the frame of RTP time stamp
  // `timestamp` about to be encoded, once the key-frame interval since the
  // last key frame has passed (the request waits until then).
  bool TakeKeyFrameRequest(uint32_t timestamp);
  // A sender report when one is due (or `force`); false when none.
  bool MakeRtcp(int64_t nowUs, bool force, std::vector<uint8_t>* out);
  uint32_t ssrc() const { return m_config.ssrc; }
  uint32_t targetBps() const { return m_rate.target(); }
  void SetRateLimits(uint32_t minBps, uint32_t maxBps) { m_rate.SetLimits(minBps, maxBps); }
  // Pacing runs at a multiple of the target.
  void SetPacingRate(uint64_t bps) { m_pacer.SetRate(bps); }
  Stats GetStats() const { return m_stats; }
  uint16_t nextSequence() const { return m_seq; }
  uint16_t nextPictureId() const { return m_pictureId; }

private:
  uint64_t ntpAt(int64_t nowUs) const;

  Config m_config;
  Pacer m_pacer;
  SendHistory m_history;
  SendRateController m_rate;
  uint16_t m_seq;
  uint16_t m_pictureId = 0;
  std::vector<uint8_t> m_payload, m_packet;
  bool m_keyRequested = false;
  bool m_haveKeyTimestamp = false;
  uint32_t m_lastKeyTimestamp = 0; // of the last key frame, asked for or not
  bool m_haveKey = false;
  uint16_t m_keySeq = 0;                // the first packet of the last key frame
  std::map<uint32_t, uint8_t> m_firSeq; // last FIR number per requester
  std::set<uint16_t> m_queuedResends;   // resends in the pacer, not sent yet
  int64_t m_lastReportUs = -1;
  bool m_haveFrame = false;
  uint32_t m_lastTimestamp = 0;
  int64_t m_lastFrameUs = 0;
  int64_t m_rttMs = 100;
  uint64_t m_ntpOffsetUs = 0;
  Stats m_stats;
};

class VideoRtpReceiver {
public:
  struct Config {
    uint32_t localSsrc = 0;
    uint32_t remoteSsrc = 0;
    bool nack = true;
    bool remb = true;
    int64_t nackHistoryMs = 5000;
    int64_t keyFrameIntervalMs = 300;
    // A chain stalled this long (later frames there, the missing packets
    // not) asks for a key frame while NACK goes on; three round trips when
    // those are longer.
    int64_t stallKeyFrameMs = 300;
    int64_t reportIntervalMs = 1000;
    // The longest time between two calls of MakeRtcp.
    int64_t checkIntervalMs = 0;
    std::string cname;
    VideoPacketBuffer::Config buffer;
  };
  struct Stats {
    uint64_t packets = 0, bytes = 0; // header, payload and padding
    uint64_t retransmittedPackets = 0, retransmittedBytes = 0;
    uint64_t duplicates = 0, stale = 0, malformed = 0;
    uint64_t keyFrames = 0, deltaFrames = 0;
    uint64_t nackPackets = 0, nackRequests = 0; // NACK packets sent, numbers asked at least once
    uint64_t plisSent = 0;
    uint8_t fractionLost = 0;
    int32_t cumulativeLost = 0;
    uint32_t jitter = 0;
    uint64_t bitrateBps = 0, rembBps = 0;
  };

  explicit VideoRtpReceiver(const Config& config);

  // An RTP packet of the remote source (`packet` whole, for its size).
  void OnRtp(const RtpHeader& header, const uint8_t* packet, size_t length, int64_t nowUs);
  // The next whole frame to decode.
  bool PopFrame(AssembledFrame* out);
  void OnRtcp(const RtcpPacket& packet, int64_t nowUs);
  // The decoder could not go on: a key frame is needed.
  void RequestKeyFrame();
  // The RTCP due now: feedback as soon as there is some, the report and
  // REMB each interval. False when nothing is due.
  bool MakeRtcp(int64_t nowUs, std::vector<uint8_t>* out);
  void SetRtt(int64_t rttMs) { m_rttMs = rttMs > 0 ? rttMs : 1; }
  Stats GetStats() const;
  bool keyFramePending() const { return m_keyFrames.pending(); }

private:
  Config m_config;
  SeqUnwrapper m_unwrap;
  VideoPacketBuffer m_buffer;
  NackTracker m_nack;
  KeyFrameRequester m_keyFrames;
  RtpReceiveStatistics m_rtpStats;
  ReceiveRateEstimator m_estimator;
  int64_t m_rttMs = 100;
  int64_t m_lastReportUs = -1;
  int64_t m_firstPacketMs = -1;
  int64_t m_lastPacketMs = -1;
  int64_t m_movedMs = -1; // the last frame handed out, when its packet came
  int64_t m_stalledSinceMs = -1;
  uint64_t m_lastRemb = 0;
  uint64_t m_received = 0;
  int64_t m_highestSeq = 0;
  Stats m_stats;
};

} // namespace vxmedia
