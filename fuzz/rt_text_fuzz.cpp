// libFuzzer target for RT text through the RT filter and the session
// controller (scripts/fuzz).
#include "RtTextFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::rtTextFuzzOne(data, size)) std::abort();
  return 0;
}
