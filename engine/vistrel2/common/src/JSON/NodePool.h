#pragma once

// Memory for the nodes of JSON trees. A parse allocates many small nodes
// together and usually frees them together, a pattern that general-purpose
// allocators handle poorly at scale. Nodes are carved from 32 KB blocks by
// the allocating thread; a block is returned when its last node is freed (by
// any thread) and its thread has moved on to a newer block. A thread applies
// its frees to a block's count in runs (at most one block waits so per
// thread, until the thread frees elsewhere or exits).

#include <cstddef>
#include <cstdint>

namespace JSON {
namespace NodePool {

// Nodes up to this size come from blocks (member and element arrays
// included); larger ones from the heap, or from pages of their own from 32 KB.
constexpr size_t MaxNodeSize = 2048;
// Each block is an aligned heap allocation, which costs the heap markedly
// more than a plain one; 32 KB halves their number against 16 KB and still
// stays far below the size the heap maps on its own.
constexpr size_t BlockSize = 32 * 1024;
// Tree nodes hold pointers and 32-bit numbers at most: eight bytes align all
// of them, and texts kept in nodes waste less than at sixteen.
constexpr size_t Align = 8;

namespace detail {

// The calling thread's current block and the frees that wait for one
// block (see NodePool.cpp). Plain data, so that access is direct.
struct Fast {
  char* next;        // next free byte of the current block, null without one
  char* limit;       // end of the current block
  long handed;       // nodes handed out from the current block
  uintptr_t freeing; // block whose frees wait, 0 for none
  long freed;
};
extern __thread Fast t_fast;

void* allocateSlow(size_t size);
void releaseSlow(void* p, size_t size) noexcept;

} // namespace detail

inline void* allocate(size_t size) {
  size = (size + Align - 1) & ~(Align - 1);
  detail::Fast& f = detail::t_fast;
  if (size - 1 < MaxNodeSize && size <= static_cast<size_t>(f.limit - f.next)) {
    void* p = f.next;
    f.next += size;
    ++f.handed;
    return p;
  }
  return detail::allocateSlow(size);
}

inline void release(void* p, size_t size) noexcept {
  detail::Fast& f = detail::t_fast;
  if (size - 1 < MaxNodeSize && p &&
      (reinterpret_cast<uintptr_t>(p) & ~(uintptr_t(BlockSize) - 1)) == f.freeing) {
    ++f.freed;
    return;
  }
  detail::releaseSlow(p, size);
}

} // namespace NodePool

// A standard allocator over the node pool, for the containers inside trees.
template <class T> struct PoolAllocator {
  using value_type = T;
  PoolAllocator() noexcept = default;
  template <class U> PoolAllocator(const PoolAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(NodePool::allocate(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { NodePool::release(p, n * sizeof(T)); }
  template <class U> bool operator==(const PoolAllocator<U>&) const noexcept { return true; }
  template <class U> bool operator!=(const PoolAllocator<U>&) const noexcept { return false; }
};
} // namespace JSON
