#pragma once

// Class-level allocation from BlockPool, for objects made and dropped at
// message rate, many of them made on one thread and dropped on another (a
// request made on the UI thread and finished on the network loop, a task
// made on the network loop and run on the UI thread). The heap's per-thread
// caches serve neither side of such a hand-over, and a few dozen objects in
// flight already overrun them; the pool's thread caches trade blocks in
// batches instead. A class derives from this once, at the root of its
// hierarchy (its destructor virtual, so that a delete passes the size the
// object was made with).

#include "Utils/BlockPool.h"

#include <cstddef>
#include <type_traits>
#include <utility>

namespace Utils {

struct PoolAllocated {
  static void* operator new(std::size_t size) { return BlockPool::take(size, nullptr); }
  static void operator delete(void* p, std::size_t size) noexcept {
    BlockPool::give(p, BlockPool::blockSizeFor(size));
  }
};

// A standard allocator over BlockPool.
template <class T> struct PoolAllocator {
  using value_type = T;
  PoolAllocator() noexcept = default;
  template <class U> PoolAllocator(const PoolAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(BlockPool::take(n * sizeof(T), nullptr)); }
  void deallocate(T* p, std::size_t n) noexcept {
    BlockPool::give(p, BlockPool::blockSizeFor(n * sizeof(T)));
  }
  template <class U> bool operator==(const PoolAllocator<U>&) const noexcept { return true; }
  template <class U> bool operator!=(const PoolAllocator<U>&) const noexcept { return false; }
};

// A function object whose posted operation (what an io_context allocates
// to queue it) comes from BlockPool: for calls posted to another thread's
// loop at message rate, where the io_context's own recycling (a block or
// two kept by the thread that runs the call) serves neither thread.
template <class F> struct PoolBoundHandler {
  F fn;
  using allocator_type = PoolAllocator<void>;
  allocator_type get_allocator() const noexcept { return {}; }
  void operator()() { fn(); }
};

template <class F> PoolBoundHandler<typename std::decay<F>::type> poolBound(F&& fn) {
  return {std::forward<F>(fn)};
}

} // namespace Utils
