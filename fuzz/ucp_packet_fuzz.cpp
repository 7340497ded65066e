// libFuzzer target for chat wire packets (scripts/fuzz).
#include "UcpPacketFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::ucpPacketFuzzOne(data, size)) std::abort();
  return 0;
}
