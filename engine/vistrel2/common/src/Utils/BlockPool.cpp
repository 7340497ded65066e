#include "Utils/BlockPool.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define VX_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VX_POOL_ASAN 1
#endif
#endif

#ifdef VX_POOL_ASAN
#include <sanitizer/asan_interface.h>
#define VX_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define VX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define VX_POISON(p, n) ((void)(p), (void)(n))
#define VX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace Utils {

namespace {

// A free block holds the link to the next one in its first bytes.
struct FreeBlock {
  FreeBlock* next;
};

// Blocks moved between a thread and the shared lists at a time.
constexpr unsigned BATCH = 16;
// Bytes a thread keeps per class, and the shared lists per class.
constexpr std::size_t LOCAL_BYTES = 256 * 1024;
constexpr std::size_t SHARED_BYTES = 8 * 1024 * 1024;

unsigned classOf(std::size_t size) {
  if (size <= BlockPool::MIN_BLOCK) return 0;
  const unsigned p =
      63u - static_cast<unsigned>(__builtin_clzll(size - 1)); // 2^p < size <= 2^(p+1)
  const std::size_t base = std::size_t(1) << p;
  const std::size_t step = base >> 2;
  const unsigned k = static_cast<unsigned>((size - base + step - 1) / step); // 1..4
  return (p - 6) * 4 + k;
}

std::size_t classSize(unsigned c) {
  if (c == 0) return BlockPool::MIN_BLOCK;
  const unsigned p = (c - 1) / 4 + 6;
  const unsigned k = (c - 1) % 4 + 1;
  const std::size_t base = std::size_t(1) << p;
  return base + k * (base >> 2);
}

unsigned localLimit(unsigned c) {
  const std::size_t n = LOCAL_BYTES / classSize(c);
  return n < 2 ? 2u : (n > 2 * BATCH ? 2 * BATCH : static_cast<unsigned>(n));
}

struct Shared {
  struct List {
    std::mutex mutex;
    FreeBlock* head = nullptr;
    std::size_t count = 0;
  };
  List lists[BlockPool::CLASSES];
  std::atomic<uint64_t> heapTakes{0};
  std::atomic<std::size_t> blocks{0};
};

// Never destroyed: threads may give blocks back while the process exits.
Shared& shared() {
  static Shared* s = new Shared();
  return *s;
}

FreeBlock* popBlock(FreeBlock*& head) {
  FreeBlock* b = head;
  head = b->next;
  return b;
}

void pushBlock(FreeBlock*& head, void* p, std::size_t size) {
  FreeBlock* b = static_cast<FreeBlock*>(p);
  b->next = head;
  head = b;
  // The link stays readable, so that the leak checker follows the list.
  VX_POISON(static_cast<char*>(p) + sizeof(FreeBlock), size - sizeof(FreeBlock));
}

// Set once the thread's cache is destroyed: what the thread's last
// destructors give back goes to the heap.
thread_local bool t_cacheGone = false;

struct ThreadCache {
  FreeBlock* heads[BlockPool::CLASSES] = {};
  unsigned counts[BlockPool::CLASSES] = {};

  ~ThreadCache() {
    flush();
    t_cacheGone = true;
  }

  void flush() {
    for (unsigned c = 0; c < BlockPool::CLASSES; ++c)
      while (counts[c])
        release(c, counts[c]);
  }

  // Moves n of this thread's blocks of class c to the shared list (or to the
  // heap beyond its bound).
  void release(unsigned c, unsigned n) {
    const std::size_t size = classSize(c);
    Shared& s = shared();
    Shared::List& list = s.lists[c];
    std::lock_guard<std::mutex> lock(list.mutex);
    for (unsigned i = 0; i < n && counts[c]; ++i) {
      FreeBlock* b = popBlock(heads[c]);
      --counts[c];
      if ((list.count + 1) * size > SHARED_BYTES) {
        VX_UNPOISON(b, size);
        std::free(b);
        continue;
      }
      pushBlock(list.head, b, size);
      ++list.count;
      s.blocks.fetch_add(1, std::memory_order_relaxed);
    }
  }

  // Takes up to a batch from the shared list of class c.
  void refill(unsigned c) {
    const std::size_t size = classSize(c);
    Shared& s = shared();
    Shared::List& list = s.lists[c];
    std::lock_guard<std::mutex> lock(list.mutex);
    for (unsigned i = 0; i < BATCH && list.head; ++i) {
      FreeBlock* b = popBlock(list.head);
      --list.count;
      s.blocks.fetch_sub(1, std::memory_order_relaxed);
      pushBlock(heads[c], b, size);
      ++counts[c];
    }
  }
};

ThreadCache* cache() {
  if (t_cacheGone) return nullptr;
  static thread_local ThreadCache c;
  return &c;
}

} // namespace

std::size_t BlockPool::blockSizeFor(std::size_t size) {
  if (size == 0) size = 1;
  return size > MAX_POOLED ? size : classSize(classOf(size));
}

void* BlockPool::take(std::size_t size, std::size_t* blockSize) {
  if (size == 0) size = 1;
  if (size > MAX_POOLED) {
    void* p = std::malloc(size);
    if (!p) throw std::bad_alloc();
    if (blockSize) *blockSize = size;
    return p;
  }
  const unsigned c = classOf(size);
  const std::size_t bs = classSize(c);
  if (blockSize) *blockSize = bs;
  if (ThreadCache* tc = cache()) {
    if (!tc->heads[c]) tc->refill(c);
    if (tc->heads[c]) {
      FreeBlock* b = popBlock(tc->heads[c]);
      --tc->counts[c];
      VX_UNPOISON(b, bs);
      return b;
    }
  }
  void* p = std::malloc(bs);
  if (!p) throw std::bad_alloc();
  shared().heapTakes.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void BlockPool::give(void* block, std::size_t blockSize) {
  if (!block) return;
  if (blockSize > MAX_POOLED) {
    std::free(block);
    return;
  }
  const unsigned c = classOf(blockSize);
  ThreadCache* tc = cache();
  if (!tc) {
    std::free(block);
    return;
  }
  pushBlock(tc->heads[c], block, classSize(c));
  if (++tc->counts[c] > localLimit(c)) tc->release(c, BATCH);
}

uint64_t BlockPool::heapTakes() {
  return shared().heapTakes.load(std::memory_order_relaxed);
}

std::size_t BlockPool::sharedBlocks() {
  return shared().blocks.load(std::memory_order_relaxed);
}

void BlockPool::flushThreadCache() {
  if (ThreadCache* tc = cache()) tc->flush();
}

} // namespace Utils
