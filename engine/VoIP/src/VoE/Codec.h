#pragma once

// One row of the voice engine's codec table.

#include <cstdint>
#include <string>

namespace kvx {
namespace VoE {

struct Codec {
  int32_t payloadType = -1;
  int32_t clockRate = 0;
  std::string name;
  int32_t channels = 0;
};

} // namespace VoE
} // namespace kvx
