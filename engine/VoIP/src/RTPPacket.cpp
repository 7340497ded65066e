/*
 * Converts between RTP header bytes in network order and plain fields, one direction in the
 * parsing constructor and the other in serialize(). Both check sizes before touching the bytes
 * concerned and raise VoIPException on a mismatch. Payload bytes are neither copied when reading
 * nor written by serialize().
 */
#include "RTPPacket.h"

#include "VoIPException.h"

namespace kvx {

namespace {

uint32_t rd32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void wr32(char* p, uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}

} // namespace

RTPPacket::RTPPacket(const unsigned char* data, unsigned size) {
  if (size < 12) throw VoIPException("wrong RTP header size");
  if ((data[0] >> 6) != 2) throw VoIPException("wrong RTP header version");
  m_payloadType = data[1] & 0x7F;
  m_sequence = (unsigned(data[2]) << 8) | data[3];
  m_timestamp = rd32(data + 4);
  m_SSRC = rd32(data + 8);
  const unsigned cc = data[0] & 0x0F;
  if (cc != 0) {
    if (size < 16) throw VoIPException("wrong RTP packet size");
    m_CSRCs.reserve(cc);
    for (unsigned i = 0; i < cc; ++i) {
      if (12 + 4 * (i + 1) > size) throw VoIPException("wrong RTP packet size");
      m_CSRCs.push_back(rd32(data + 12 + 4 * i));
    }
  }
  // With two sources the payload starts at 12 + 4 * 2 = 20, so a 24-byte packet has 4 payload
  // bytes; a 20-byte one leaves the pointer null and the size 0.
  const unsigned h = 12 + 4 * cc;
  if (h < size) {
    m_payloadData = data + h;
    m_payloadSize = size - h;
  }
}

unsigned RTPPacket::serialize(char* buffer, unsigned size) const {
  if (size < 12) throw VoIPException("wrong buffer size to seraialize RTP header");
  // The count has four bits: a longer list would write a header that says
  // fewer sources than follow it.
  if (m_CSRCs.size() > 15) throw VoIPException("too many CSRCs for an RTP header");
  // 0x80 puts version 2 in the top two bits; three sources give 0x83.
  buffer[0] = static_cast<char>(0x80 | (m_CSRCs.size() & 0x0F));
  buffer[1] = static_cast<char>(m_payloadType & 0xFF);
  buffer[2] = static_cast<char>(m_sequence >> 8);
  buffer[3] = static_cast<char>(m_sequence);
  wr32(buffer + 4, m_timestamp);
  wr32(buffer + 8, m_SSRC);
  if (m_CSRCs.empty()) return 12;
  const size_t total = 12 + 4 * m_CSRCs.size();
  // The fixed twelve bytes are already written here, so the buffer has changed even when this
  // raises.
  if (size < total) throw VoIPException("wrong buffer size to seraialize RTP header");
  for (size_t i = 0; i < m_CSRCs.size(); ++i)
    wr32(buffer + 12 + 4 * i, m_CSRCs[i]);
  return static_cast<unsigned>(total);
}

} // namespace kvx
