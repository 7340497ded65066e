/*
 * Builds, checks and releases the length-and-type framed packets. Construction writes the header
 * and leaves the creator holding one reference; the last destroyBuffer() deletes the object. Field
 * access goes through checkRange(), so a bad offset raises an exception instead of touching memory
 * outside the packet.
 */
#include "DP/BasePacket.h"

#include "Exception/Exception.h"
#include "Utils/BlockPool.h"

#include <cstring>

namespace DP {
namespace Packets {

namespace {

// Refuses sizes whose sum with the header could wrap: 0xFFFFFFFC + 8 would come out as 4.
unsigned totalSize(unsigned bodySize) {
  if (bodySize > 0xFFFFFFFFu - 64)
    Exception::raisef("BasePacket: body size %u is too large", bodySize);
  return bodySize + BasePacket::HEADER_SIZE;
}

} // namespace

BasePacket::BasePacket(unsigned type, unsigned bodySize, unsigned minBodySize)
    : Protocols::LPPacket(totalSize(bodySize)), m_refCount(1), m_minBodySize(minBodySize) {
  putLE32(bytes(), bodySize + HEADER_SIZE);
  putLE32(bytes() + 4, type);
}

BasePacket::BasePacket(unsigned type, unsigned bodySize) : BasePacket(type, bodySize, bodySize) {}

BasePacket::~BasePacket() = default;

void* BasePacket::operator new(std::size_t size) {
  return Utils::BlockPool::take(size, nullptr);
}

void BasePacket::operator delete(void* p, std::size_t size) {
  // The destructor is virtual, so size is that of the real derived class and gives the matching
  // block size.
  Utils::BlockPool::give(p, Utils::BlockPool::blockSizeFor(size));
}

void BasePacket::destroyBuffer() {
  // fetch_sub returns the count before the decrement, so 1 means this was the last holder. The
  // acquire-release order makes the other holders' writes visible before the delete.
  if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) <= 1) delete this;
}

void BasePacket::verifyPacket() {
  const unsigned size = bufferSize();
  // The header test comes first, since the unsigned subtraction would wrap on a shorter packet.
  if (size < HEADER_SIZE || size - HEADER_SIZE < m_minBodySize)
    Exception::raisef("BasePacket verification failed for packet %u. Packet body size is %u, but "
                      "must be %u or more.",
                      size >= HEADER_SIZE ? type() : 0u,
                      size >= HEADER_SIZE ? size - HEADER_SIZE : 0u, m_minBodySize);
}

void BasePacket::checkRange(unsigned offset, unsigned size) const {
  // Compares by subtraction, as offset + size could overflow. In a 12-byte packet, 4 bytes at
  // offset 8 fit, while at offset 10 only 2 remain and it raises.
  if (offset > bufferSize() || bufferSize() - offset < size)
    Exception::raisef("BasePacket: field at offset %u (%u bytes) is outside packet 0x%08X of %u "
                      "bytes",
                      offset, size, type(), bufferSize());
}

uint32_t BasePacket::readU32(unsigned offset) const {
  checkRange(offset, 4);
  return getLE32(bytes() + offset);
}

uint16_t BasePacket::readU16(unsigned offset) const {
  checkRange(offset, 2);
  return getLE16(bytes() + offset);
}

void BasePacket::writeU32(unsigned offset, uint32_t value) {
  checkRange(offset, 4);
  putLE32(bytes() + offset, value);
}

void BasePacket::writeU16(unsigned offset, uint16_t value) {
  checkRange(offset, 2);
  putLE16(bytes() + offset, value);
}

void BasePacket::setPacketLength(unsigned n) {
  // The buffer's used length and the header's length field change together, so that they stay
  // equal.
  resizeMutableBuffer(n);
  putLE32(bytes(), n);
}

void BasePacket::zeroBody() {
  if (bufferSize() > HEADER_SIZE) std::memset(bytes() + HEADER_SIZE, 0, bufferSize() - HEADER_SIZE);
}

} // namespace Packets
} // namespace DP
