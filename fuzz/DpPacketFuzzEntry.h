#pragma once

// The work of the DP packet fuzz target, shared with the test that replays
// its seed corpus. dpPacketFuzzOne() takes one mode byte, then bytes:
// - modes 0, 1, 2: a byte stream as a base, server or peer link receives it:
//   packets are framed, built by that link's factory, filled, verified and
//   read field by field, until the stream ends or a packet is refused (the
//   link would close). Every key/value packet that passes verification is
//   re-encoded pair by pair and must give the same bytes back.
// - mode 3: a raw key/value area walked without verification, reading every
//   pair with the getter of its type and with one of another type.
// Refusals are exceptions; it returns false when an invariant broke; crashes
// and out-of-bounds reads are left to the sanitizers.

#include "DP/BasePackets.h"
#include "DP/ControlPackets.h"
#include "DP/KVPacket.h"
#include "DP/P2PPackets.h"
#include "DP/PacketFactory.h"
#include "Exception/Exception.h"
#include "Utils/SOM.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vxfuzz {
namespace dpfuzz {

using namespace DP::Packets;

inline volatile uint32_t g_sink; // keeps the reads from being optimised away

inline void readPair(const KVPacket::Iterator& it, bool wrongGetterToo) {
  const unsigned type = it.type();
  g_sink = g_sink + it.name();
  switch (type) {
  case KVPacket::KVT_CSTRING:
    g_sink = g_sink + static_cast<uint32_t>(std::strlen(it.getCStr()));
    if (wrongGetterToo) g_sink = g_sink + it.getUInt32(); // refused: not a UINT32
    break;
  case KVPacket::KVT_UINT32:
    g_sink = g_sink + it.getUInt32();
    if (wrongGetterToo) g_sink = g_sink + static_cast<uint32_t>(std::strlen(it.getCStr()));
    break;
  case KVPacket::KVT_UINT16:
    g_sink = g_sink + it.getUInt16();
    break;
  case KVPacket::KVT_SNM_ENTRY: {
    const DP::SNMEntry e = it.getSNMEntry();
    g_sink = g_sink + e.ln + e.sn + e.delay + static_cast<uint32_t>(e.level);
    break;
  }
  case KVPacket::KVT_HWADDR: {
    const uint8_t* hw = it.getHWAddr();
    for (unsigned i = 0; i < KVPacket::HWADDR_SIZE; ++i)
      g_sink = g_sink + hw[i];
    break;
  }
  case KVPacket::KVT_BIN: {
    unsigned n = 0;
    const void* d = nullptr;
    it.getBinary(n, d);
    const uint8_t* b = static_cast<const uint8_t*>(d);
    for (unsigned i = 0; i < n; ++i)
      g_sink = g_sink + b[i];
    break;
  }
  default:
    g_sink = g_sink + it.getUInt16(); // refused: unknown type
  }
}

// Re-encodes a verified key/value packet pair by pair; false when the bytes
// differ.
inline bool reencodesTheSame(const KVPacket& p) {
  KVPacket copy(p.type(), p.bodySize(), p.fixedSize());
  std::memcpy(copy.bytes(), p.bytes(), p.kvOffset());
  copy.resetKVData();
  KVPacket::Iterator it = p.iterator();
  while (it.next()) {
    switch (it.type()) {
    case KVPacket::KVT_CSTRING:
      copy.addCString(it.name(), it.getCStr());
      break;
    case KVPacket::KVT_UINT32:
      copy.addUint32(it.name(), it.getUInt32());
      break;
    case KVPacket::KVT_UINT16:
      copy.addUint16(it.name(), it.getUInt16());
      break;
    case KVPacket::KVT_SNM_ENTRY:
      copy.addSNMEntry(it.name(), it.getSNMEntry());
      break;
    case KVPacket::KVT_HWADDR:
      copy.addHWAddr(it.name(), it.getHWAddr());
      break;
    case KVPacket::KVT_BIN: {
      unsigned n = 0;
      const void* d = nullptr;
      it.getBinary(n, d);
      copy.addBinary(it.name(), n, d);
      break;
    }
    default:
      return false; // verification let an unknown type through
    }
  }
  return copy.bufferSize() == p.bufferSize() &&
         std::memcmp(copy.bytes(), p.bytes(), p.bufferSize()) == 0;
}

// Reads what the link's handlers would read of an accepted packet; false
// when an invariant broke.
inline bool readPacket(BasePacket& p) {
  for (unsigned off = BasePacket::HEADER_SIZE; off + 4 <= p.bufferSize(); off += 4)
    g_sink = g_sink + p.readU32(off);
  if (auto* kv = dynamic_cast<KVPacket*>(&p)) {
    KVPacket::Iterator it = kv->iterator();
    while (it.next())
      readPair(it, false);
    g_sink = g_sink + static_cast<uint32_t>(std::strlen(kv->getCString(KVPacket::KEY_NAME, "")));
    g_sink = g_sink + kv->getUint32(KVPacket::KEY_CNF_ID, 0);
    if (!reencodesTheSame(*kv)) return false;
  } else if (auto* n = dynamic_cast<NamedPacket*>(&p)) {
    const unsigned off = p.type() == CnfJoin::TYPE ? 8 : p.type() == StrmStarted::TYPE ? 24 : 16;
    g_sink = g_sink + static_cast<uint32_t>(std::strlen(n->nameAt(off)));
  } else if (auto* d = dynamic_cast<P2PStrmData*>(&p)) {
    for (unsigned i = 0; i < d->payloadSize(); ++i)
      g_sink = g_sink + d->payload()[i];
  } else if (auto* r = dynamic_cast<P2PStrmRData*>(&p)) {
    for (unsigned i = 0; i < r->payloadSize(); ++i)
      g_sink = g_sink + r->payload()[i];
  } else if (auto* nd = dynamic_cast<P2PNodeData*>(&p)) {
    for (unsigned i = 0; i < nd->payloadSize(); ++i)
      g_sink = g_sink + nd->payload()[i];
  }
  return true;
}

// One link's receive path over the stream; stops at the first refusal.
inline bool receiveStream(BasePacket* (*factory)(unsigned, unsigned), const uint8_t* data,
                          size_t size) {
  while (size >= BasePacket::HEADER_SIZE) {
    const unsigned total = DP::getLE32(data);
    const unsigned type = DP::getLE32(data + 4);
    if (total < BasePacket::HEADER_SIZE || total > BasePacket::MAX_PACKET_SIZE || total > size)
      return true; // refused by the framing, or the stream ends inside the packet
    BasePacket* p = nullptr;
    try {
      p = factory(type, total);
    } catch (const Exception&) {
      return true;
    }
    if (!p) return true;
    DP::PacketPtr<BasePacket> held(p, RefCounting::Adopt);
    if (p->bufferSize() != total || p->type() != type) return true;
    if (total > BasePacket::HEADER_SIZE)
      std::memcpy(p->bytes() + BasePacket::HEADER_SIZE, data + BasePacket::HEADER_SIZE,
                  total - BasePacket::HEADER_SIZE);
    try {
      p->verifyPacket();
      if (!readPacket(*p)) return false;
    } catch (const Exception&) {
      return true;
    }
    data += total;
    size -= total;
  }
  return true;
}

inline void walkRawArea(const uint8_t* data, size_t size) {
  if (size > BasePacket::MAX_PACKET_SIZE) size = BasePacket::MAX_PACKET_SIZE;
  KVPacket::Iterator it(data, static_cast<unsigned>(size));
  unsigned pairs = 0;
  try {
    while (it.next()) {
      try {
        readPair(it, (pairs++ & 1) != 0);
      } catch (const Exception&) {
        // a refused getter leaves the walk where it was
      }
    }
  } catch (const Exception&) {
  }
}

} // namespace dpfuzz

inline bool dpPacketFuzzOne(const uint8_t* data, size_t size) {
  using namespace dpfuzz;
  static const bool shared = (Utils::SOM::instance()->initAll(), true);
  (void)shared;
  if (size < 1) return true;
  const uint8_t mode = data[0] % 4;
  ++data;
  --size;
  switch (mode) {
  case 0:
    return receiveStream(&createBasePacket, data, size);
  case 1:
    return receiveStream(&createControlPacket, data, size);
  case 2:
    return receiveStream(&createP2PPacket, data, size);
  default:
    walkRawArea(data, size);
    return true;
  }
}

} // namespace vxfuzz
