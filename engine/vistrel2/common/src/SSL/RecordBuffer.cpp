/*
 * Recycles fixed-size memory blocks through a thread-local list. Constructing a RecordBuffer pops
 * a block or allocates one, and deleting it pushes the block onto the list of the thread that
 * deletes it, which may differ from the one that took it. No lock is needed, since a thread
 * touches its own list alone.
 */
#include "SSL/RecordBuffer.h"

#include "Exception/Exception.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace SSLInternal {

namespace {

// 0: the calling thread has no pool yet, 1: it has one, 2: it is gone (the
// thread is exiting); buffers freed then give their blocks back to malloc.
thread_local int t_poolState = 0;

struct BlockPool {
  BlockPool() { t_poolState = 1; }
  ~BlockPool() {
    t_poolState = 2;
    for (char* b : blocks)
      free(b);
  }
  std::vector<char*> blocks;
};

BlockPool* pool() {
  // The flag is tested before the thread_local object is touched: once that has been destroyed,
  // using it would be undefined behaviour.
  if (t_poolState == 2) return nullptr;
  static thread_local BlockPool p;
  return &p;
}

char* takeBlock() {
  if (BlockPool* p = pool()) {
    if (!p->blocks.empty()) {
      char* b = p->blocks.back();
      p->blocks.pop_back();
      return b;
    }
  }
  char* b = static_cast<char*>(malloc(RecordBuffer::BlockSize));
  if (!b) throw MemoryException(static_cast<int>(RecordBuffer::BlockSize));
  return b;
}

void giveBlock(char* b) {
  BlockPool* p = pool();
  if (p && p->blocks.size() < RecordBuffer::MaxPooledBlocks) {
    p->blocks.push_back(b);
    return;
  }
  free(b);
}

} // namespace

RecordBuffer::RecordBuffer() : m_block(takeBlock()), m_size(0) {}

RecordBuffer::~RecordBuffer() {
  if (m_block) giveBlock(m_block);
}

Utils::IBuffer* RecordBuffer::copyOf(const void* data, unsigned size) {
  // BlockSize is 18688, so 18688 bytes still fit a block and 18689 go to a Utils::Buffer.
  if (size > BlockSize) return new Utils::Buffer(size, data);
  RecordBuffer* b = new RecordBuffer();
  if (size) memcpy(b->m_block, data, size);
  b->m_size = size;
  return b;
}

void RecordBuffer::destroyBuffer() {
  delete this;
}

void RecordBuffer::resizeMutableBuffer(unsigned n) {
  if (n > BlockSize)
    Exception::raisef("RecordBuffer::resizeMutableBuffer(%u) - more than %u bytes", n, BlockSize);
  m_size = n;
}

unsigned RecordBuffer::pooledBlocks() {
  BlockPool* p = pool();
  return p ? static_cast<unsigned>(p->blocks.size()) : 0;
}

} // namespace SSLInternal
