#include "Utils/Buffer.h"

#include "Log/Levels.h"
#include "Log/LogCapture.h"
#include "Utils/EString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using Utils::Buffer;
using Utils::IBuffer;

namespace {
// Takes exactly size() bytes, so a comparison does not depend on a terminating NUL.
std::string bytes(const Buffer& b) {
  return std::string(b.data(), b.size());
}
} // namespace

TEST(BufferTest, ConstructionCopiesAndCounts) {
  const int32_t buffers0 = IBuffer::s_iBuffersCount.load();
  const uint64_t total0 = Buffer::s_totalSize.load();
  {
    Buffer b(5, "hello", IBuffer::NoDelay);
    EXPECT_EQ(buffers0 + 1, IBuffer::s_iBuffersCount.load());
    // The constructor allocates exactly what it is given: 5 bytes, with no spare step on top.
    EXPECT_EQ(total0 + 5, Buffer::s_totalSize.load());
    EXPECT_EQ(5u, b.size());
    EXPECT_EQ(5u, b.capacity());
    EXPECT_EQ(64u, b.growStep());
    EXPECT_EQ("hello", bytes(b));
    EXPECT_EQ(unsigned(IBuffer::NoDelay), b.bufferFlags());
    EXPECT_EQ(b.data(), b.bufferData());
    EXPECT_EQ(b.data(), b.mutableBufferData());
    EXPECT_EQ(5u, b.bufferSize());
    EXPECT_EQ(5u, b.mutableBufferSize());

    // A default-constructed buffer is counted as a buffer but allocates nothing, so the total
    // further down rises by 5 + 0 + 16 = 21.
    Buffer empty;
    EXPECT_EQ(nullptr, empty.data());
    EXPECT_EQ(0u, empty.capacity());
    EXPECT_EQ(buffers0 + 2, IBuffer::s_iBuffersCount.load());

    Buffer raw(16); // uninitialised content, but allocated
    EXPECT_NE(nullptr, raw.data());
    EXPECT_EQ(total0 + 21, Buffer::s_totalSize.load());
  }
  // The inner scope has ended, so the three destructors have run and both counters must be back at
  // their starting values.
  EXPECT_EQ(buffers0, IBuffer::s_iBuffersCount.load());
  EXPECT_EQ(total0, Buffer::s_totalSize.load());
}

TEST(BufferTest, GrowsInStepsOfAtLeast64) {
  struct Case {
    unsigned initial;
    unsigned append;
    unsigned capacity;
  };
  // Traced for {4096, 1}: half of 4096 is 2048, more than the step of 64, so the capacity becomes
  // 6144 although only 4097 bytes are needed.
  const Case cases[] = {
      {10, 5, 74},                        // 10 + 64
      {0, 1, 64},                         // first growth of an empty buffer
      {10, 100, 110},                     // a larger request than one step
      {10, 64, 74},                       // exactly one step
      {10, 65, 75},      {1000, 1, 1500}, // half the capacity once that is more than a step
      {1000, 600, 1600},                  // ... or what is needed when more
      {4096, 1, 6144},
  };
  for (const Case& c : cases) {
    std::vector<char> init(c.initial, 'i'), more(c.append, 'm');
    Buffer b(c.initial, c.initial ? init.data() : nullptr);
    // Read after the construction, so the difference checked below is the growth alone: 74 - 10 =
    // 64 in the first case.
    const uint64_t total0 = Buffer::s_totalSize.load();
    void* where = b.append(more.data(), c.append);
    EXPECT_EQ(c.capacity, b.capacity()) << c.initial << "+" << c.append;
    EXPECT_EQ(total0 + (c.capacity - c.initial), Buffer::s_totalSize.load());
    // append returns the address of the first appended byte. It must lie in the block held after
    // the growth, so it is compared with data() read afterwards.
    EXPECT_EQ(b.data() + c.initial, where);
    EXPECT_EQ(std::string(c.initial, 'i') + std::string(c.append, 'm'), bytes(b));
  }
}

