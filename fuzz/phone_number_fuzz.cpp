// libFuzzer target for the phone-number helpers (scripts/fuzz).
#include "PhoneNumberFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::phoneNumberFuzzOne(data, size)) std::abort();
  return 0;
}
