#pragma once

#include "WhiteBoard/Item.h"

namespace WhiteBoard {

class Arrow;

// Where a user's arrow is; colour 0: the arrow was removed.
class ArrowItem : public Item {
public:
  ArrowItem(uint32_t id, uint32_t owner);
  void writePayload(ItemWriter& writer, const PainterDrawState& state) const override;

  int32_t centerX() const { return m_x; }
  int32_t centerY() const { return m_y; }
  uint32_t colour() const { return m_colour; }
  // Takes id, centre and colour from the arrow.
  void loadInfo(const Arrow& arrow);
  // Gives the arrow this item's id, centre and colour.
  void saveInfo(Arrow& arrow) const;

  struct Record {
    uint32_t id;
    int32_t x, y;
    uint32_t colour;
  };
  // The payload of an arrow record; raises for one shorter than 24 bytes.
  static Record read(const void* record, unsigned size);

private:
  int32_t m_x = -1000, m_y = -1000;
  uint32_t m_colour = 0;
};

} // namespace WhiteBoard
