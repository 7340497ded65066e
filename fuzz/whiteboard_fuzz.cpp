// libFuzzer target: item record sequences fed to a host painter
// (scripts/fuzz).
#include "WhiteboardFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::whiteboardFuzzOne(data, size)) std::abort();
  return 0;
}
