#pragma once

// Memory for the nodes of JSON trees. A parse allocates many small nodes
// together and usually frees them together, a pattern that general-purpose
// allocators handle poorly at scale. Nodes are carved from 16 KB blocks by
// the allocating thread; a block is returned when its last node is freed (by
// any thread) and its thread has moved on to a newer block.

#include <cstddef>

namespace JSON {
namespace NodePool {

// Nodes up to this size come from blocks; larger ones from the heap.
constexpr size_t MaxNodeSize = 256;

void* allocate(size_t size);
void release(void* p, size_t size) noexcept;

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