TEST(BufferTest, RepeatedAppendsReallocateRarely) {
  Buffer b;
  unsigned growths = 0, lastCapacity = 0;
  for (int i = 0; i < 1000; ++i) {
    b.append("x", 1);
    if (b.capacity() != lastCapacity) {
      ++growths;
      EXPECT_GE(b.capacity() - lastCapacity, 64u);
      lastCapacity = b.capacity();
    }
  }
  EXPECT_EQ(1000u, b.size());
  // Up to 128 the half is no more than 64, so the step decides; from 192 on the half does: 192 +
  // 96 = 288, then 288 + 144 = 432.
  EXPECT_EQ(8u, growths); // 64, 128, 192, 288, 432, 648, 972, 1458
  b.setGrowStep(10);      // never below 64
  EXPECT_EQ(64u, b.growStep());
  b.setGrowStep(4096);
  // One byte more than the free room: 1458 - 1000 + 1 = 459. That forces a single growth, in which
  // the step of 4096 beats the half of 1458, 729.
  b.append(std::string(b.capacity() - b.size() + 1, 'y'));
  EXPECT_EQ(lastCapacity + 4096, b.capacity());
}

// 16 MiB appended in 16 KiB pieces: growing by a fixed step would realloc
// 1,024 times and copy 8 GiB; growing by half the capacity copies about
// two or three times the final size in a few dozen reallocations.
TEST(BufferTest, LargeAppendsGrowGeometrically) {
  const std::string piece(16 * 1024, 'p');
  Buffer b;
  const uint64_t total0 = Buffer::s_totalSize.load();
  unsigned growths = 0;
  uint64_t copied = 0;
  unsigned lastCapacity = 0;
  for (int i = 0; i < 1024; ++i) {
    const unsigned before = b.size();
    b.append(piece);
    if (b.capacity() != lastCapacity) {
      ++growths;
      // The size before the append is what a reallocation has to carry over, so the sum estimates
      // the bytes copied by growing.
      copied += before;
      lastCapacity = b.capacity();
    }
  }
  EXPECT_EQ(16u * 1024 * 1024, b.size());
  EXPECT_LE(growths, 24u);
  EXPECT_LE(copied, 3u * 16 * 1024 * 1024);
  EXPECT_EQ(total0 + b.capacity(), Buffer::s_totalSize.load());
  EXPECT_EQ('p', b.data()[b.size() - 1]);
}

TEST(BufferTest, AppendFromItself) {
  Buffer b(4, "abcd");
  // The capacity is exactly 4, so three more bytes force a reallocation. Reading the source
  // through the old pointer after that would read a released block.
  b.append(b.data() + 1, 3); // source moves when the buffer grows
  EXPECT_EQ("abcdbcd", bytes(b));
  b.append(Utils::EString("!"));
  EXPECT_EQ("abcdbcd!", bytes(b));
}

TEST(BufferTest, Lshift) {
  struct Case {
    const char* content;
    unsigned n;
    const char* after;
  };
  // Shifting by the whole length, 6 of 6, is still valid and leaves an empty buffer; the capacity
  // stays in each case.
  const Case cases[] = {
      {"abcdef", 0, "abcdef"},
      {"abcdef", 2, "cdef"},
      {"abcdef", 5, "f"},
      {"abcdef", 6, ""},
  };
  for (const Case& c : cases) {
    Buffer b(unsigned(std::strlen(c.content)), c.content);
    const unsigned capacity = b.capacity();
    b.lshift(c.n);
    EXPECT_EQ(c.after, bytes(b)) << c.content << " << " << c.n;
    EXPECT_EQ(capacity, b.capacity());
  }
}

TEST(BufferTest, LshiftBeyondLengthEmptiesAndPanics) {
  LogTest::ScopedCapture log(Log::PNC);
  Buffer b(3, "abc");
  b.lshift(5);
  EXPECT_EQ(0u, b.size());
  EXPECT_TRUE(log->contains(
      Log::PNC, "Buffer::lshift - try shift buffer on 5 bytes, but current used size is 3"));
}

