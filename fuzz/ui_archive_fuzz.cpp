// libFuzzer target for the UI archive reader (scripts/fuzz).
#include "UiArchiveFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::uiArchiveFuzzOne(data, size)) std::abort();
  return 0;
}
