#pragma once

// Two-state alpha of a block (0 transparent, anything else opaque), as the
// lossy block mode carries it: all transparent, all opaque, runs of pixels
// that differ from or equal a reference state, or a bitmap.

#include "BitStream.h"

#include <cstdint>

namespace kvx {

// Alpha bytes are 4 bytes apart, rows stride bytes apart (pixels points at a
// block's first pixel, blue first). Returns 0 when every pixel is
// transparent (mode 0), else 1.
int encodeBlockAlpha(const uint8_t* pixels, int w, int h, int stride, WMBitStream& out);
void WriteAlphaRaw(const uint8_t* pixels, int w, int h, int stride, WMBitStream& out);
// pairs: d << 8 | s per pair.
void WriteAlphaRuns(bool firstTransparent, const uint16_t* pairs, int count, WMBitStream& out);

// Returns 0 for mode 0 (nothing written), 1 when alpha bytes were written,
// -1 when the data ended before the mode field. A runs or bitmap form that
// ends early leaves the rest of the pixels as they were; the caller sees it
// through the reader's HasOverrun().
int decodeBlockAlpha(RMBitStream& in, uint8_t* pixels, int w, int h, int stride);
void ReadAlphaRaw(RMBitStream& in, uint8_t* pixels, int w, int h, int stride);
void ReadAlphaRuns(RMBitStream& in, uint8_t* pixels, int w, int h, int stride);

} // namespace kvx
