// libFuzzer target for the XFL frame parser (scripts/fuzz).
#include "XflFrameFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::xflFuzzOne(data, size)) std::abort();
  return 0;
}
