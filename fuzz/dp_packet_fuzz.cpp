// libFuzzer target over the DP packet factories and the key/value iterator
// (scripts/fuzz).
#include "DpPacketFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::dpPacketFuzzOne(data, size)) std::abort();
  return 0;
}
