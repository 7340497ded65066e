#pragma once

// Polymorphic byte buffers handed to I/O streams. Whoever receives a heap
// buffer owns it and frees it with destroyBuffer().

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Utils {

class EString;

class IBuffer {
public:
  // Flag bits; a stream's send queue ORs the flags of the buffers it wrote.
  enum Flags : unsigned { CloseAfterSend = 1, NoDelay = 2 };

  explicit IBuffer(unsigned flags = 0) : m_flags(flags) {
    s_iBuffersCount.fetch_add(1, std::memory_order_relaxed);
  }
  virtual ~IBuffer() { s_iBuffersCount.fetch_sub(1, std::memory_order_relaxed); }
  IBuffer(const IBuffer&) = delete;
  IBuffer& operator=(const IBuffer&) = delete;

  virtual const void* bufferData() const { return nullptr; }
  virtual unsigned bufferSize() const { return 0; }
  virtual void destroyBuffer() = 0;

  const char* bufferChars() const { return static_cast<const char*>(bufferData()); }
  const uint8_t* bufferBytes() const { return static_cast<const uint8_t*>(bufferData()); }
  unsigned bufferFlags() const { return m_flags; }
  void setBufferFlags(unsigned flags) { m_flags = flags; }

  // Live IBuffer objects in the process.
  static std::atomic<int32_t> s_iBuffersCount;

protected:
  unsigned m_flags;
};

class IMutableBuffer : public IBuffer {
public:
  explicit IMutableBuffer(unsigned flags = 0) : IBuffer(flags) {}
  virtual void* mutableBufferData() = 0;
  virtual unsigned mutableBufferSize() = 0;
  virtual void resizeMutableBuffer(unsigned n) = 0;
};

// Growable heap buffer. Grows by at least the growth step (64 or more) at a
// time; append() by at least half the capacity. Its memory comes from the
// block pool, so buffers made and dropped at packet rate reuse the same
// blocks; a block has room to grow into before the bytes have to move.
class Buffer : public IMutableBuffer {
public:
  static constexpr unsigned DefaultGrowStep = 64;

  // used length = capacity = size; data copied when non-null. Throws
  // MemoryException when the allocation fails.
  explicit Buffer(unsigned size = 0, const void* data = nullptr, unsigned flags = 0);
  ~Buffer() override;

  const void* bufferData() const override { return m_pData; }
  unsigned bufferSize() const override { return m_uLen; }
  void destroyBuffer() override { delete this; }
  // Final and inline: writers that hold a Buffer (frames built at packet
  // rate) reach its bytes without a call.
  void* mutableBufferData() final { return m_pData; }
  unsigned mutableBufferSize() final { return m_uLen; }
  // Grows when needed, then sets the used length (new bytes undefined).
  void resizeMutableBuffer(unsigned n) final {
    if (m_uCapacity < n) doPreAlloc(n);
    m_uLen = n;
  }

  char* data() { return m_pData; }
  const char* data() const { return m_pData; }
  unsigned size() const { return m_uLen; }
  unsigned capacity() const { return m_uCapacity; }
  unsigned growStep() const { return m_uGrowStep; }
  // Never below DefaultGrowStep.
  void setGrowStep(unsigned step) { m_uGrowStep = step < DefaultGrowStep ? DefaultGrowStep : step; }

  // Copies n bytes to the end; returns where they were copied. Grows the
  // capacity by half of it, the growth step at least (near the 32-bit limit
  // by what is needed).
  void* append(const void* p, unsigned n);
  void* append(const EString& s);
  void* append(const std::string& s) { return append(s.data(), static_cast<unsigned>(s.size())); }
  // Removes n bytes from the front.
  void lshift(unsigned n);
  // Makes capacity at least n (used length unchanged).
  void reserve(unsigned n) {
    if (m_uCapacity < n) doPreAlloc(n);
  }
  // Grows the capacity to max(size, capacity + growth step) (to size when
  // the step would pass the 32-bit limit); returns the new data pointer and
  // stores the number of bytes added in *added. On failure throws
  // MemoryException and keeps the old data.
  void* doPreAlloc(unsigned size, unsigned* added = nullptr);
  void clear() { m_uLen = 0; }
  void freeData();
  // Exchanges contents (not the flags).
  void swap(Buffer& other);

  // Sum of the capacities of all live Buffer objects.
  static std::atomic<uint64_t> s_totalSize;

private:
  // realloc to newCapacity (above the current one) and count the growth.
  void growTo(unsigned newCapacity, unsigned* added);

  unsigned m_uLen;
  unsigned m_uCapacity;
  unsigned m_uGrowStep;
  char* m_pData;
  // Size of the block behind m_pData (BlockPool), at least m_uCapacity.
  std::size_t m_uBlock;
};

// Bytes held in a std::string; flags always 0.
class StrBuffer : public IBuffer {
public:
  StrBuffer() : IBuffer(0) {}
  explicit StrBuffer(const char* z) : IBuffer(0), m_str(z ? z : "") {}
  explicit StrBuffer(const std::string& s) : IBuffer(0), m_str(s) {}
  explicit StrBuffer(std::string&& s) : IBuffer(0), m_str(std::move(s)) {}

  const void* bufferData() const override { return m_str.data(); }
  unsigned bufferSize() const override { return static_cast<unsigned>(m_str.size()); }
  void destroyBuffer() override { delete this; }

  StrBuffer& catf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  std::string& str() { return m_str; }
  const std::string& str() const { return m_str; }

private:
  std::string m_str;
};

// Deleter for smart pointers to buffers: destroyBuffer() on non-null.
extern const std::function<void(IBuffer*)> IBufferDeleter;

} // namespace Utils
