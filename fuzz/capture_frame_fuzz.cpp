// libFuzzer target for a camera buffer's way to an I420 picture: the sizes
// the driver reports, the bytes it says it used, MJPEG bytes (scripts/fuzz).
#include "CaptureFrameFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::captureFrameFuzzOne(data, size)) std::abort();
  return 0;
}
