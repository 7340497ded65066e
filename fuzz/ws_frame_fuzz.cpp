// libFuzzer target for the WebSocket frame and upgrade-header reader (scripts/fuzz).
#include "WsFrameFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::wsFuzzOne(data, size)) std::abort();
  return 0;
}
