// libFuzzer target for the JSON-literal reader and writer (scripts/fuzz).
#include "UiJsonFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::uiJsonFuzzOne(data, size)) std::abort();
  return 0;
}
