/*
 * Decodes record fields byte by byte, independent of the host's byte order and alignment, and
 * gives Item do-nothing defaults that subclasses override as needed.
 */
#include "WhiteBoard/Item.h"

#include "Exception/Exception.h"
#include "Log/Log.h"

namespace WhiteBoard {

uint16_t readLE16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}
// Each byte is widened before its shift: as an int, p[3] = 0x80 shifted by 24 would reach the sign
// bit.
uint32_t readLE32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

RecordHeader RecordHeader::read(const void* record, unsigned size) {
  if (size < kSize) Exception::raisef("Too small data for WB Item %u", size);
  const uint8_t* p = static_cast<const uint8_t*>(record);
  RecordHeader h;
  h.type = readLE16(p);
  h.delta = readLE16(p + 2);
  h.id = readLE32(p + 4);
  h.version = readLE32(p + 8);
  return h;
}

Item::Item(uint32_t type, uint32_t id, uint32_t owner) : m_type(type), m_id(id), m_owner(owner) {
  VXLOG(Log::MA2, "Item[%p]::Item(%u, %u, %u)", static_cast<void*>(this), type, id, owner);
}

Item::~Item() {
  VXLOG(Log::MA2, "Item[%p]::~Item(%u, %u, %u, %u)", static_cast<void*>(this), m_type, m_id,
        m_version, m_owner);
}

bool Item::onMouseMove(int32_t, int32_t, int32_t, int32_t, Painter*) {
  return false;
}
void Item::drawOn(Painter&, const PainterDrawState&) {}
void Item::writePayload(ItemWriter&, const PainterDrawState&) const {}
void Item::loadPayload(const void*, unsigned) {}
// An item that cannot be hit reports kFar, which loses to nearer items in a distance search.
unsigned Item::calcDistanceTo(int32_t, int32_t) const {
  return kFar;
}

} // namespace WhiteBoard
