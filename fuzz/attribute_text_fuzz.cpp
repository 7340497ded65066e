// libFuzzer target for conference attribute name=value texts (scripts/fuzz).
#include "AttributeTextFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::attributeTextFuzzOne(data, size)) std::abort();
  return 0;
}
