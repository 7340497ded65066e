#pragma once

// The data-distribution packet: an 8-byte header (u32 total length including
// the header, u32 type; little-endian) followed by a body laid out by the
// type. One packet object may be queued on several connections at once, so it
// carries an atomic reference count: a sender adds one reference per queued
// copy and every holder releases exactly the one it holds.

#include "DP/ByteOrder.h"
#include "Exception/RefObj.h"
#include "Protocols/LPProtocol.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace DP {
namespace Packets {

class BasePacket : public Protocols::LPPacket {
public:
  static constexpr unsigned HEADER_SIZE = 8;
  // The framing refuses larger packets; the factories do the same.
  static constexpr unsigned MAX_PACKET_SIZE = 0x80000;
  // Longest name a name-carrying packet is built with.
  static constexpr unsigned MAX_NAME_LENGTH = MAX_PACKET_SIZE - 64;

  // Allocates header + body (body bytes undefined), writes length and type.
  BasePacket(unsigned type, unsigned bodySize, unsigned minBodySize);
  // A fixed-size packet: the minimal body size is the body size.
  BasePacket(unsigned type, unsigned bodySize);
  ~BasePacket() override;

  // Packet objects come from the block pool, as their bytes do: packets are
  // made and dropped at the rate they arrive.
  static void* operator new(std::size_t size);
  static void operator delete(void* p, std::size_t size);

  // Releases one reference (the stream's release after writing).
  void destroyBuffer() override;
  // Raises Exception when the body is shorter than the minimal body size.
  virtual void verifyPacket();

  void addRef() { m_refCount.fetch_add(1, std::memory_order_relaxed); }
  // Same as destroyBuffer(): the shared static packets ignore both.
  void release() { destroyBuffer(); }
  int32_t refCount() const { return m_refCount.load(std::memory_order_relaxed); }

  unsigned type() const { return getLE32(bytes() + 4); }
  // The total length written in the header.
  unsigned packetLength() const { return getLE32(bytes()); }
  unsigned bodySize() const { return bufferSize() - HEADER_SIZE; }
  unsigned minBodySize() const { return m_minBodySize; }

  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(data()); }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(data()); }

  // Bounds-checked field access by packet offset (header included); an
  // offset outside the packet raises Exception.
  uint32_t readU32(unsigned offset) const;
  uint16_t readU16(unsigned offset) const;
  void writeU32(unsigned offset, uint32_t value);
  void writeU16(unsigned offset, uint16_t value);

  bool isNoDelay() const { return (bufferFlags() & NoDelay) != 0; }
  void setNoDelay(bool on) { setFlag(NoDelay, on); }
  bool isCloseAfterSend() const { return (bufferFlags() & CloseAfterSend) != 0; }
  void setCloseAfterSend(bool on) { setFlag(CloseAfterSend, on); }

protected:
  // Bytes from offset to the end of the packet (0 when the packet is shorter).
  unsigned payloadSizeAfter(unsigned offset) const {
    return bufferSize() > offset ? bufferSize() - offset : 0;
  }
  // Sets the used length to n and rewrites the header's total length.
  void setPacketLength(unsigned n);
  // Zeroes the body (packets built for sending never carry stale heap bytes).
  void zeroBody();
  void checkRange(unsigned offset, unsigned size) const;

private:
  void setFlag(unsigned flag, bool on) {
    setBufferFlags(on ? (bufferFlags() | flag) : (bufferFlags() & ~flag));
  }

  std::atomic<int32_t> m_refCount;
  unsigned m_minBodySize;
};

// A packet of the shared kind (KeepAlive, Ready, Bye): one instance per
// process; releasing it does nothing, so it can be queued on any number of
// connections and no sender ever frees it.
class StaticPacket : public BasePacket {
public:
  explicit StaticPacket(unsigned type) : BasePacket(type, 0) {}
  void destroyBuffer() override {}
};

} // namespace Packets

// A handle that holds one reference of a packet: copies add a reference,
// dropping one releases it (what bound asynchronous calls carry).
template <class T> using PacketPtr = RefCounting::Ptr<T>;

} // namespace DP
