/*
 * Stores elements in one realloc'd block and gives checked or unchecked access to them. Appending
 * and reserving go through grow, the one place that changes the block and the capacity, while
 * assign serves both copying operations. EVector borrows a pointer and a count, so it must not
 * outlive the block it was made from, and a growth of the vector can leave it dangling.
 */
#pragma once

// A small contiguous array for trivially copyable elements, grown with
// realloc by `Step` elements whenever it is full, and a read-only view of it.

#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace Utils {

// Throws Exception "Requested vector element %u but size is %u".
[[noreturn]] void throwVectorIndex(unsigned index, unsigned size);
// Throws MemoryException for a failed growth.
[[noreturn]] void throwVectorAlloc(unsigned fromBytes, unsigned toBytes);

template <class T, unsigned Step = 16u, bool Pod = true> class Vector {
  // realloc and memcpy move raw bytes without running constructors or destructors, which is valid
  // only for such types.
  static_assert(Pod && std::is_trivially_copyable<T>::value,
                "Utils::Vector holds trivially copyable elements only");
  static_assert(Step > 0, "growth step must be positive");

public:
  Vector() : m_pData(nullptr), m_uCount(0), m_uCapacity(0) {}
  ~Vector() { std::free(m_pData); }
  Vector(const Vector& o) : Vector() { assign(o.m_pData, o.m_uCount); }
  Vector& operator=(const Vector& o) {
    if (this != &o) assign(o.m_pData, o.m_uCount);
    return *this;
  }

  unsigned size() const { return m_uCount; }
  unsigned capacity() const { return m_uCapacity; }
  bool empty() const { return m_uCount == 0; }
  T* data() { return m_pData; }
  const T* data() const { return m_pData; }
  T* begin() { return m_pData; }
  T* end() { return m_pData + m_uCount; }
  const T* begin() const { return m_pData; }
  const T* end() const { return m_pData + m_uCount; }

  // Unchecked.
  T& operator[](unsigned i) { return m_pData[i]; }
  const T& operator[](unsigned i) const { return m_pData[i]; }
  // Checked: throws Exception beyond the count.
  T& at(unsigned i) {
    if (i >= m_uCount) throwVectorIndex(i, m_uCount);
    return m_pData[i];
  }
  const T& at(unsigned i) const {
    if (i >= m_uCount) throwVectorIndex(i, m_uCount);
    return m_pData[i];
  }

  void push_back(const T& v) {
    // With Step 16 the capacity goes 0, 16, 32; a sum that wraps is caught in grow.
    if (m_uCount == m_uCapacity) grow(m_uCapacity + Step);
    m_pData[m_uCount++] = v;
  }
  void pop_back() {
    if (m_uCount) --m_uCount;
  }
  void clear() { m_uCount = 0; }
  void reserve(unsigned n) {
    if (n > m_uCapacity) grow(n);
  }

private:
  void assign(const T* p, unsigned n) {
    // With the count at zero first, a reserve that throws leaves an empty, still usable vector.
    m_uCount = 0;
    reserve(n);
    // An empty source may have a null pointer, which memcpy must not receive.
    if (n) std::memcpy(static_cast<void*>(m_pData), p, n * sizeof(T));
    m_uCount = n;
  }
  void grow(unsigned n) {
    // A wrapped capacity + Step comes out smaller than the capacity. The second test keeps the
    // byte count within 32 bits: for 8-byte elements n may be at most 536870911.
    if (n < m_uCapacity || n > 0xFFFFFFFFu / sizeof(T))
      throwVectorAlloc(m_uCapacity * sizeof(T), 0xFFFFFFFFu);
    void* p = std::realloc(static_cast<void*>(m_pData), n * sizeof(T));
    // On failure realloc leaves the old block alone, and m_pData still owns it.
    if (!p) throwVectorAlloc(m_uCapacity * sizeof(T), n * sizeof(T));
    m_pData = static_cast<T*>(p);
    m_uCapacity = n;
  }

  T* m_pData;
  unsigned m_uCount;
  unsigned m_uCapacity;
};

// Read-only view of a Vector's elements; indexing is checked.
template <class T> class EVector {
public:
  EVector() : m_pData(nullptr), m_uCount(0) {}
  EVector(const T* p, unsigned n) : m_pData(p), m_uCount(n) {}
  template <unsigned Step, bool Pod>
  EVector(const Vector<T, Step, Pod>& v) : m_pData(v.data()), m_uCount(v.size()) {}

  unsigned size() const { return m_uCount; }
  bool empty() const { return m_uCount == 0; }
  const T* begin() const { return m_pData; }
  const T* end() const { return m_pData + m_uCount; }
  const T& operator[](unsigned i) const {
    if (i >= m_uCount) throwVectorIndex(i, m_uCount);
    return m_pData[i];
  }

private:
  const T* m_pData;
  unsigned m_uCount;
};

} // namespace Utils
