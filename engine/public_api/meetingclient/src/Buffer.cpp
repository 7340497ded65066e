#include "Buffer.h"

#include "Exception/Exception.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace tvrq {

namespace {
constexpr uint64_t kGrowStep = 4096;
constexpr uint64_t kMaxCapacity = std::numeric_limits<uint32_t>::max();

[[noreturn]] void allocationFailed() {
  Exception::raise("Memory allocation error");
}
} // namespace

Buffer::Buffer() : m_pData(nullptr), m_nSize(0), m_nCapacity(0), m_nReadPos(0), m_bOwner(true) {}

Buffer::~Buffer() {
  clear();
}

void Buffer::setDataSize(unsigned n) {
  // Data beyond the storage would be read by fetch.
  m_nSize = n < m_nCapacity ? n : m_nCapacity;
}

void Buffer::reset() {
  m_nSize = 0;
  m_nReadPos = 0;
}

void Buffer::clear() {
  if (m_pData && m_bOwner) std::free(m_pData);
  m_pData = nullptr;
  m_nSize = m_nCapacity = m_nReadPos = 0;
  m_bOwner = true;
}

void Buffer::ownStorage(uint64_t capacity) {
  auto* p = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(capacity)));
  if (!p) allocationFailed();
  if (m_nSize) std::memcpy(p, m_pData, m_nSize);
  m_pData = p;
  m_nCapacity = static_cast<uint32_t>(capacity);
  m_bOwner = true;
}

void Buffer::tryRealloc(unsigned n) {
  if (m_pData && m_nCapacity - m_nSize >= n) return;
  if (!m_pData) {
    if (n == 0) return;
    auto* p = static_cast<unsigned char*>(std::malloc(n));
    if (!p) allocationFailed();
    m_pData = p;
    m_nCapacity = n;
    m_nSize = 0;
    m_bOwner = true;
    return;
  }
  const uint64_t need = uint64_t(m_nSize) + n;
  // The fixed steps the buffer grows by, taken in one resize.
  const uint64_t steps = (need - m_nCapacity + kGrowStep - 1) / kGrowStep;
  const uint64_t capacity = m_nCapacity + steps * kGrowStep;
  if (need > kMaxCapacity || capacity > kMaxCapacity) allocationFailed();
  if (!m_bOwner) {
    ownStorage(capacity);
    return;
  }
  auto* p = static_cast<unsigned char*>(std::realloc(m_pData, static_cast<size_t>(capacity)));
  if (!p) allocationFailed();
  m_pData = p;
  m_nCapacity = static_cast<uint32_t>(capacity);
}

void Buffer::append(const void* src, unsigned len) {
  if (len == 0) return;
  const auto* from = static_cast<const unsigned char*>(src);
  // Bytes of the buffer's own data stay valid across a resize.
  if (m_pData && from >= m_pData && from < m_pData + m_nCapacity) {
    const size_t offset = static_cast<size_t>(from - m_pData);
    tryRealloc(len);
    std::memmove(m_pData + m_nSize, m_pData + offset, len);
  } else {
    tryRealloc(len);
    std::memcpy(m_pData + m_nSize, from, len);
  }
  m_nSize += len;
}

void Buffer::assign(const void* src, unsigned len, bool copy) {
  if (len == 0) return;
  if (!copy) {
    clear();
    // Never written: every write first copies it into storage of our own.
    m_pData = static_cast<unsigned char*>(const_cast<void*>(src));
    m_nCapacity = m_nSize = len;
    m_bOwner = false;
    return;
  }
  const auto* from = static_cast<const unsigned char*>(src);
  if (m_pData && from >= m_pData && from < m_pData + m_nCapacity) {
    // Already in the storage, which is big enough: move it to the start.
    if (m_bOwner) {
      std::memmove(m_pData, from, len);
    } else {
      auto* p = static_cast<unsigned char*>(std::malloc(m_nCapacity));
      if (!p) allocationFailed();
      std::memcpy(p, from, len);
      m_pData = p;
      m_bOwner = true;
    }
    m_nSize = len;
    return;
  }
  if (!m_bOwner) {
    // The lent bytes are replaced, not kept: let go of them without a copy.
    m_pData = nullptr;
    m_nCapacity = 0;
    m_bOwner = true;
  }
  m_nSize = 0;
  tryRealloc(len);
  std::memcpy(m_pData, from, len);
  m_nSize = len;
}

void Buffer::setData(const void* src, unsigned offset, unsigned len) {
  const uint64_t end = uint64_t(offset) + len;
  if (end > kMaxCapacity) allocationFailed();
  tryRealloc(static_cast<unsigned>(end));
  if (len == 0) return;
  if (!m_bOwner) ownStorage(m_nCapacity);
  std::memcpy(m_pData + offset, src, len);
  if (m_nReadPos < end) m_nReadPos = static_cast<uint32_t>(end);
}

void Buffer::fetch(void* dst, unsigned len) {
  // The read position is tested first: setData can leave it beyond the data.
  if (!m_pData || m_nReadPos > m_nSize || len > m_nSize - m_nReadPos)
    Exception::raise("Failed to fetch data from buffer");
  if (len) std::memcpy(dst, m_pData + m_nReadPos, len);
  m_nReadPos += len;
}

void Buffer::fill(unsigned char value, unsigned pos, unsigned len) {
  if (!m_pData || pos > m_nCapacity || len > m_nCapacity - pos)
    Exception::raise("Failed to fill buffer");
  if (len == 0) return;
  if (!m_bOwner) ownStorage(m_nCapacity);
  std::memset(m_pData + pos, value, len);
}

} // namespace tvrq
