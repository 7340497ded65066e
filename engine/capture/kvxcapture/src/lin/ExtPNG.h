#pragma once

// The application's PNG encoder (libpng into memory): pixels are height rows
// of width pixels without gaps, each four bytes red, green, blue, alpha in
// memory order; the file is appended to out.

#include <cstdint>
#include <vector>

bool kvx_extpng_encode(unsigned width, unsigned height, uint32_t* pixels,
                       std::vector<uint8_t>& out);
