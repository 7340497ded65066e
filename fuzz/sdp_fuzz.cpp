// libFuzzer target for SDP reading: parser, crypto lines, media parameters
// (scripts/fuzz).
#include "SdpFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::sdpFuzzOne(data, size)) std::abort();
  return 0;
}