TEST(BufferTest, ResizePreAllocFreeAndSwap) {
  Buffer b(3, "abc");
  b.resizeMutableBuffer(2);
  EXPECT_EQ("ab", bytes(b));
  EXPECT_EQ(3u, b.capacity());
  b.resizeMutableBuffer(10);
  EXPECT_EQ(10u, b.size());
  // 3 + 64 = 67: the resize grows by the same rule as append, while the shrink to 2 above kept the
  // capacity.
  EXPECT_EQ(67u, b.capacity());
  EXPECT_EQ('a', b.data()[0]);

  unsigned added = 0;
  // The argument is the total capacity wanted, not an extra amount. One step would give 67 + 64 =
  // 131, so 200 is taken as asked, and the reported addition is 200 - 67 = 133.
  void* p = b.doPreAlloc(200, &added);
  EXPECT_EQ(p, b.data());
  EXPECT_EQ(200u, b.capacity());
  EXPECT_EQ(133u, added);
  b.reserve(100); // already large enough
  EXPECT_EQ(200u, b.capacity());

  Buffer other(2, "xy", IBuffer::CloseAfterSend);
  other.setGrowStep(128);
  const uint64_t total0 = Buffer::s_totalSize.load();
  // The blocks change owner without being allocated or released, so the total stays. Content, size
  // and grow step move with the swap.
  b.swap(other);
  EXPECT_EQ(total0, Buffer::s_totalSize.load());
  EXPECT_EQ("xy", bytes(b));
  EXPECT_EQ(128u, b.growStep());
  EXPECT_EQ(0u, b.bufferFlags()); // flags stay
  EXPECT_EQ(10u, other.size());
  EXPECT_EQ(unsigned(IBuffer::CloseAfterSend), other.bufferFlags());

  other.freeData();
  EXPECT_EQ(nullptr, other.data());
  EXPECT_EQ(0u, other.size());
  EXPECT_EQ(0u, other.capacity());
  // After the swap, other holds the block of 200 bytes, so freeing it takes 200 off the total and
  // leaves b's 2 bytes counted.
  EXPECT_EQ(total0 - 200, Buffer::s_totalSize.load());
  other.append("z", 1); // usable again
  EXPECT_EQ("z", std::string(other.data(), other.size()));
}

TEST(BufferTest, StrBuffer) {
  Utils::StrBuffer s("GET");
  s.catf(" %s HTTP/%d.%d", "/", 1, 1);
  EXPECT_EQ("GET / HTTP/1.1", std::string(s.bufferChars(), s.bufferSize()));
  EXPECT_EQ(0u, s.bufferFlags());
  Utils::StrBuffer e;
  EXPECT_EQ(0u, e.bufferSize());
  Utils::StrBuffer fromString(std::string("abc"));
  EXPECT_EQ("abc", fromString.str());
}

TEST(BufferTest, DeleterDestroysThroughTheBuffer) {
  const int32_t buffers0 = IBuffer::s_iBuffersCount.load();
  {
    // Both buffers are destroyed through an IBuffer pointer, so the count returns to its start
    // only if the destructors of the derived types run.
    std::unique_ptr<IBuffer, std::function<void(IBuffer*)>> a(new Buffer(8), Utils::IBufferDeleter);
    std::unique_ptr<IBuffer, std::function<void(IBuffer*)>> b(new Utils::StrBuffer("x"),
                                                              Utils::IBufferDeleter);
    EXPECT_EQ(buffers0 + 2, IBuffer::s_iBuffersCount.load());
  }
  EXPECT_EQ(buffers0, IBuffer::s_iBuffersCount.load());
  // Called directly because a unique_ptr does not invoke its deleter for a null pointer.
  Utils::IBufferDeleter(nullptr); // nothing happens
}

// Buffers are created, grown and destroyed on four threads at once. One lost counter update would
// leave a lasting difference, and the counters are read only after the joins, when no thread is
// still changing them.
TEST(BufferTest, CountersAreExactAcrossThreads) {
  const int32_t buffers0 = IBuffer::s_iBuffersCount.load();
  const uint64_t total0 = Buffer::s_totalSize.load();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 2000; ++i) {
        Buffer* b = new Buffer(unsigned(i % 50));
        b->append("0123456789", 10);
        Utils::StrBuffer s("x");
        b->destroyBuffer();
      }
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(buffers0, IBuffer::s_iBuffersCount.load());
  EXPECT_EQ(total0, Buffer::s_totalSize.load());
}
