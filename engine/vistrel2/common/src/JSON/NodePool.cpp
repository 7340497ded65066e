#include "JSON/NodePool.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace JSON {
namespace NodePool {

namespace {

constexpr size_t BlockSize = 16 * 1024;
constexpr size_t Align = 16;
// Free blocks a thread keeps for reuse (at most 1 MB).
constexpr unsigned CachedBlocks = 64;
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
struct ThreadState {
  Block* block;
  size_t used;
  long handed; // nodes handed out from the current block
  Block* cache[CachedBlocks];
  unsigned cached;
  bool exiting;
};

thread_local ThreadState t_state;

void dropBlock(Block* b) {
  ThreadState& s = t_state;
  if (!s.exiting && s.cached < CachedBlocks) {
    s.cache[s.cached++] = b;
    return;
  }
  b->~Block();
  std::free(b);
}

// Gives up the current block: from now on its last free returns it.
void retire(ThreadState& s) {
  Block* b = s.block;
  if (!b) return;
  s.block = nullptr;
  long delta = s.handed - Open;
  if (b->live.fetch_add(delta, std::memory_order_acq_rel) + delta == 0) dropBlock(b);
}

struct ThreadExit {
  ~ThreadExit() {
    ThreadState& s = t_state;
    s.exiting = true;
    retire(s);
    while (s.cached) {
      Block* b = s.cache[--s.cached];
      b->~Block();
      std::free(b);
    }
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

void* allocate(size_t size) {
  size = (size + Align - 1) / Align * Align;
  if (size > MaxNodeSize) return ::operator new(size);
  ThreadState& s = t_state;
  if (!s.block || s.used + size > BlockSize) {
    Block* b = newBlock();
    retire(s);
    s.block = b;
    s.used = FirstOffset;
    s.handed = 0;
  }
  void* p = reinterpret_cast<char*>(s.block) + s.used;
  s.used += size;
  ++s.handed;
  return p;
}

void release(void* p, size_t size) noexcept {
  if (!p) return;
  size = (size + Align - 1) / Align * Align;
  if (size > MaxNodeSize) {
    ::operator delete(p);
    return;
  }
  Block* b = blockOf(p);
  if (b->live.fetch_sub(1, std::memory_order_acq_rel) == 1) dropBlock(b);
}

} // namespace NodePool
} // namespace JSON
