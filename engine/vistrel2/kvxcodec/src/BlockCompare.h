#pragma once

// Whether a block of a new image differs from the stored one, by the
// compare modes of the encoder. Pixels are 0xAARRGGBB words; alpha 0 is
// transparent. Both pictures hold w x h pixels at their strides.

#include <cstdint>

namespace kvx {

// The compare mode a setting of KVXC_IsBlockChangedV gives (6: dynamic,
// from the dynamic type 2..4).
int effectiveCompareMode(unsigned setting, int dynamicType);

bool isBlockChanged(const uint8_t* a, int strideA, const uint8_t* b, int strideB, int w, int h,
                    int mode);
// Modes 2..4: exactly one transparent, or both opaque and some channel
// differs by a distance whose bits meet the mask (0xE0, 0xF0, 0xF8).
bool compareBlocksDist(const uint8_t* a, int strideA, const uint8_t* b, int strideB, int w, int h,
                       uint32_t mask);

} // namespace kvx
