// libFuzzer target for the handlers' text utilities: the chat-text
// linkifier, the UTF-8 and UTF-16 converters and meeting-id grouping
// (scripts/fuzz).
#include "UiUtilFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::uiUtilFuzzOne(data, size)) std::abort();
  return 0;
}
