// libFuzzer target for the media layer's RTP path: header reading, the
// jitter buffer, every decoder, concealment and telephone events
// (scripts/fuzz).
#include "MediaPacketFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::rtpFuzzOne(data, size)) std::abort();
  return 0;
}
