// libFuzzer target for the media layer's RTCP video feedback (scripts/fuzz).
#include "VideoRtpFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::videoFeedbackFuzzOne(data, size)) std::abort();
  return 0;
}
