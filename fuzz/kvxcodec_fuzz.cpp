// libFuzzer target for the screen codec's block and stream decoders (scripts/fuzz).
#include "KvxcodecFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::kvxcodecFuzzOne(data, size)) std::abort();
  return 0;
}
