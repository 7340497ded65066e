// libFuzzer target for the chat client's handlers and answer readers (scripts/fuzz).
#include "UccClientFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vxfuzz::uccClientFuzzOne(data, size);
  return 0;
}
