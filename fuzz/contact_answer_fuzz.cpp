// libFuzzer target for the readers of the web API's contact answers
// (scripts/fuzz).
#include "ContactAnswerFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::contactAnswerFuzzOne(data, size)) std::abort();
  return 0;
}
