#pragma once

// The stream's meta record (info block): records of a tag byte, a count
// minus one, and that many plus one 16-bit little-endian values.

#include "Rect.h"

#include <cstdint>
#include <vector>

namespace kvx {

// Quality value of a stream whose lossy coding is off.
const int kLossyOff = 0xFFFF;
const int kMaxBlockSize = 80;

struct StreamInfo {
  int width = 0;
  int height = 0;
  int blockSize = 0;
  int quality = 2;
  int bits = 8;

  int blocksPerRow() const { return (width + blockSize - 1) / blockSize; }
  int blockCount() const { return blocksPerRow() * ((height + blockSize - 1) / blockSize); }
  // The rectangle of block index, cut at the screen's edges.
  Rect blockRect(int index) const;
};

// Throws Exception unless the geometry can be sized safely: width, height
// and block size non-zero, block size at most 80, fewer than 65536 blocks,
// width x height x 4 bytes under KVXC_MaxScreenBytes.
void checkGeometry(int width, int height, int blockSize);

// Parses and checks a meta record (geometry as above, bits per channel 5..8,
// quality 1..10 or 0xFFFF); throws Exception when it is invalid.
StreamInfo parseStreamInfo(const uint8_t* data, int length);
// The 24-byte record of six tags the encoder writes.
void writeStreamInfo(const StreamInfo& info, std::vector<uint8_t>& out);

} // namespace kvx
