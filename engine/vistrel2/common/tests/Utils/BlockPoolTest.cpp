#include "Utils/BlockPool.h"
#include "Utils/Buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

using Utils::BlockPool;

namespace {

struct PoolSizeCase {
  std::size_t asked;
  std::size_t block;
};

class BlockPoolSizes : public ::testing::TestWithParam<PoolSizeCase> {};

} // namespace

TEST_P(BlockPoolSizes, RoundUpToAClassOfAtMostAQuarterMore) {
  const PoolSizeCase c = GetParam();
  EXPECT_EQ(c.block, BlockPool::blockSizeFor(c.asked));
  std::size_t got = 0;
  void* p = BlockPool::take(c.asked, &got);
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(c.block, got);
  std::memset(p, 0x5A, got); // the whole block is usable
  BlockPool::give(p, got);
}

INSTANTIATE_TEST_SUITE_P(Table, BlockPoolSizes,
                         ::testing::Values(PoolSizeCase{0, 64}, PoolSizeCase{1, 64}, PoolSizeCase{64, 64},
                                           PoolSizeCase{65, 80}, PoolSizeCase{80, 80}, PoolSizeCase{81, 96},
                                           PoolSizeCase{128, 128}, PoolSizeCase{129, 160},
                                           PoolSizeCase{1028, 1280}, PoolSizeCase{2024, 2048},
                                           PoolSizeCase{2049, 2560}, PoolSizeCase{65535, 65536},
                                           PoolSizeCase{65536, 65536},
                                           // beyond the pooled sizes: the heap, as asked
                                           PoolSizeCase{65537, 65537}, PoolSizeCase{100000, 100000}));

TEST(BlockPool, AGivenBlockServesTheNextRequestOfItsClass) {
  std::size_t bs = 0;
  void* a = BlockPool::take(1000, &bs);
  BlockPool::give(a, bs);
  const uint64_t heap = BlockPool::heapTakes();
  void* b = BlockPool::take(1010, &bs); // the same class (1024)
  EXPECT_EQ(a, b);
  EXPECT_EQ(heap, BlockPool::heapTakes());
  BlockPool::give(b, bs);
}

TEST(BlockPool, BlocksGivenOnAnotherThreadComeBackWithoutTheHeap) {
  // One thread takes, another gives back (a packet read on a loop and
  // released by a reader): in steady state the heap is no longer asked.
  constexpr int kRounds = 50;
  constexpr int kPerRound = 200;
  uint64_t heapBefore = 0;
  for (int round = 0; round < kRounds; ++round) {
    if (round == 5) heapBefore = BlockPool::heapTakes();
    std::vector<void*> blocks;
    std::size_t bs = 0;
    std::thread taker([&] {
      for (int i = 0; i < kPerRound; ++i)
        blocks.push_back(BlockPool::take(3000, &bs));
      BlockPool::flushThreadCache();
    });
    taker.join();
    std::set<void*> distinct(blocks.begin(), blocks.end());
    EXPECT_EQ(blocks.size(), distinct.size());
    std::thread giver([&] {
      for (void* p : blocks)
        BlockPool::give(p, bs);
      BlockPool::flushThreadCache();
    });
    giver.join();
  }
  EXPECT_EQ(heapBefore, BlockPool::heapTakes());
}

TEST(BlockPool, TheSharedListsKeepABoundedAmount) {
  // 2000 blocks of 64 KB given back at once: no more than 8 MB of them stay.
  std::vector<void*> blocks;
  std::size_t bs = 0;
  for (int i = 0; i < 2000; ++i)
    blocks.push_back(BlockPool::take(65536, &bs));
  BlockPool::flushThreadCache();
  const std::size_t before = BlockPool::sharedBlocks();
  for (void* p : blocks)
    BlockPool::give(p, bs);
  BlockPool::flushThreadCache();
  EXPECT_LE(BlockPool::sharedBlocks() - before, (8u << 20) / 65536);
  EXPECT_GT(BlockPool::sharedBlocks(), before);
  std::size_t again = 0;
  void* p = BlockPool::take(65536, &again);
  BlockPool::give(p, again);
}

TEST(BufferOnPool, GrowingKeepsTheBytesAndUsesTheBlocksRoom) {
  Utils::Buffer b(900, std::string(900, 'q').data());
  const char* before = b.data();
  b.reserve(901); // 900 + the 64-byte step still fits the 1024-byte block
  EXPECT_EQ(before, b.data());
  EXPECT_EQ(964u, b.capacity());
  b.append("xyz", 3);
  b.reserve(200000); // beyond the pooled sizes
  b.reserve(300000); // heap to heap
  EXPECT_EQ(std::string(900, 'q') + "xyz", std::string(b.data(), b.size()));
  Utils::Buffer other(10, "0123456789");
  b.swap(other);
  EXPECT_EQ("0123456789", std::string(b.data(), b.size()));
  EXPECT_EQ(903u, other.size());
  b.freeData();
  EXPECT_EQ(0u, b.capacity());
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>

TEST(BlockPool, AGivenBlockIsPoisonedUntilTakenAgain) {
  std::size_t bs = 0;
  char* p = static_cast<char*>(BlockPool::take(500, &bs));
  EXPECT_FALSE(__asan_address_is_poisoned(p + 100));
  BlockPool::give(p, bs);
  EXPECT_TRUE(__asan_address_is_poisoned(p + 100)); // a use after give is reported
  char* q = static_cast<char*>(BlockPool::take(500, &bs));
  ASSERT_EQ(p, q);
  EXPECT_FALSE(__asan_address_is_poisoned(q + 100));
  BlockPool::give(q, bs);
}
#endif
#endif
