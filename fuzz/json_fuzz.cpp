// libFuzzer target for the JSON reader, tree and writer (scripts/fuzz).
#include "JsonFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::jsonFuzzOne(data, size)) std::abort();
  return 0;
}
