#include "Utils/BlockPool.h"
#include "Utils/Buffer.h"
#include "Utils/PoolAllocated.h"

#include <boost/asio/associated_allocator.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <type_traits>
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

INSTANTIATE_TEST_SUITE_P(
    Table, BlockPoolSizes,
    ::testing::Values(PoolSizeCase{0, 64}, PoolSizeCase{1, 64}, PoolSizeCase{64, 64},
                      PoolSizeCase{65, 80}, PoolSizeCase{80, 80}, PoolSizeCase{81, 96},
                      PoolSizeCase{128, 128}, PoolSizeCase{129, 160}, PoolSizeCase{1028, 1280},
                      PoolSizeCase{2024, 2048}, PoolSizeCase{2049, 2560},
                      PoolSizeCase{65535, 65536}, PoolSizeCase{65536, 65536},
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

namespace {

struct PooledProbeBase : Utils::PoolAllocated {
  virtual ~PooledProbeBase() = default;
  char head[100] = {};
};

struct PooledProbeDerived : PooledProbeBase {
  char tail[2000] = {};
};

} // namespace

TEST(PoolAllocated, ADeleteThroughTheBaseGivesTheBlockBackInTheObjectsClass) {
  // Deleted through its base, the object passes its own size: its block
  // serves the next request of the derived object's class (2,048 bytes and
  // more), not of the base's.
  ASSERT_NE(BlockPool::blockSizeFor(sizeof(PooledProbeDerived)),
            BlockPool::blockSizeFor(sizeof(PooledProbeBase)));
  std::unique_ptr<PooledProbeBase> object(new PooledProbeDerived);
  void* const where = object.get();
  object.reset();
  std::size_t bs = 0;
  void* again = BlockPool::take(sizeof(PooledProbeDerived), &bs);
  EXPECT_EQ(where, again);
  BlockPool::give(again, bs);
}

TEST(PoolAllocated, ObjectsMadeOnOneThreadAndDroppedOnAnotherComeBackWithoutTheHeap) {
  constexpr int kRounds = 30;
  constexpr int kPerRound = 300;
  uint64_t heapBefore = 0;
  for (int round = 0; round < kRounds; ++round) {
    if (round == 5) heapBefore = BlockPool::heapTakes();
    std::vector<PooledProbeBase*> objects;
    std::thread maker([&] {
      for (int i = 0; i < kPerRound; ++i)
        objects.push_back(new PooledProbeDerived);
      BlockPool::flushThreadCache();
    });
    maker.join();
    std::thread dropper([&] {
      for (PooledProbeBase* o : objects)
        delete o;
      BlockPool::flushThreadCache();
    });
    dropper.join();
  }
  EXPECT_EQ(heapBefore, BlockPool::heapTakes());
}

namespace {

// Large enough for a block class no other case uses; records where it was
// moved or copied to (the posted operation holds one of those copies).
struct PooledProbePlaces {
  explicit PooledProbePlaces(std::vector<const char*>* p) : places(p) {}
  PooledProbePlaces(const PooledProbePlaces& o) : places(o.places) { places->push_back(bytes); }
  std::vector<const char*>* places;
  char bytes[40000] = {};
};

} // namespace

TEST(PoolBoundHandler, APostedCallsOperationComesFromThePoolAndGoesBackToIt) {
  std::vector<const char*> places;
  int runs = 0;
  auto call = [&runs, probe = PooledProbePlaces(&places)] { runs += probe.bytes[0] + 1; };
  static_assert(
      std::is_same<boost::asio::associated_allocator<decltype(Utils::poolBound(call))>::type,
                   Utils::PoolAllocator<void>>::value,
      "the io_context must see the pool's allocator");
  boost::asio::io_context io;
  boost::asio::post(io, Utils::poolBound(call));
  EXPECT_EQ(1u, io.run());
  // The operation's block went back to this thread's pool: the next request
  // of its class gets it without the heap, and a copy of the call had lived
  // in it.
  const uint64_t heap = BlockPool::heapTakes();
  std::size_t bs = 0;
  char* block = static_cast<char*>(BlockPool::take(sizeof(PooledProbePlaces), &bs));
  EXPECT_EQ(heap, BlockPool::heapTakes());
  EXPECT_TRUE(std::any_of(places.begin(), places.end(),
                          [&](const char* p) { return p >= block && p < block + bs; }));
  BlockPool::give(block, bs);
  EXPECT_EQ(1, runs);
}

TEST(PoolBoundHandler, CallsPostedToAnotherThreadsLoopEachRunOnce) {
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread loop([&] { io.run(); });
  constexpr int kCalls = 20000;
  std::atomic<int> ran{0};
  std::vector<std::atomic<uint8_t>> seen(kCalls);
  for (int i = 0; i < kCalls; ++i)
    boost::asio::post(io, Utils::poolBound([&, i] {
                        seen[i].fetch_add(1);
                        ran.fetch_add(1);
                      }));
  work.reset();
  loop.join();
  EXPECT_EQ(kCalls, ran.load());
  for (int i = 0; i < kCalls; ++i)
    ASSERT_EQ(1, seen[i].load()) << i;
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
