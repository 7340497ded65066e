// libFuzzer target for the media transport's receive side: the RTP header
// reader and writer, bridge packet classification with pings of every
// length, SRTP unprotection and the engine's active-speaker parsing
// (scripts/fuzz).
#include "RtpMediaFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::rtpMediaFuzzOne(data, size)) std::abort();
  return 0;
}
