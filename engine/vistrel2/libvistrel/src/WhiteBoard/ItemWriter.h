#pragma once

// Writes item records: a 12-byte header (type, delta, id, version) and the
// item's payload, relative to what the receiver already has.

#include "WhiteBoard/Item.h"

#include <cstdint>

namespace WhiteBoard {

class ItemWriter {
public:
  ItemWriter() = default;
  virtual ~ItemWriter();
  ItemWriter(const ItemWriter&) = delete;
  ItemWriter& operator=(const ItemWriter&) = delete;

  // Must give at least `size` bytes of capacity.
  virtual void realloc(unsigned size) = 0;

  // Appends one record for `item` relative to `state`; false when the
  // receiver already has everything of it.
  bool writeItem(const Item& item, const PainterDrawState& state);

  const uint8_t* data() const { return m_data; }
  unsigned size() const { return m_size; }
  unsigned capacity() const { return m_capacity; }
  void reset() { m_size = 0; }

  // Room for `more` bytes after the used ones.
  void grow(unsigned more);
  void put16(uint16_t v);
  void put32(uint32_t v);
  void putBytes(const void* p, unsigned n);

protected:
  uint8_t* m_data = nullptr;
  unsigned m_size = 0;
  unsigned m_capacity = 0;
};

// The writer over a heap block.
class ItemBuffer : public ItemWriter {
public:
  explicit ItemBuffer(unsigned initialCapacity = 256);
  ~ItemBuffer() override;
  void realloc(unsigned size) override;
};

} // namespace WhiteBoard
