#pragma once

// How the device handlers read script arguments: an integer argument is the
// value's integer data (0 without), a boolean one is true for non-zero
// integer data; "Same as System" names the system's default device.

#include "UIValue/Value.h"

#include <cstdint>

namespace devicevalues {

const char16_t kSameAsSystem[] = u"Same as System";

inline bool hasIntegerData(const sciter::value& v) {
  return v.is_int() || v.is_bool();
}

inline int integerOf(const sciter::value& v, int otherwise = 0) {
  return hasIntegerData(v) ? static_cast<int>(static_cast<int32_t>(v.raw_data())) : otherwise;
}

inline bool booleanOf(const sciter::value& v) {
  return integerOf(v, 0) != 0;
}

} // namespace devicevalues
