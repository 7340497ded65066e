#pragma once

// RTP (RFC 3550) headers of the layer's streams, and the RTCP packets they
// exchange: sender and receiver reports, source descriptions (CNAME), BYE,
// APP (kept as read, for the engine's own dialect), and the video feedback
// messages: generic NACK, picture loss (RFC 4585), full intra request
// (RFC 5104) and the receiver's estimated maximum bitrate (REMB). Readers
// check every length against the bytes at hand.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vxmedia {

struct RtpHeader {
  bool marker = false;
  uint8_t payloadType = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  std::vector<uint32_t> csrcs;
  size_t headerLength = 0;  // offset of the payload
  size_t payloadLength = 0; // without padding
};

// Reads a version-2 RTP header; false for anything else.
bool ParseRtp(const uint8_t* data, size_t size, RtpHeader* header);
// Appends a 12-byte header (no CSRC, no extension) and the payload.
void WriteRtp(const RtpHeader& header, const uint8_t* payload, size_t size,
              std::vector<uint8_t>* out);
// Whether a datagram on a muxed port is RTCP (packet types 192..223).
bool IsRtcp(const uint8_t* data, size_t size);

struct ReportBlock {
  uint32_t ssrc = 0;
  uint8_t fractionLost = 0;
  int32_t cumulativeLost = 0; // 24-bit signed
  uint32_t extendedHighestSeq = 0;
  uint32_t jitter = 0;
  uint32_t lastSr = 0;
  uint32_t delaySinceLastSr = 0;
};

struct RtcpSenderInfo {
  uint64_t ntp = 0;
  uint32_t rtpTimestamp = 0;
  uint32_t packetCount = 0;
  uint32_t octetCount = 0;
};

// Generic NACK (RTPFB 1): the sequence numbers the sender of the feedback
// misses of `mediaSsrc`.
struct RtcpNack {
  uint32_t mediaSsrc = 0;
  std::vector<uint16_t> sequences;
};

// Full intra request (PSFB 4): one entry per source asked for a key frame.
struct RtcpFir {
  uint32_t ssrc = 0;
  uint8_t sequence = 0; // command sequence number: a repeat has the same
};

// Receiver estimated maximum bitrate (PSFB 15, "REMB").
struct RtcpRemb {
  uint64_t bitrateBps = 0; // 6-bit exponent, 18-bit mantissa on the wire
  std::vector<uint32_t> ssrcs;
};

struct RtcpApp {
  uint8_t subtype = 0;
  uint32_t ssrc = 0;
  char name[4] = {0, 0, 0, 0};
  std::vector<uint8_t> data; // whole words
};

// One compound packet, read or to be written.
struct RtcpPacket {
  uint32_t senderSsrc = 0;
  bool hasSenderInfo = false; // SR (with the info) or RR
  RtcpSenderInfo senderInfo;
  std::vector<ReportBlock> reports;
  std::string cname; // SDES CNAME, empty = none
  bool bye = false;
  std::vector<uint32_t> byeSsrcs;
  // Feedback, each with the feedback's own sender (the report's when
  // written).
  std::vector<RtcpNack> nacks;
  std::vector<uint32_t> plis; // media sources that lost a picture
  std::vector<RtcpFir> firs;
  bool hasRemb = false;
  RtcpRemb remb;
  std::vector<RtcpApp> apps;
};

// Reads a compound packet (SR/RR, SDES, BYE, APP, NACK, PLI, FIR, REMB;
// other types and feedback formats are skipped). False when a length or a
// count runs past the data or the first packet is not a report.
bool ParseRtcp(const uint8_t* data, size_t size, RtcpPacket* packet);
// Writes SR or RR, then SDES when a CNAME is given, the feedback (NACK,
// PLI, FIR, REMB), APP, then BYE when asked. At most 31 report blocks,
// 31 BYE sources and 255 REMB sources are written; a NACK's numbers are
// packed into as few entries as they need.
std::vector<uint8_t> WriteRtcp(const RtcpPacket& packet);

// The sequence numbers one NACK entry (packet id, bitmask of the 16
// following) stands for, appended to `out`.
void AppendNackEntry(uint16_t pid, uint16_t blp, std::vector<uint16_t>* out);

} // namespace vxmedia
