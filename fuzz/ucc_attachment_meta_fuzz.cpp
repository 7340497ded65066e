// libFuzzer target for the attachment metas and link-preview metadata read by the chat model
// (scripts/fuzz).
#include "UccAttachmentMetaFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::attachmentMetaFuzzOne(data, size).ok) abort();
  return 0;
}
