// libFuzzer target for RT messages of the bridge (scripts/fuzz).
#include "RtMessageFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::rtMessageFuzzOne(data, size)) std::abort();
  return 0;
}
