#include "JSON/NodePool.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace JSON {
namespace NodePool {

namespace detail {
__thread Fast t_fast;
} // namespace detail

namespace {

using detail::t_fast;
// Free blocks a thread keeps for reuse (at most 1 MB).
constexpr unsigned CachedBlocks = 32;
// Added to a block's count while its thread allocates from it, so that frees
// on other threads cannot bring it to zero in the meantime.
constexpr long Open = 1L << 40;

struct alignas(Align) Block {
  std::atomic<long> live;
};

constexpr size_t FirstOffset = (sizeof(Block) + Align - 1) / Align * Align;

Block* blockOf(void* p) {
  return reinterpret_cast<Block*>(reinterpret_cast<uintptr_t>(p) & ~(uintptr_t(BlockSize) - 1));
}

// Plain data, so that it stays usable while the thread's objects are
// destroyed.
// The current block and the waiting frees are in t_fast. Frees of nodes of
// one block wait there before they are applied to its count: a tree is freed
// in about the order it was built, so most frees in a row hit the same block,
// and one atomic operation does for all of them. At most one block per thread
// waits so; the thread's next free elsewhere or its exit applies them.
struct ThreadState {
  Block* cache[CachedBlocks];
  unsigned cached;
  bool exiting;
};

thread_local ThreadState t_state;

void freeBlock(Block* b) {
  b->~Block();
  std::free(b);
}

void dropBlock(Block* b) {
  ThreadState& s = t_state;
  if (!s.exiting && s.cached < CachedBlocks) {
    s.cache[s.cached++] = b;
    return;
  }
  freeBlock(b);
}

// Gives up the current block: from now on its last free returns it.
void retire() {
  detail::Fast& f = t_fast;
  if (!f.limit) return;
  Block* b = reinterpret_cast<Block*>(f.limit - BlockSize);
  f.next = f.limit = nullptr;
  long delta = f.handed - Open;
  if (b->live.fetch_add(delta, std::memory_order_acq_rel) + delta == 0) dropBlock(b);
}

void applyFrees() {
  detail::Fast& f = t_fast;
  if (!f.freeing) return;
  Block* b = reinterpret_cast<Block*>(f.freeing);
  long n = f.freed;
  f.freeing = 0;
  f.freed = 0;
  if (b->live.fetch_sub(n, std::memory_order_acq_rel) == n) dropBlock(b);
}

struct ThreadExit {
  ~ThreadExit() {
    ThreadState& s = t_state;
    s.exiting = true;
    applyFrees();
    retire();
    while (s.cached)
      freeBlock(s.cache[--s.cached]);
  }
};

thread_local ThreadExit t_exit;

Block* newBlock() {
  ThreadState& s = t_state;
  if (s.cached) {
    Block* b = s.cache[--s.cached];
    b->live.store(Open, std::memory_order_relaxed);
    return b;
  }
  (void)&t_exit; // constructed on first use, so that the thread's exit cleans up
  void* mem = std::aligned_alloc(BlockSize, BlockSize);
  if (!mem) throw std::bad_alloc();
  return new (mem) Block{{Open}};
}

} // namespace

// Large arrays of members and elements get pages of their own: in the
// general heap, freeing them while a tree's many small texts are being freed
// makes it merge and re-split all of those texts' chunks.
constexpr size_t MappedSize = BlockSize;
constexpr size_t PageSize = 4096;

namespace detail {

void* allocateSlow(size_t size) {
  if (size == 0) size = Align; // a node of its own, inside its block
  if (size > MaxNodeSize) {
    if (size < MappedSize) return ::operator new(size);
    void* p = ::mmap(nullptr, (size + PageSize - 1) / PageSize * PageSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
  }
  Fast& f = t_fast;
  if (!f.limit || size > static_cast<size_t>(f.limit - f.next)) {
    Block* b = newBlock();
    retire();
    f.next = reinterpret_cast<char*>(b) + FirstOffset;
    f.limit = reinterpret_cast<char*>(b) + BlockSize;
    f.handed = 0;
  }
  void* p = f.next;
  f.next += size;
  ++f.handed;
  return p;
}

void releaseSlow(void* p, size_t size) noexcept {
  if (!p) return;
  size = (size + Align - 1) / Align * Align;
  if (size == 0) size = Align;
  if (size > MaxNodeSize) {
    if (size < MappedSize)
      ::operator delete(p);
    else
      ::munmap(p, (size + PageSize - 1) / PageSize * PageSize);
    return;
  }
  Block* b = blockOf(p);
  Fast& f = t_fast;
  if (reinterpret_cast<uintptr_t>(b) == f.freeing) {
    ++f.freed;
    return;
  }
  applyFrees();
  if (t_state.exiting) {
    if (b->live.fetch_sub(1, std::memory_order_acq_rel) == 1) dropBlock(b);
    return;
  }
  (void)&t_exit; // so that the thread's exit applies what waits
  f.freeing = reinterpret_cast<uintptr_t>(b);
  f.freed = 1;
}

} // namespace detail

} // namespace NodePool
} // namespace JSON
