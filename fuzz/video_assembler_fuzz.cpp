// libFuzzer target for the media layer's video packet buffer and frame assembler (scripts/fuzz).
#include "VideoRtpFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::videoAssemblerFuzzOne(data, size)) std::abort();
  return 0;
}
