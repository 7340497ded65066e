// libFuzzer target for the zip reader of the application's unzip jobs
// (scripts/fuzz): packages unpacked under small caps.
#include "UnzipFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::unzipFuzzOne(data, size)) std::abort();
  return 0;
}
