#include "Utils/Buffer.h"

#include "Exception/Exception.h"
#include "Log/Log.h"
#include "Utils/BlockPool.h"
#include "Utils/EString.h"
#include "Utils/strutils.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace Utils {

std::atomic<int32_t> IBuffer::s_iBuffersCount{0};
std::atomic<uint64_t> Buffer::s_totalSize{0};

namespace {

// A pool block, or null when the heap has none.
void* takeBlock(std::size_t size, std::size_t* block) {
  // Turned into null here so that callers can throw MemoryException with the sizes involved.
  try {
    return BlockPool::take(size, block);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

} // namespace

const std::function<void(IBuffer*)> IBufferDeleter = [](IBuffer* b) {
  if (b) b->destroyBuffer();
};

Buffer::Buffer(unsigned size, const void* data, unsigned flags)
    : IMutableBuffer(flags), m_uLen(size), m_uCapacity(size), m_uGrowStep(DefaultGrowStep),
      m_pData(nullptr), m_uBlock(0) {
  // An empty buffer holds no block; the first growth takes one.
  if (!size) return;
  m_pData = static_cast<char*>(takeBlock(size, &m_uBlock));
  // A throw here skips ~Buffer but still runs ~IBuffer, so the live count drops again, and the
  // total has not been touched yet.
  if (!m_pData) throw MemoryException(static_cast<int>(size));
  if (data) std::memcpy(m_pData, data, size);
  s_totalSize.fetch_add(size, std::memory_order_relaxed);
}

Buffer::~Buffer() {
  freeData();
}

void* Buffer::doPreAlloc(unsigned size, unsigned* added) {
  // Summed in 64 bits so it cannot wrap. With capacity 100 and step 64, a request for 120 gives
  // 164 and a request for 300 gives 300.
  uint64_t wanted = uint64_t(m_uCapacity) + m_uGrowStep;
  if (wanted < size) wanted = size;
  // Near the 32-bit limit the step gives way to the size asked for.
  if (wanted > 0xFFFFFFFFu) wanted = size;
  if (wanted <= m_uCapacity)
    throw MemoryException(static_cast<int>(m_uCapacity), static_cast<int>(0xFFFFFFFFu));
  growTo(static_cast<unsigned>(wanted), added);
  return m_pData;
}

void Buffer::growTo(unsigned newCapacity, unsigned* added) {
  // The block is often larger than the capacity: 1100 bytes sit in a 1280-byte block, so growing
  // to 1164 only changes the counts and the data stays put.
  if (newCapacity > m_uBlock) {
    if (m_uBlock > BlockPool::MAX_POOLED && newCapacity > BlockPool::MAX_POOLED) {
      // Both on the heap: realloc may grow in place.
      void* p = std::realloc(m_pData, newCapacity);
      // A failed realloc leaves the old block valid, and no member has changed yet, so the buffer
      // keeps its data.
      if (!p) throw MemoryException(static_cast<int>(m_uCapacity), static_cast<int>(newCapacity));
      m_pData = static_cast<char*>(p);
      m_uBlock = newCapacity;
    } else {
      std::size_t block = 0;
      void* p = takeBlock(newCapacity, &block);
      if (!p) throw MemoryException(static_cast<int>(m_uCapacity), static_cast<int>(newCapacity));
      if (m_pData) {
        // Copies the whole capacity, so bytes written beyond the used length survive too.
        if (m_uCapacity) std::memcpy(p, m_pData, m_uCapacity);
        BlockPool::give(m_pData, m_uBlock);
      }
      m_pData = static_cast<char*>(p);
      m_uBlock = block;
    }
  }
  unsigned growth = newCapacity - m_uCapacity;
  m_uCapacity = newCapacity;
  s_totalSize.fetch_add(growth, std::memory_order_relaxed);
  if (added) *added = growth;
}

void* Buffer::append(const void* p, unsigned n) {
  // Checked by subtraction first, so that m_uLen + n below cannot wrap.
  if (n > 0xFFFFFFFFu - m_uLen)
    throw MemoryException(static_cast<int>(m_uCapacity), static_cast<int>(0xFFFFFFFFu));
  if (m_uCapacity < m_uLen + n) {
    // The source may lie inside this buffer: keep its offset across realloc.
    const char* src = static_cast<const char*>(p);
    bool inside = m_pData && src >= m_pData && src < m_pData + m_uCapacity;
    size_t offset = inside ? size_t(src - m_pData) : 0;
    // Grow by half the capacity (the step at least), so that many appends
    // cost a few reallocations and copies rather than one per step; near
    // the 32-bit limit, just what is needed.
    const uint64_t needed = uint64_t(m_uLen) + n;
    // Capacity 1000 grows by 500; capacity 64 grows by the step of 64, since half would be only
    // 32.
    const uint64_t step = m_uCapacity / 2 > m_uGrowStep ? m_uCapacity / 2 : m_uGrowStep;
    uint64_t wanted = uint64_t(m_uCapacity) + step;
    if (wanted < needed) wanted = needed;
    if (wanted > 0xFFFFFFFFu) wanted = needed;
    growTo(static_cast<unsigned>(wanted), nullptr);
    if (inside) p = m_pData + offset;
  }
  char* dst = m_pData + m_uLen;
  if (n) std::memmove(dst, p, n);
  m_uLen += n;
  return dst;
}

void* Buffer::append(const EString& s) {
  return append(s.data(), s.length());
}

void Buffer::lshift(unsigned n) {
  if (!n) return;
  if (n > m_uLen) {
    VXLOG(Log::PNC, "Buffer::lshift - try shift buffer on %u bytes, but current used size is %u", n,
          m_uLen);
    m_uLen = 0;
    return;
  }
  m_uLen -= n;
  if (m_uLen) std::memmove(m_pData, m_pData + n, m_uLen);
}

void Buffer::freeData() {
  if (m_pData) {
    BlockPool::give(m_pData, m_uBlock);
    // Subtracts the capacity, not the block size, because capacity is what was added.
    s_totalSize.fetch_sub(m_uCapacity, std::memory_order_relaxed);
  }
  m_pData = nullptr;
  m_uLen = 0;
  m_uCapacity = 0;
  m_uBlock = 0;
}

// The total needs no change, as the sum of both capacities stays the same. The block size must
// travel with its pointer, since give() needs the matching pair.
void Buffer::swap(Buffer& other) {
  std::swap(m_uLen, other.m_uLen);
  std::swap(m_uCapacity, other.m_uCapacity);
  std::swap(m_uGrowStep, other.m_uGrowStep);
  std::swap(m_pData, other.m_pData);
  std::swap(m_uBlock, other.m_uBlock);
}

StrBuffer& StrBuffer::catf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  _strcatf(m_str, fmt, ap);
  va_end(ap);
  return *this;
}

} // namespace Utils
