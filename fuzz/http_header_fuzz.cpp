// libFuzzer target for the HTTP response header reader (end of block, status line, fields)
// (scripts/fuzz).
#include "HttpHeaderFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::httpHeaderFuzzOne(data, size)) std::abort();
  return 0;
}
