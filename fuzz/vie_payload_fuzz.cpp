// libFuzzer target for the video engine's VP8 payload reader: descriptor
// lengths, the key-frame test and its size fields (scripts/fuzz).
#include "ViEPayloadFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::viePayloadFuzzOne(data, size)) std::abort();
  return 0;
}
