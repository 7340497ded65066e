// libFuzzer target for the meeting chat's display text: storage-file
// detection with the JSON-literal reader and the linkifier (scripts/fuzz).
#include "MeetingChatFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::meetingChatFuzzOne(data, size)) std::abort();
  return 0;
}
