#pragma once

// The send buffers that carry TLS records to the lower stream. Their storage
// comes from a small per-thread pool of record-sized blocks: a bulk transfer
// queues and frees hundreds of kilobytes of records per write, and handing
// that memory back to the allocator each time made it return pages to the
// system and fault them in again (internal to src/SSL).

#include "Utils/Buffer.h"

namespace SSLInternal {

class RecordBuffer : public Utils::IMutableBuffer {
public:
  // The largest TLS record with its header, and some room.
  static constexpr unsigned BlockSize = 16384 + 2048 + 256;
  // Blocks kept per thread when their buffers are gone.
  static constexpr unsigned MaxPooledBlocks = 64;

  // A buffer holding a copy of the bytes: a RecordBuffer when they fit in a
  // block, a Utils::Buffer otherwise.
  static Utils::IBuffer* copyOf(const void* data, unsigned size);

  const void* bufferData() const override { return m_block; }
  unsigned bufferSize() const override { return m_size; }
  // Returns the block to this thread's pool and deletes the buffer.
  void destroyBuffer() override;
  void* mutableBufferData() override { return m_block; }
  unsigned mutableBufferSize() override { return m_size; }
  // Raises above BlockSize.
  void resizeMutableBuffer(unsigned n) override;

  // Blocks pooled by the calling thread.
  static unsigned pooledBlocks();

private:
  RecordBuffer();
  ~RecordBuffer() override;

  char* m_block;
  unsigned m_size;
};

} // namespace SSLInternal
