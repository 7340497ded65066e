// libFuzzer target for the link-preview scanner of the chat model (scripts/fuzz).
#include "UccLinkPreviewFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::linkPreviewFuzzOne(data, size).ok) abort();
  return 0;
}
