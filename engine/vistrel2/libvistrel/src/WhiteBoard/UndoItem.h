#pragma once

#include "WhiteBoard/Item.h"

namespace WhiteBoard {

// A request to undo the owner's item `target` at version `targetVersion`.
class UndoItem : public Item {
public:
  UndoItem(uint32_t id, uint32_t owner, uint32_t target, uint32_t targetVersion);
  void writePayload(ItemWriter& writer, const PainterDrawState& state) const override;

  uint32_t target() const { return m_target; }
  uint32_t targetVersion() const { return m_targetVersion; }
  // The target of an undo record; raises for a record shorter than 20 bytes.
  static PainterDrawState readTarget(const void* record, unsigned size);

private:
  uint32_t m_target, m_targetVersion;
};

} // namespace WhiteBoard
