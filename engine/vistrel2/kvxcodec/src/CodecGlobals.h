#pragma once

// Process-wide settings of the screen codec. The debug console's thread
// writes them while coders read them, so they are atomics read and written
// relaxed: a change takes effect at the next comparison or hand-out.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kvx {

// Block compare mode of the encoder (1..6; 6 is dynamic).
extern std::atomic<unsigned> KVXC_IsBlockChangedV;
// Last bandwidth balance and dynamic compare type of an encoder.
extern std::atomic<int32_t> KVXC_BWBalance;
extern std::atomic<int> KVXC_BCMType;
// One-shot request: the next screen hand-out of a decoder fills the screen
// with KVXC_ClearScreenBufferVal.
extern std::atomic<bool> KVXC_ClearScreenBuffer;
extern std::atomic<uint32_t> KVXC_ClearScreenBufferVal;
// Largest screen (width x height x 4 bytes) a stream may describe; above an
// 8K screen.
extern std::atomic<size_t> KVXC_MaxScreenBytes;

} // namespace kvx
