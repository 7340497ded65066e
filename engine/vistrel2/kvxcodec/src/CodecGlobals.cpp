/*
 * Defines the codec's process-wide settings with their start values; the screen limit comes to
 * 268435456 bytes.
 */
#include "CodecGlobals.h"

namespace kvx {

std::atomic<unsigned> KVXC_IsBlockChangedV{6};
std::atomic<int32_t> KVXC_BWBalance{0};
std::atomic<int> KVXC_BCMType{0};
std::atomic<bool> KVXC_ClearScreenBuffer{false};
std::atomic<uint32_t> KVXC_ClearScreenBufferVal{0};
std::atomic<size_t> KVXC_MaxScreenBytes{size_t(8192) * 8192 * 4};

} // namespace kvx
