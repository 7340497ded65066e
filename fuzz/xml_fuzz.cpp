// libFuzzer target for the XML parser (scripts/fuzz).
#include "XmlFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::xmlFuzzOne(data, size)) std::abort();
  return 0;
}
