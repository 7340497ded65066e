// libFuzzer target for a peer's screen cursor: the picture's PNG header and
// limits, and the positions the scripts are given (scripts/fuzz).
#include "ScreenCursorFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::screenCursorFuzzOne(data, size)) std::abort();
  return 0;
}
