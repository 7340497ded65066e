/*
 * Defines the exchange's shared names and logs the memory layout of the shared area, so that two
 * builds' logs can be compared field by field.
 */
#include "common.h"

#include "ipc/exchange_data.h"

#include "Log/Log.h"

namespace ipc {

const char* const IPC_VERSION = "ipc.version";
const char* const SHARED_DATA = "ipc.exchange";

void dump_shm_layout() {
  if (!Log::Logger::isEnabled(Log::DBG)) return;
  typedef ExchangeBuffer B;
  VXLOG(Log::DBG, "shm buffer size = %d", static_cast<int>(sizeof(B)));
// Offset and size come from the type alone, so no mapped area is needed. For effect the line reads
// offset 11, size 4.
#define VX_FIELD(f, text)                                                                          \
  VXLOG(Log::DBG, text " offset = %d, size = %d", static_cast<int>(offsetof(B, f)),                \
        static_cast<int>(sizeof(B::f)))
  VX_FIELD(result_filled, "result_filled");
  VX_FIELD(frame_filled, "frame_filled");
  VX_FIELD(effect, "effect");
  VX_FIELD(original_width, "original_width");
  VX_FIELD(original_height, "original_height");
  VX_FIELD(frame, "frame");
  VX_FIELD(result, "result");
  VX_FIELD(bg_path, "bg_path");
#undef VX_FIELD
}

} // namespace ipc
