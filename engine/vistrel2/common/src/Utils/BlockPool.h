#pragma once

// Recycled heap blocks for memory that comes and goes at packet rate (the
// packets a connection receives, relays and hands to readers). A request of
// up to MAX_POOLED bytes is rounded up to one of four size classes per power
// of two (at most a quarter of waste) and served from that class's free
// blocks; a block given back waits there for the next request of its class
// instead of returning to the heap. Each thread keeps a few blocks of every
// class to itself and trades them with the shared lists in batches (arrays
// of addresses, moved under one lock without touching the blocks), so that
// blocks taken on one thread and given back on another (a packet read on an
// event loop and released by the reader's thread) move without a lock per
// block. Larger requests go to the heap directly. The shared lists keep a
// bounded number of bytes per class; what exceeds it is freed.
//
// Under AddressSanitizer a block waiting in the pool is poisoned, so a use
// after it was given back is still reported.

#include <cstddef>
#include <cstdint>

namespace Utils {

class BlockPool {
public:
  static constexpr unsigned MIN_BLOCK = 64;
  static constexpr unsigned MAX_POOLED = 64 * 1024;
  // Size classes from MIN_BLOCK to MAX_POOLED, four per power of two.
  static constexpr unsigned CLASSES = 41;

  // A block of at least size bytes (size 0 counts as 1); *blockSize gets the
  // block's real size, which give() needs back. Throws std::bad_alloc when
  // the heap has none.
  static void* take(std::size_t size, std::size_t* blockSize);
  // Gives back a block that take() returned with that blockSize.
  static void give(void* block, std::size_t blockSize);
  // The blockSize that take(size) returns.
  static std::size_t blockSizeFor(std::size_t size);

  // Blocks that had to come from the heap so far (all threads).
  static uint64_t heapTakes();
  // Blocks waiting in the shared lists (not counting the threads' own).
  static std::size_t sharedBlocks();
  // Gives the calling thread's own blocks to the shared lists (as its exit
  // does).
  static void flushThreadCache();
};

} // namespace Utils
