// libFuzzer target for the JSON texts of other chat clients read by the chat model (scripts/fuzz).
#include "UccPeerJsonFuzzEntry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vxfuzz::uccPeerJsonFuzzOne(data, size);
  return 0;
}
