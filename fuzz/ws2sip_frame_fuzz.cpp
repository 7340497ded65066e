// libFuzzer target for the WS2SIP frame parser (scripts/fuzz).
#include "Ws2sipFrameFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::ws2sipFuzzOne(data, size)) std::abort();
  return 0;
}
