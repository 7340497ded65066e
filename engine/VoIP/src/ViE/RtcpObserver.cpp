/*
 * Outgoing blocks are built in a caller's area by EntryWriter, which counts finished bytes in the
 * caller's variable and the open block in its own. Incoming compound packets are cut into Packet
 * views, and the blocks of interest become calls to the derived class's notifications. The last
 * client configuration and its revision are kept between calls, so a repeat goes out under the
 * same revision. Until setLocalSSRC() and setTransport() have been called, the send methods return
 * without sending.
 */
#include "ViE/RtcpObserver.h"

#include "Exception/Exception.h"
#include "Log/Log.h"
#include "VoIPException.h"

#include <cstring>
#include <sstream>

namespace kvx {
namespace ViE {

namespace RTCP {

void EntryWriter::noSpace(unsigned size) const {
  Exception::raisef("No space for RTCP entry (requested: %u bytes, have: %u, used: %u)", size,
                    m_capacity, m_used);
}

void EntryWriter::reserve(unsigned n) const {
  // The sum is made in 64 bits so that it cannot wrap and pass the test. put() calls this before
  // copying, so a refused write leaves the area untouched.
  if (static_cast<uint64_t>(m_used) + m_size + n > m_capacity) noSpace(m_size + n);
}

void EntryWriter::put(const void* bytes, unsigned n) {
  reserve(n);
  std::memcpy(m_data + m_used + m_size, bytes, n);
  m_size += n;
}

void EntryWriter::put16be(uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  put(b, 2);
}

void EntryWriter::put32be(uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  put(b, 4);
}

void EntryWriter::put32le(uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  put(b, 4);
}

// Closes the open block and moves the caller's count past it. A 13-byte block gets 3 bytes of
// padding, the last one holding the 3, and its length field becomes 16 / 4 - 1 = 3. Whatever
// length the caller put in bytes 2-3 is overwritten. With no open block nothing happens.
void EntryWriter::commit() {
  if (m_size == 0) return;
  uint8_t* block = m_data + m_used;
  if (m_size % 4 != 0) {
    const unsigned pad = 4 - m_size % 4;
    const unsigned size = m_size + pad;
    // Padding was not covered by the earlier reserve() calls, so it needs its own check; on
    // failure m_used has not moved.
    if (m_capacity < static_cast<uint64_t>(m_used) + size) noSpace(size);
    std::memset(block + m_size, 0, pad);
    m_size = size;
    block[0] |= 0x20;
    block[m_size - 1] = static_cast<uint8_t>(pad);
  }
  if (m_size >= 4) {
    const unsigned words = m_size / 4 - 1;
    block[2] = static_cast<uint8_t>(words >> 8);
    block[3] = static_cast<uint8_t>(words);
  }
  m_used += m_size;
  m_size = 0;
}

} // namespace RTCP

namespace {

const uint8_t kAppName[4] = {'Z', 'E', 'L', 'Q'};

// Widening before the shift matters: a first byte of 0x80 or more would otherwise be shifted into
// the sign bit of an int.
uint32_t readBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Flows announced at offset 14: how many layers the client sends.
unsigned sentFlows(int txQuality) {
  switch (txQuality) {
  case FlowQuality::Q720p:
    return 3;
  case FlowQuality::Q360p:
    return 2;
  case FlowQuality::Q180p:
    return 1;
  }
  return 0;
}

// The image-size codes of the sent flows, best first: first code in bits
// 0-3, then 28-31, then 24-27.
uint32_t sentImageSizes(int txQuality) {
  static const unsigned shifts[3] = {0, 28, 24};
  uint32_t word = 0;
  unsigned k = 0;
  for (int q = FlowQuality::Q720p; q <= FlowQuality::Q180p; ++q) {
    // Larger values mean lower quality, so this skips the layers above the one being sent. For
    // Q360p, the code of Q360p lands in bits 0-3 and that of Q180p in bits 28-31.
    if (q < txQuality) continue;
    word |= static_cast<uint32_t>(FlowQuality::typeToImageSize(static_cast<FlowQuality::Type>(q)))
            << shifts[k++];
  }
  return word;
}

void writeReceiverReport(RTCP::EntryWriter& w, uint32_t localSSRC) {
  w.put8(0x80);
  w.put8(RtcpObserver::Packet::RR);
  w.put16be(1);
  w.put32le(localSSRC);
  w.commit();
}

} // namespace

// The revision of `o` is not taken over, and assigning a configuration to itself counts nothing.
RtcpObserver::ClientConfig& RtcpObserver::ClientConfig::operator=(const ClientConfig& o) {
  if (this == &o) return *this;
  ++revision;
  mask = o.mask;
  tx_quality = o.tx_quality;
  slots = o.slots;
  locks = o.locks;
  return *this;
}

RtcpObserver::Packet::Packet(const unsigned char* data, size_t length) {
  if (length < 8) throw VoIPException("malformed header size");
  const unsigned version = data[0] >> 6;
  if (version != 2) throw VoIPException("unsupported version(" + std::to_string(version) + ")");
  m_count = data[0] & 0x1F;
  m_type = static_cast<Type>(data[1]);
  m_length = (unsigned(data[2]) << 8) | data[3];
  m_ssrc = readBE32(data + 4);
  // The length field counts words minus one, so 2 means 12 bytes. The check against `length` keeps
  // the payload inside the caller's bytes.
  const size_t size = (static_cast<size_t>(m_length) + 1) * 4;
  if (size > length) throw VoIPException("malformed block size");
  if ((m_type == APP || m_type == PSFB) && size >= 8) {
    m_payload = data + 8;
    m_payloadSize = size - 8;
  }
}

void RtcpObserver::Packet::setData(const uint8_t* bytes, size_t n) {
  m_payload = bytes;
  m_payloadSize = n;
  // Two header words plus the payload, minus one: 8 bytes give 3. commit() works out the final
  // value when the block is written.
  m_length = static_cast<unsigned>(n / 4 + 1);
}

bool RtcpObserver::Packet::isAppCustom() const {
  return m_type == APP && m_payloadSize >= 4 && std::memcmp(m_payload, kAppName, 4) == 0;
}

void RtcpObserver::Packet::write(RTCP::EntryWriter& w) const {
  const bool payload = (m_type == APP || m_type == PSFB) && m_payloadSize;
  // The whole block, padding included, or nothing of it.
  w.reserve(static_cast<unsigned>(8 + (payload ? (m_payloadSize + 3) / 4 * 4 : 0)));
  w.put8(static_cast<uint8_t>(0x80 | m_count));
  w.put8(m_type);
  w.put16be(static_cast<uint16_t>(m_length));
  w.put32be(m_ssrc);
  if (payload) w.put(m_payload, static_cast<unsigned>(m_payloadSize));
  w.commit();
  for (const Packet& b : m_blocks)
    b.write(w);
}

size_t RtcpObserver::Packet::serialize(uint8_t* buffer, size_t size) const {
  unsigned used = 0;
  // Clamped because a plain cast would turn a size of 0x100000000 into 0.
  const unsigned capacity = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<unsigned>(size);
  RTCP::EntryWriter w(buffer, capacity, used);
  write(w);
  return used;
}

// Entries with a zero high nibble are skipped; in the others, low nibble 3 gives bit 1, 9 gives
// bit 2 and the rest give bit 4. Entries 0x13, 0x19 and 0x05 make 3. A count of 0 returns 0, which
// is still reported, unlike -1.
int RtcpObserver::flowControlBits(const uint8_t* payload, size_t size) {
  // "ZELQ", then the entry count, then that many entries (at most what the
  // payload holds).
  if (size < 5) return -1;
  const size_t n = payload[4];
  const size_t end = 5 + n < size ? 5 + n : size;
  int bits = 0;
  for (size_t i = 5; i < end; ++i) {
    const uint8_t e = payload[i];
    if ((e >> 4) == 0) continue;
    const unsigned code = e & 0x0F;
    bits |= code == 3 ? 1 : code == 9 ? 2 : 4;
  }
  return bits;
}

// A parsed block is at least 4 bytes and no longer than what remains, so the loop advances and
// stops at the end. A malformed block ends the walk, but notifications for earlier blocks have
// already been made.
void RtcpObserver::onIncomingData(const unsigned char* data, size_t length) {
  size_t offset = 0;
  while (offset < length) {
    size_t blockSize;
    try {
      const Packet p(data + offset, length - offset);
      blockSize = (static_cast<size_t>(p.length()) + 1) * 4;
      if (p.isAppCustom()) {
        if (!m_peerToPeer && p.count() == 2) {
          const int bits = flowControlBits(p.payload(), p.payloadSize());
          if (bits >= 0) onFlowControlStatus(bits);
        }
      } else if (p.type() == Packet::PSFB && p.count() == 1 && p.length() == 2 &&
                 p.payloadSize() >= 4) {
        onKeyFrameRequested(readBE32(p.payload()));
      }
    } catch (const VoIPException& e) {
      VXLOG(Log::FLT, "RTCP packet parsing error: %s", e.what());
      return;
    }
    offset += blockSize;
  }
}

void RtcpObserver::sendClientConfig(const ClientConfig& cfg) {
  if (!m_transport || m_peerToPeer || m_localSSRC == 0) return;
  // Revision 0 means nothing has been stored yet, so the first configuration counts as changed
  // even if it equals the defaults.
  const bool changed = m_lastConfig.revision == 0 || cfg != m_lastConfig;
  if (changed) m_lastConfig = cfg;
  const ClientConfig& c = m_lastConfig;

  unsigned slots = 0;
  // The count runs to the highest set bit, not the number of bits: mask 0x9 gives 4 slots, and
  // slots 1 and 2 go out as zero entries so that an entry's place stays its slot number.
  for (unsigned i = 0; i < 25; ++i)
    if (c.mask & (1u << i)) slots = i + 1;

  if (changed && Log::Logger::isEnabled(Log::EVT)) {
    std::ostringstream os;
    os << "Client config is updated: tx_quality=" << c.tx_quality << ", mask=0x" << std::hex
       << c.mask << std::dec << ", num_of_slots=" << slots << ", locks=";
    for (const auto& l : c.locks)
      os << "[" << l.first << ":" << l.second << "] ";
    os << ", slots=";
    for (const auto& s : c.slots)
      os << "[" << s.first << ":" << s.second << "] ";
    Log::Logger::sPrint(Log::EVT, __FILE__, __LINE__, os.str());
  }

  uint8_t area[1400];
  unsigned used = 0;
  RTCP::EntryWriter w(area, sizeof(area), used);
  writeReceiverReport(w, m_localSSRC);

  const unsigned k = sentFlows(c.tx_quality);
  w.put8(0x81);
  w.put8(Packet::APP);
  // The fixed part is 32 bytes, 8 words minus one, and each slot adds two words. With 25 slots and
  // the 8-byte report, the packet takes 240 bytes.
  w.put16be(static_cast<uint16_t>(7 + 2 * slots));
  w.put32be(0);
  w.put(kAppName, 4);
  w.put8(0);
  w.put8(0);
  w.put8(static_cast<uint8_t>(k | (k << 4)));
  w.put8(static_cast<uint8_t>(slots));
  w.put32le(c.revision);
  w.put32le(0x0000FFFFu);
  w.put32le(sentImageSizes(c.tx_quality));
  w.put32le(0);
  struct Entry {
    uint32_t ssrc = 0, sid = 0, img = 0;
  };
  Entry entries[25];
  for (unsigned i = 0; i < slots; ++i) {
    Entry& e = entries[i];
    if (c.mask & (1u << i)) {
      // The low five bits of the base must be clear for the slots to stay distinct: base 0x100 and
      // slot 3 give 0x103.
      e.ssrc = i | m_ssrcBase;
      const auto q = c.slots.find(i);
      if (q != c.slots.end())
        e.img = static_cast<uint32_t>(
            FlowQuality::typeToImageSize(static_cast<FlowQuality::Type>(q->second)));
      const auto l = c.locks.find(i);
      if (l != c.locks.end()) e.sid = l->second;
    }
    w.put32le(e.ssrc);
    // The size code takes the top 4 bits, so the locked id has to fit in 28: code 2 and id 5 give
    // 0x20000005.
    w.put32le((e.img << 28) | e.sid);
  }
  w.commit();
  m_transport->SendRtcp(area, used);

  if (changed && Log::Logger::isEnabled(Log::EVT)) {
    for (unsigned i = 0; i < slots; ++i) {
      VXLOG(Log::EVT, " slot#%u: ssrc=0x%x, sid=%u, img=%u", i, entries[i].ssrc, entries[i].sid,
            entries[i].img);
    }
  }
}

void RtcpObserver::sendKeyFrameRequest(unsigned /*type*/, unsigned ssrc) {
  if (!m_transport || m_localSSRC == 0) return;
  // Exactly the 8-byte report plus the 12-byte request; another field would make the writer raise.
  uint8_t area[20];
  unsigned used = 0;
  RTCP::EntryWriter w(area, sizeof(area), used);
  writeReceiverReport(w, m_localSSRC);
  w.put8(0x81);
  w.put8(Packet::PSFB);
  w.put16be(2);
  w.put32le(m_localSSRC);
  // Big-endian, as onIncomingData() reads it on the way in.
  w.put32be(ssrc);
  w.commit();
  m_transport->SendRtcp(area, used);
}

} // namespace ViE
} // namespace kvx
