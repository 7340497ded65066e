/*
 * Hands out a memory block byte by byte until m_pos reaches m_size; a null block counts as empty
 * whatever size was given.
 */
#include "XML/InputStream.h"

namespace XML {

InputStream::~InputStream() = default;

BufferInputStream::BufferInputStream(const char* data, unsigned size, const char* name)
    : m_data(data), m_size(data ? size : 0), m_pos(0), m_name(name ? name : "XML Data") {}

BufferInputStream::~BufferInputStream() = default;

const char* BufferInputStream::getStreamName() const {
  return m_name.c_str();
}

int BufferInputStream::read(char* c) {
  if (m_pos >= m_size) return 0;
  *c = m_data[m_pos++];
  return 1;
}

} // namespace XML
