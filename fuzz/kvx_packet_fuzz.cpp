// libFuzzer target for received screen-sharing control packets (scripts/fuzz).
#include "KvxPacketFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::kvxPacketFuzzOne(data, size)) std::abort();
  return 0;
}
