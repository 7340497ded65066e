#pragma once

// Counts heap allocations of the whole process (every malloc, calloc and
// realloc, which operator new uses) and of each thread, for the benchmarks
// that report allocations per packet. Include it in one benchmark source
// only: it defines the allocation functions of the executable, which forward
// to the C library's.

#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" {
void* __libc_malloc(size_t) noexcept;
void* __libc_calloc(size_t, size_t) noexcept;
void* __libc_realloc(void*, size_t) noexcept;
void __libc_free(void*) noexcept;
}

namespace benchalloc {

inline std::atomic<uint64_t> g_allocs{0};
inline thread_local uint64_t t_allocs = 0;

inline void count() {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  ++t_allocs;
}

// Allocations so far: the whole process / the calling thread.
inline uint64_t processAllocs() {
  return g_allocs.load(std::memory_order_relaxed);
}
inline uint64_t threadAllocs() {
  return t_allocs;
}

} // namespace benchalloc

extern "C" void* malloc(size_t n) noexcept {
  benchalloc::count();
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size) noexcept {
  benchalloc::count();
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n) noexcept {
  benchalloc::count();
  return __libc_realloc(p, n);
}
extern "C" void free(void* p) noexcept {
  __libc_free(p);
}
