#pragma once

// The fixed header of an RTP packet with its contributing-source list: read
// from a received packet (the payload stays in the caller's buffer) or
// written in front of an outgoing payload. The padding and extension bits
// are not interpreted: an extension and any padding stay in the payload.

#include <cstdint>
#include <vector>

namespace kvx {

class RTPPacket {
public:
  RTPPacket() = default;
  // Parses; raises VoIPException on a malformed header. The header points
  // into `data`, which must outlive the use of payloadData().
  RTPPacket(const unsigned char* data, unsigned size);

  unsigned payloadType() const { return m_payloadType; }
  unsigned sequence() const { return m_sequence; }
  unsigned timestamp() const { return m_timestamp; }
  unsigned SSRC() const { return m_SSRC; }
  const std::vector<unsigned>& CSRCs() const { return m_CSRCs; }
  const unsigned char* payloadData() const { return m_payloadData; }
  unsigned payloadSize() const { return m_payloadSize; }

  void setPayloadType(unsigned v) { m_payloadType = v; }
  void setSequence(unsigned v) { m_sequence = v; }
  void setTimestamp(unsigned v) { m_timestamp = v; }
  void setSSRC(unsigned v) { m_SSRC = v; }
  void setCSRCs(const std::vector<unsigned>& v) { m_CSRCs = v; }

  // Writes the header (at most 15 CSRCs fit its count); returns 12 + 4 per
  // CSRC. Raises VoIPException when the buffer is too small.
  unsigned serialize(char* buffer, unsigned size) const;

private:
  unsigned m_payloadType = 0;
  unsigned m_sequence = 0;
  unsigned m_timestamp = 0;
  unsigned m_SSRC = 0;
  std::vector<unsigned> m_CSRCs;
  const unsigned char* m_payloadData = nullptr;
  unsigned m_payloadSize = 0;
};

} // namespace kvx
