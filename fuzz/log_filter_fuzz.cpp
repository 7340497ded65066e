// libFuzzer target for the log file's secret filters (scripts/fuzz).
#include "LogFilterFuzzEntry.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!vxfuzz::logFilterFuzzOne(data, size)) std::abort();
  return 0;
}
