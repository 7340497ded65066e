// libFuzzer target for the UI engine's document tree, its serialisation and
// the media-variable rewriting of style sheets (scripts/fuzz).
#include "UiDocumentFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::uiDocumentFuzzOne(data, size)) std::abort();
  return 0;
}
