// libFuzzer target for the video channel's RTCP dialect: the block parser
// and writer, and the examination of incoming compound packets with flow
// control and picture loss indications (scripts/fuzz).
#include "ZelqRtcpFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::zelqRtcpFuzzOne(data, size)) std::abort();
  return 0;
}
