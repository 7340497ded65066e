/*
 * Carries an undo request as two 32-bit values after the record header, the target id first and
 * its version second.
 */
#include "WhiteBoard/UndoItem.h"

#include "Exception/Exception.h"
#include "WhiteBoard/ItemWriter.h"

namespace WhiteBoard {

UndoItem::UndoItem(uint32_t id, uint32_t owner, uint32_t target, uint32_t targetVersion)
    : Item(UNDO, id, owner), m_target(target), m_targetVersion(targetVersion) {}

void UndoItem::writePayload(ItemWriter& w, const PainterDrawState&) const {
  w.grow(8);
  w.put32(m_target);
  w.put32(m_targetVersion);
}

PainterDrawState UndoItem::readTarget(const void* record, unsigned size) {
  const RecordHeader h = RecordHeader::read(record, size);
  // Checked before the payload is touched, since both reads below need all 8 bytes; longer records
  // pass and their tail is ignored.
  if (size < RecordHeader::kSize + 8) Exception::raisef("Too small data for WB Item %u", h.id);
  const uint8_t* p = static_cast<const uint8_t*>(record) + RecordHeader::kSize;
  return PainterDrawState(readLE32(p), readLE32(p + 4));
}

} // namespace WhiteBoard
