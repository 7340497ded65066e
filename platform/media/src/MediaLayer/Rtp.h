#pragma once

// RTP (RFC 3550) headers of the layer's audio streams, and the RTCP packets
// they exchange: sender and receiver reports, source descriptions (CNAME)
// and BYE. Readers check every length against the bytes at hand.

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

// One compound packet, read or to be written.
struct RtcpPacket {
  uint32_t senderSsrc = 0;
  bool hasSenderInfo = false; // SR (with the info) or RR
  RtcpSenderInfo senderInfo;
  std::vector<ReportBlock> reports;
  std::string cname; // SDES CNAME, empty = none
  bool bye = false;
  std::vector<uint32_t> byeSsrcs;
};

// Reads a compound packet (SR/RR, SDES, BYE; other types are skipped).
// False when a length or a count runs past the data or the first packet is
// not a report.
bool ParseRtcp(const uint8_t* data, size_t size, RtcpPacket* packet);
// Writes SR or RR, then SDES when a CNAME is given, then BYE when asked.
// At most 31 report blocks are written.
std::vector<uint8_t> WriteRtcp(const RtcpPacket& packet);

} // namespace vxmedia
