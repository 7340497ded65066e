#include "DP/KVXBlocks.h"

#include "Exception/Exception.h"
#include "Log/Log.h"

#include <cstring>

namespace DP {

using Packets::P2PStrmData;

namespace {
constexpr unsigned kHeader = P2PStrmData::PAYLOAD_OFFSET; // 24
}

KVXBlocksWriter::KVXBlocksWriter() : m_packet(nullptr), m_held(0) {
  createNewPacket();
}

KVXBlocksWriter::~KVXBlocksWriter() {
  if (m_packet) m_packet->release();
}

void KVXBlocksWriter::createNewPacket() {
  if (m_packet) {
    VXLOG(Log::PNC, "Packet already exsist, drop old packet");
    m_packet->release();
    m_packet = nullptr;
  }
  // Made at its reserved size and cut back to the header: an empty packet
  // grown to it would take a small block first and copy the header over.
  P2PStrmData* p = new P2PStrmData(RESERVED_BYTES, nullptr);
  p->resizeMutableBuffer(kHeader);
  p->writeU32(0, kHeader);
  m_packet = p;
  m_held = 0;
}

unsigned KVXBlocksWriter::blockCount() const {
  return m_packet ? m_packet->blockCount() : 0;
}

void KVXBlocksWriter::addBlock(unsigned id, unsigned size, const void* data) {
  if (!m_packet) createNewPacket();
  if (size > 0xFFFF)
    Exception::raisef("KVXBlocksWriter: block %u of %u bytes is too large", id, size);
  const unsigned count = m_packet->blockCount();
  if (count >= 0xFFFF) Exception::raisef("KVXBlocksWriter: too many blocks in one packet");
  const unsigned at = kHeader + m_held;
  m_held += size + RECORD_HEADER;
  if (m_held > RESERVED_BYTES)
    VXLOG(Log::WRN, "Grow BLOCKS packet to %u (block size is %u bytes)", m_held, size);
  // Grow (when needed) before a byte is written past the used length.
  m_packet->resizeMutableBuffer(kHeader + m_held);
  uint8_t* p = m_packet->bytes() + at;
  putLE16(p, static_cast<uint16_t>(id));
  putLE16(p + 2, static_cast<uint16_t>(size));
  if (size) std::memcpy(p + RECORD_HEADER, data, size);
  m_packet->setBlockCount(static_cast<uint16_t>(count + 1));
}

P2PStrmData* KVXBlocksWriter::closePacket(bool reopen) {
  P2PStrmData* p = m_packet;
  m_packet = nullptr;
  if (p) {
    p->resizeMutableBuffer(kHeader + m_held);
    p->writeU32(0, kHeader + m_held);
  }
  m_held = 0;
  if (reopen) createNewPacket();
  return p;
}

bool KVXBlocksReader::readRecord(const uint8_t* at) {
  // The caller made sure the 4 header bytes are inside the packet.
  m_id = getLE16(at);
  m_size = getLE16(at + 2);
  m_data = at + KVXBlocksWriter::RECORD_HEADER;
  m_remain -= static_cast<int>(KVXBlocksWriter::RECORD_HEADER + m_size);
  m_valid = m_remain >= 0;
  return m_valid;
}

bool KVXBlocksReader::openDataPacket(const P2PStrmData* packet) {
  m_valid = false;
  m_data = nullptr;
  m_id = m_size = 0;
  m_length = packet ? packet->bufferSize() : 0;
  if (m_length < kHeader) {
    m_remain = -4;
    return false;
  }
  m_remain = static_cast<int>(m_length - kHeader);
  if (m_remain == 0) {
    m_remain = -4;
    return false;
  }
  if (m_remain < 4) {
    VXLOG(Log::PNC, "Too small bytes remain (%i of %u) in data packet", m_remain - 4,
          m_length - kHeader);
    m_remain -= 4;
    return false;
  }
  if (!readRecord(packet->bytes() + kHeader)) {
    VXLOG(Log::PNC, "Too small bytes remain (%i of %u) in data packet", m_remain,
          m_length - kHeader);
    return false;
  }
  return true;
}

bool KVXBlocksReader::next() {
  if (!m_valid) return false;
  const uint8_t* at = m_data + m_size;
  if (m_remain == 0) {
    // The records ended exactly at the end of the packet.
    m_remain = -4;
    m_valid = false;
    return false;
  }
  if (m_remain < 4) {
    m_remain -= 4;
    m_valid = false;
    VXLOG(Log::PNC, "Too small bytes (%i) remain in data packet", m_remain);
    return false;
  }
  if (!readRecord(at)) {
    VXLOG(Log::PNC, "Too small bytes (%i) remain in data packet", m_remain);
    return false;
  }
  return true;
}

} // namespace DP
