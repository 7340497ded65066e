// libFuzzer target for web-service answer bodies: result entities and the
// log masking of bodies (scripts/fuzz).
#include "WebBodyFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::webBodyFuzzOne(data, size)) std::abort();
  return 0;
}
