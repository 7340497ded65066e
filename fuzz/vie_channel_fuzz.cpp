// libFuzzer target for the video channel's RTP receive path: the packet's
// source (bridge slot and CSRC owner, or the peer's SSRC and its place in
// the back chain) and its VP8 descriptor (scripts/fuzz).
#include "ViEChannelFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::vieChannelFuzzOne(data, size)) std::abort();
  return 0;
}
