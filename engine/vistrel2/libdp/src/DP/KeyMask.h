#pragma once

// Node keys authenticate nodes to the server and to each other, so no log
// line shows one. Log texts that name a key print this mask in its place,
// keeping their wording: "My KEY 0x%08X" becomes "My KEY 0x%s" with
// maskKey(key).

#include <cstdint>

namespace DP {

// As wide as the eight hexadecimal digits it replaces.
constexpr const char* KEY_MASK = "********";

inline const char* maskKey(uint32_t /*key*/) {
  return KEY_MASK;
}

} // namespace DP
