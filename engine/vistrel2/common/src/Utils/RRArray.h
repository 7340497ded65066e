#pragma once

// A growable first-in first-out ring of trivially copyable elements (the
// asynchronous log writer queues its handlers in one). Growth keeps the order
// of the elements, also when the ring has wrapped.

#include "Exception/Exception.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace Utils {

template <class T> class RRArray {
  static_assert(std::is_trivially_copyable<T>::value, "RRArray moves elements with memmove");

public:
  explicit RRArray(unsigned initialCapacity = 0, unsigned growStep = 64)
      : m_step(growStep ? growStep : 1) {
    if (initialCapacity) {
      m_begin = static_cast<T*>(std::malloc(sizeof(T) * initialCapacity));
      if (!m_begin) throw MemoryException(static_cast<int>(sizeof(T) * initialCapacity));
      m_capacity = initialCapacity;
      m_end = m_begin + m_capacity;
      m_read = m_write = m_begin;
    }
  }
  ~RRArray() { std::free(m_begin); }
  RRArray(const RRArray&) = delete;
  RRArray& operator=(const RRArray&) = delete;

  // Returns the slot for a new element at the back, growing when full.
  T* grow() {
    T* slot;
    if (m_count < m_capacity) {
      slot = m_write;
    } else if (m_capacity) {
      const size_t readIdx = static_cast<size_t>(m_read - m_begin);
      const size_t oldCap = m_capacity;
      const size_t newCap = oldCap + m_step;
      T* buf = static_cast<T*>(std::realloc(m_begin, sizeof(T) * newCap));
      if (!buf)
        throw MemoryException(static_cast<int>(sizeof(T) * oldCap),
                              static_cast<int>(sizeof(T) * newCap));
      m_begin = buf;
      m_end = buf + newCap;
      m_capacity = static_cast<unsigned>(newCap);
      if (readIdx == 0) {
        // Full and not wrapped: the elements fill the old area in order.
        m_read = buf;
        slot = buf + oldCap;
      } else {
        // Wrapped (the read index is at the write index): move the older part
        // up by the growth step so the free room opens at the write index.
        std::memmove(buf + readIdx + m_step, buf + readIdx, sizeof(T) * (oldCap - readIdx));
        m_read = buf + readIdx + m_step;
        slot = buf + readIdx;
      }
    } else {
      m_begin = static_cast<T*>(std::malloc(sizeof(T) * m_step));
      if (!m_begin) throw MemoryException(static_cast<int>(sizeof(T) * m_step));
      m_capacity = m_step;
      m_end = m_begin + m_capacity;
      m_read = slot = m_begin;
    }
    ++m_count;
    m_write = slot + 1;
    if (m_write == m_end) m_write = m_begin;
    return slot;
  }

  void push(const T& v) { *grow() = v; }

  // The oldest element; the ring must not be empty.
  T& front() { return *m_read; }
  // Removes the oldest element; the ring must not be empty.
  void pop() {
    if (++m_read == m_end) m_read = m_begin;
    --m_count;
  }

  // The i-th element from the front (i < count()).
  T& at(unsigned i) {
    const size_t idx = (static_cast<size_t>(m_read - m_begin) + i) % m_capacity;
    return m_begin[idx];
  }

  bool empty() const { return m_count == 0; }
  unsigned count() const { return m_count; }
  unsigned capacity() const { return m_capacity; }
  unsigned step() const { return m_step; }

private:
  T* m_begin = nullptr;
  T* m_end = nullptr;
  T* m_read = nullptr;
  T* m_write = nullptr;
  unsigned m_capacity = 0;
  unsigned m_count = 0;
  unsigned m_step;
};

} // namespace Utils
