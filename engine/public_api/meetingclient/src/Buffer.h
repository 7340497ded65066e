#pragma once

// The byte buffer of the screen-sharing control packets: packets are written
// into it before they go to the screen-sharing engine, and received messages
// are read from it with a read position. Grows in place in steps of 4096
// bytes; used by one thread at a time, never shared.

#include <cstdint>

namespace tvrq {

class Buffer {
public:
  Buffer();
  virtual ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  const char* data() const { return reinterpret_cast<const char*>(m_pData); }
  unsigned size() const { return m_nSize; }
  bool empty() const { return m_nSize == 0; }
  unsigned capacity() const { return m_nCapacity; }
  unsigned readPosition() const { return m_nReadPos; }
  // Bytes that fetch can still copy (0 when the read position lies beyond
  // the data).
  unsigned remaining() const { return m_nReadPos < m_nSize ? m_nSize - m_nReadPos : 0; }
  // False while the storage is the caller's (assign without copy).
  bool ownsStorage() const { return m_bOwner; }

  // Sets the data size without allocating; never beyond the capacity.
  void setDataSize(unsigned n);
  // Data size and read position to 0; the storage stays for reuse.
  void reset();
  // Frees owned storage; the buffer is then as new.
  void clear();
  // Makes room for n more bytes after the data. Raises "Memory allocation
  // error" when the storage cannot be had or would pass 32 bits.
  void tryRealloc(unsigned n);
  void setSize(unsigned n) { tryRealloc(n); }
  void append(const void* src, unsigned len);
  // copy: the bytes replace the data (the read position stays); otherwise
  // the buffer lends src, which it never writes, resizes or frees.
  void assign(const void* src, unsigned len, bool copy);
  // Writes len bytes at offset of the storage; the data size stays and the
  // read position rises to the end of the written range.
  void setData(const void* src, unsigned offset, unsigned len);
  // Copies len bytes from the read position and advances it. Raises "Failed
  // to fetch data from buffer" (copying nothing) when they are not there.
  void fetch(void* dst, unsigned len);
  // Sets len bytes from pos up to the capacity. Raises "Failed to fill
  // buffer" past it.
  void fill(unsigned char value, unsigned pos, unsigned len);

private:
  // Before a write: lent storage becomes a copy of the buffer's own.
  void ownStorage(uint64_t capacity);

  unsigned char* m_pData;
  uint32_t m_nSize;
  uint32_t m_nCapacity;
  uint32_t m_nReadPos;
  bool m_bOwner;
};

} // namespace tvrq
