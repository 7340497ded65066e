// libFuzzer target for the media layer's RTCP reader and writer
// (scripts/fuzz).
#include "MediaPacketFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::rtcpFuzzOne(data, size)) std::abort();
  return 0;
}
