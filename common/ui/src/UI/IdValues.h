#pragma once

// 64-bit identifiers cross to the scripts as decimal text: a script number
// holds only 53 bits exactly.

#include "UIValue/Value.h"

#include <cstdint>

namespace json {

// A script string of the value in decimal (no sign, grouping or leading
// zeros).
sciter::value to_str_val(uint64_t value);

// A string's text, or the simple text form of any other value, read as an
// unsigned 64-bit decimal with an optional sign ("-1" wraps to 2^64-1). Any
// other text, or a number beyond 64 bits, logs a warning and gives 0.
uint64_t from_str_val(const sciter::value& value);

} // namespace json
