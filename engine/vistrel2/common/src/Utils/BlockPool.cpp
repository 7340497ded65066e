#include "Utils/BlockPool.h"
#include "Utils/ThreadAnnotations.h"

#include <atomic>
#include <cstdlib>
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

// Blocks travel between a thread and the shared lists in magazines: arrays
// of block addresses, so that moving a batch takes a lock once and touches
// no block (a block given back on another core stays out of this core's
// cache until it is used again).
constexpr unsigned BATCH = 32;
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

// Blocks per magazine of class c: a thread keeps up to two magazines' worth.
unsigned batchOf(unsigned c) {
  const std::size_t n = LOCAL_BYTES / classSize(c) / 2;
  return n < 1 ? 1u : (n > BATCH ? BATCH : static_cast<unsigned>(n));
}

struct Magazine {
  Magazine* next;
  unsigned count;
  void* blocks[BATCH];
};

struct Shared {
  struct List {
    Utils::Mutex mutex;
    Magazine* full VX_GUARDED_BY(mutex) = nullptr;
    Magazine* empty VX_GUARDED_BY(mutex) = nullptr; // kept for the next release
    std::size_t count VX_GUARDED_BY(mutex) = 0;     // blocks in the full magazines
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

// Set once the thread's cache is destroyed: what the thread's last
// destructors give back goes to the heap.
thread_local bool t_cacheGone = false;

struct ThreadCache {
  // Per class a stack of blocks; the newest (warmest) on top.
  void* slots[BlockPool::CLASSES][2 * BATCH] = {};
  unsigned counts[BlockPool::CLASSES] = {};

  ~ThreadCache() {
    flush();
    t_cacheGone = true;
  }

  void flush() {
    for (unsigned c = 0; c < BlockPool::CLASSES; ++c)
      while (counts[c])
        release(c, counts[c] < batchOf(c) ? counts[c] : batchOf(c));
  }

  // Moves the n oldest of this thread's blocks of class c to the shared
  // list, or to the heap beyond its bound.
  void release(unsigned c, unsigned n) {
    const std::size_t size = classSize(c);
    Shared& s = shared();
    Shared::List& list = s.lists[c];
    void** stack = slots[c];
    bool kept = false;
    {
      Utils::LockGuard<Utils::Mutex> lock(list.mutex);
      if ((list.count + n) * size <= SHARED_BYTES) {
        Magazine* m = list.empty;
        if (m)
          list.empty = m->next;
        else
          m = new Magazine;
        m->count = n;
        for (unsigned i = 0; i < n; ++i)
          m->blocks[i] = stack[i];
        m->next = list.full;
        list.full = m;
        list.count += n;
        s.blocks.fetch_add(n, std::memory_order_relaxed);
        kept = true;
      }
    }
    if (!kept)
      for (unsigned i = 0; i < n; ++i) {
        VX_UNPOISON(stack[i], size);
        std::free(stack[i]);
      }
    counts[c] -= n;
    for (unsigned i = 0; i < counts[c]; ++i)
      stack[i] = stack[i + n];
  }

  // Takes one magazine from the shared list of class c (the thread has none).
  void refill(unsigned c) {
    Shared& s = shared();
    Shared::List& list = s.lists[c];
    Utils::LockGuard<Utils::Mutex> lock(list.mutex);
    Magazine* m = list.full;
    if (!m) return;
    list.full = m->next;
    for (unsigned i = 0; i < m->count; ++i)
      slots[c][i] = m->blocks[i];
    counts[c] = m->count;
    list.count -= m->count;
    s.blocks.fetch_sub(m->count, std::memory_order_relaxed);
    m->next = list.empty;
    list.empty = m;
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
    if (!tc->counts[c]) tc->refill(c);
    if (tc->counts[c]) {
      void* b = tc->slots[c][--tc->counts[c]];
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
  VX_POISON(block, classSize(c));
  tc->slots[c][tc->counts[c]++] = block;
  if (tc->counts[c] == 2 * batchOf(c)) tc->release(c, batchOf(c));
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
