#pragma once

// Moves the pointer of an X server to a root position.

#include <string>

namespace mctest {

// Throws std::runtime_error when the display cannot be opened.
void warpPointer(const std::string& display, int x, int y);

} // namespace mctest
