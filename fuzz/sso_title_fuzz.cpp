// libFuzzer target for the single sign-on title checks (scripts/fuzz).
#include "SsoTitleFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::ssoTitleFuzzOne(data, size)) std::abort();
  return 0;
}
