/*
 * Carries an arrow's id, centre and colour between a live Arrow and a record, whose payload is 12
 * bytes: x, y, then colour.
 */
#include "WhiteBoard/ArrowItem.h"

#include "Exception/Exception.h"
#include "WhiteBoard/Arrow.h"
#include "WhiteBoard/ItemWriter.h"

namespace WhiteBoard {

ArrowItem::ArrowItem(uint32_t id, uint32_t owner) : Item(ARROW, id, owner) {}

void ArrowItem::writePayload(ItemWriter& w, const PainterDrawState&) const {
  w.grow(12);
  w.put32(uint32_t(m_x));
  w.put32(uint32_t(m_y));
  w.put32(m_colour);
}

void ArrowItem::loadInfo(const Arrow& a) {
  m_id = a.itemId();
  m_x = a.centerX();
  m_y = a.centerY();
  m_colour = a.color();
}

void ArrowItem::saveInfo(Arrow& a) const {
  a.setItemId(m_id);
  // Only positions the arrow and prepares its bitmap; drawing is left to drawAt.
  a.setPlace(m_x, m_y, m_colour);
}

ArrowItem::Record ArrowItem::read(const void* record, unsigned size) {
  const RecordHeader h = RecordHeader::read(record, size);
  // Checked before the payload is touched, since the three reads below need all 12 bytes.
  if (size < RecordHeader::kSize + 12) Exception::raisef("Too small data for WB Arrow %u", h.id);
  const uint8_t* p = static_cast<const uint8_t*>(record) + RecordHeader::kSize;
  return Record{h.id, int32_t(readLE32(p)), int32_t(readLE32(p + 4)), readLE32(p + 8)};
}

} // namespace WhiteBoard
