// libFuzzer target for the URL parser (redirect locations) (scripts/fuzz).
#include "HttpUrlFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::httpUrlFuzzOne(data, size)) std::abort();
  return 0;
}
