#pragma once

// The PNG encoder the desktop-capture library asks the application for (the
// mouse cursor picture): libpng writing into memory.

#include <cstdint>
#include <vector>

// pixels: height rows of width pixels, no gap between rows; each pixel's four
// bytes are written as they lie in memory, as red, green, blue, alpha. The
// PNG file is appended to out. False (out unchanged) for an empty image or
// when libpng cannot start; false after a libpng error while writing.
bool kvx_extpng_encode(unsigned width, unsigned height, uint32_t* pixels,
                       std::vector<uint8_t>& out);
