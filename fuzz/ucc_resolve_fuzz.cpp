// libFuzzer target for the chat model's resolve answers and favourites record (scripts/fuzz).
#include "UccResolveFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vxfuzz::uccResolveFuzzOne(data, size);
  return 0;
}
