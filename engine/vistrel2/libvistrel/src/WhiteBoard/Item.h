#pragma once

// Whiteboard items: everything drawn (a path, a clear, an arrow) or asked
// for (an undo) is an item with an id, a version and an owner. Items sit in
// two intrusive lists at once: the painter's global history and their
// owner's user history.

#include "Exception/RefObj.h"
#include "Utils/EDLL.h"

#include <cstdint>

namespace WhiteBoard {

class Painter;
class ItemWriter;

// A point in one user's drawing sequence: everything up to this item at
// this version. All zero: nothing known yet (draw everything).
struct PainterDrawState {
  uint32_t id = 0;
  uint32_t version = 0;
  PainterDrawState() = default;
  PainterDrawState(uint32_t i, uint32_t v) : id(i), version(v) {}
  bool operator==(const PainterDrawState& o) const { return id == o.id && version == o.version; }
  bool operator!=(const PainterDrawState& o) const { return !(*this == o); }
};

// The 12-byte header of an item record (little-endian).
struct RecordHeader {
  static constexpr unsigned kSize = 12;
  uint16_t type = 0;
  uint16_t delta = 0; // changes carried by this record
  uint32_t id = 0;
  uint32_t version = 0; // after this record

  // Raises "Too small data for WB Item %u" for fewer than 12 bytes.
  static RecordHeader read(const void* record, unsigned size);
};

uint16_t readLE16(const uint8_t* p);
uint32_t readLE32(const uint8_t* p);

class Item : public RefObj {
public:
  enum Type : uint32_t { UNDO = 1, PATH = 2, CLEAR = 3, ARROW = 4 };
  static constexpr unsigned kFar = 1000000000;

  Item(uint32_t type, uint32_t id, uint32_t owner);
  ~Item() override;

  // Extends the item while the mouse moves; whether it changed.
  virtual bool onMouseMove(int32_t fromX, int32_t fromY, int32_t toX, int32_t toY,
                           Painter* painter);
  // Draws what is newer than `state`.
  virtual void drawOn(Painter& painter, const PainterDrawState& state);
  virtual void writePayload(ItemWriter& writer, const PainterDrawState& state) const;
  // `size` counts the whole record, header included.
  virtual void loadPayload(const void* record, unsigned size);
  virtual unsigned calcDistanceTo(int32_t x, int32_t y) const;

  uint32_t type() const { return m_type; }
  uint32_t id() const { return m_id; }
  uint32_t version() const { return m_version; }
  uint32_t owner() const { return m_owner; }
  bool isVisible() const { return m_visible; }
  void setVisible(bool v) { m_visible = v; }

protected:
  uint32_t m_type;
  uint32_t m_id;
  uint32_t m_version = 0;
  uint32_t m_owner;
  bool m_visible = true;

private:
  friend struct GlobalLinks;
  friend struct UserLinks;
  Item* m_gprev = nullptr;
  Item* m_gnext = nullptr;
  Item* m_uprev = nullptr;
  Item* m_unext = nullptr;
};

struct GlobalLinks {
  static Item*& prev(Item* e) { return e->m_gprev; }
  static Item*& next(Item* e) { return e->m_gnext; }
};
struct UserLinks {
  static Item*& prev(Item* e) { return e->m_uprev; }
  static Item*& next(Item* e) { return e->m_unext; }
};

typedef Utils::EDLL<Item, GlobalLinks> GlobalItemList;
typedef Utils::EDLL<Item, UserLinks> UserItemList;

} // namespace WhiteBoard
