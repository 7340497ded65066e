// Send buffers of TLS records: copies, the per-thread block pool, and the
// fallback for data larger than a block.

#include "SSL/RecordBuffer.h"
#include "Exception/Exception.h"
#include "Utils/Buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using SSLInternal::RecordBuffer;

TEST(RecordBuffer, CopiesAndReusesBlocks) {
  const std::string bytes(1000, 'r');
  Utils::IBuffer* a = RecordBuffer::copyOf(bytes.data(), static_cast<unsigned>(bytes.size()));
  EXPECT_EQ(std::string(a->bufferChars(), a->bufferSize()), bytes);
  EXPECT_EQ(a->bufferFlags(), 0u);
  const void* block = a->bufferData();
  // Taken while a is still in use, so the checks below compare with this count; blocks left in the
  // pool by earlier tests of the thread do not matter.
  const unsigned pooled = RecordBuffer::pooledBlocks();
  a->destroyBuffer();
  EXPECT_EQ(RecordBuffer::pooledBlocks(), pooled + 1);
  // The next buffer of this thread takes the same block back.
  Utils::IBuffer* b = RecordBuffer::copyOf("xy", 2);
  EXPECT_EQ(b->bufferData(), block);
  EXPECT_EQ(std::string(b->bufferChars(), b->bufferSize()), "xy");
  EXPECT_EQ(RecordBuffer::pooledBlocks(), pooled);
  b->destroyBuffer();
}

TEST(RecordBuffer, PoolIsBoundedAndLargeDataFallsBack) {
  std::vector<Utils::IBuffer*> many;
  // All buffers are alive together, so none can reuse another's block, and destroying them offers
  // the pool ten blocks more than it may keep.
  for (unsigned i = 0; i < RecordBuffer::MaxPooledBlocks + 10; ++i)
    many.push_back(RecordBuffer::copyOf("z", 1));
  for (Utils::IBuffer* b : many)
    b->destroyBuffer();
  EXPECT_EQ(RecordBuffer::pooledBlocks(), RecordBuffer::MaxPooledBlocks);

  // One byte over the block is the smallest size that falls back; the cast gives null unless the
  // result is a Utils::Buffer.
  const std::string big(RecordBuffer::BlockSize + 1, 'b');
  Utils::IBuffer* b = RecordBuffer::copyOf(big.data(), static_cast<unsigned>(big.size()));
  EXPECT_NE(dynamic_cast<Utils::Buffer*>(b), nullptr);
  EXPECT_EQ(std::string(b->bufferChars(), b->bufferSize()), big);
  b->destroyBuffer();
}

TEST(RecordBuffer, ResizeStopsAtTheBlock) {
  auto* b = static_cast<Utils::IMutableBuffer*>(RecordBuffer::copyOf("abc", 3));
  // Three bytes grow to exactly one full block; the limit itself is still allowed.
  b->resizeMutableBuffer(RecordBuffer::BlockSize);
  EXPECT_EQ(b->mutableBufferSize(), RecordBuffer::BlockSize);
  EXPECT_THROW(b->resizeMutableBuffer(RecordBuffer::BlockSize + 1), Exception);
  b->destroyBuffer();
}

TEST(RecordBuffer, BuffersFreedOnAnotherThreadGoToThatThreadsPool) {
  Utils::IBuffer* b = RecordBuffer::copyOf("t", 1);
  // Read after copyOf, so a block that wrongly came back to this thread would show as here + 1.
  const unsigned here = RecordBuffer::pooledBlocks();
  unsigned there = 0;
  std::thread([&] {
    b->destroyBuffer();
    there = RecordBuffer::pooledBlocks();
  }).join();
  // The new thread starts with an empty pool, so the single block it freed makes exactly one.
  EXPECT_EQ(there, 1u);
  EXPECT_EQ(RecordBuffer::pooledBlocks(), here);
}

} // namespace
