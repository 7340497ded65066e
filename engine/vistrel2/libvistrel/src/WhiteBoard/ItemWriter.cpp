/*
 * Appends item records to a growing byte block. writeItem compares an item with the receiver's
 * state, writes the header and lets the item add its payload; grow asks the subclass's realloc for
 * room. The put methods check no capacity, so grow must come first.
 */
#include "WhiteBoard/ItemWriter.h"

#include "Exception/Exception.h"
#include "Log/Log.h"

#include <cstdlib>
#include <cstring>

namespace WhiteBoard {

ItemWriter::~ItemWriter() = default;

void ItemWriter::grow(unsigned more) {
  // Phrased as a subtraction because m_size + more could wrap around.
  if (more > 0xFFFFFFFFu - m_size) throw MemoryException(int(m_size), -1);
  if (m_size + more > m_capacity) realloc(m_size + more);
}

void ItemWriter::put16(uint16_t v) {
  m_data[m_size++] = uint8_t(v);
  m_data[m_size++] = uint8_t(v >> 8);
}

void ItemWriter::put32(uint32_t v) {
  for (int i = 0; i < 4; ++i)
    m_data[m_size++] = uint8_t(v >> (8 * i));
}

void ItemWriter::putBytes(const void* p, unsigned n) {
  if (n) std::memcpy(m_data + m_size, p, n);
  m_size += n;
}

bool ItemWriter::writeItem(const Item& item, const PainterDrawState& state) {
  uint32_t delta;
  if (item.id() < state.id) return false;
  if (item.id() == state.id) {
    if (item.version() == state.version) return false;
    if (item.version() < state.version) {
      VXLOG(Log::PNC, "Try write item %u.%u, last state is %u.%u", item.id(), item.version(),
            state.id, state.version);
      return false;
    }
    // An item at version 15 with the receiver at 12 gives delta 3; a newer item counts from 0.
    delta = item.version() - state.version;
  } else
    delta = item.version();
  grow(RecordHeader::kSize);
  put16(uint16_t(item.type()));
  put16(uint16_t(delta));
  put32(item.id());
  put32(item.version());
  item.writePayload(*this, state);
  return true;
}

ItemBuffer::ItemBuffer(unsigned initialCapacity) {
  if (initialCapacity) realloc(initialCapacity);
}

ItemBuffer::~ItemBuffer() {
  std::free(m_data);
}

void ItemBuffer::realloc(unsigned size) {
  // Asking realloc for 0 bytes may return null, which would pass for a failure.
  void* p = std::realloc(m_data, size ? size : 1);
  if (!p) throw MemoryException(int(m_capacity), int(size));
  m_data = static_cast<uint8_t*>(p);
  m_capacity = size;
  if (m_size > size) m_size = size;
}

} // namespace WhiteBoard
