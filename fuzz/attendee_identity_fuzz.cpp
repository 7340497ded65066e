// libFuzzer target for attendee names and calling numbers (scripts/fuzz).
#include "AttendeeIdentityFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::attendeeIdentityFuzzOne(data, size)) std::abort();
  return 0;
}
