// libFuzzer target for the soft-phone frame parser (scripts/fuzz).
#include "SppFrameFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::sppFuzzOne(data, size)) std::abort();
  return 0;
}
