// libFuzzer target for the media layer's VP8 payload descriptor and packetiser (scripts/fuzz).
#include "VideoRtpFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::vp8PayloadFuzzOne(data, size)) std::abort();
  return 0;
}
