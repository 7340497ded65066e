// libFuzzer target for the HTTP loader's response path (header, plain and chunked bodies)
// (scripts/fuzz).
#include "HttpBodyFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::httpBodyFuzzOne(data, size)) std::abort();
  return 0;
}
