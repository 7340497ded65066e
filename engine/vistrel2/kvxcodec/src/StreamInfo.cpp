/*
 * Reads, checks and writes the info block, and maps a block index to its rectangle on the screen.
 * Parsing collects the values first and validates them at the end, so a returned StreamInfo has
 * the non-zero block size that the divisions in blockRect rely on. The writer itself checks
 * nothing.
 */
#include "StreamInfo.h"

#include "CodecGlobals.h"
#include "Exception/Exception.h"

#include <algorithm>

namespace kvx {

Rect StreamInfo::blockRect(int index) const {
  const int perRow = blocksPerRow();
  Rect r;
  r.x = blockSize * (index % perRow);
  r.y = blockSize * (index / perRow);
  // Blocks in the last column or row may be cut: with width 100 and blockSize 32, block 3 starts
  // at x = 96 and is 4 wide.
  r.width = std::min(blockSize, width - r.x);
  r.height = std::min(blockSize, height - r.y);
  return r;
}

void checkGeometry(int width, int height, int blockSize) {
  if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF)
    Exception::raisef("screen codec: invalid screen size %dx%d", width, height);
  if (blockSize <= 0 || blockSize > kMaxBlockSize)
    Exception::raisef("screen codec: invalid block size %d", blockSize);
  // Widened before multiplying, because 65535 x 65535 already overflows a 32-bit int.
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  if (bytes > KVXC_MaxScreenBytes.load(std::memory_order_relaxed))
    Exception::raisef("screen codec: screen %dx%d is larger than allowed", width, height);
  const long blocks = static_cast<long>((width + blockSize - 1) / blockSize) *
                      ((height + blockSize - 1) / blockSize);
  if (blocks >= 65536)
    Exception::raisef("screen codec: %ld blocks of %d for %dx%d", blocks, blockSize, width, height);
}

StreamInfo parseStreamInfo(const uint8_t* data, int length) {
  StreamInfo info;
  int pos = 0;
  // Null data skip the loop and leave width 0, which checkGeometry refuses.
  while (data && pos <= length - 4) {
    const int tag = data[pos];
    const int count = data[pos + 1] + 1;
    const int value = data[pos + 2] | data[pos + 3] << 8;
    switch (tag) {
    case 1:
      info.width = value;
      break;
    case 2:
      info.height = value;
      break;
    case 3:
      info.blockSize = value;
      break;
    case 4:
      info.quality = value;
      break;
    case 5:
      info.bits = value;
      break;
    default:
      break;
    }
    // Steps over values beyond the first and over unknown tags: a count byte of 2 means 3 values,
    // so 8 bytes.
    pos += 2 + 2 * count;
  }
  // Absent quality or bits tags keep their defaults, while absent geometry is still 0 and throws.
  checkGeometry(info.width, info.height, info.blockSize);
  if (info.bits < 5 || info.bits > 8)
    Exception::raisef("screen codec: invalid bits per channel %d", info.bits);
  if (info.quality != kLossyOff && (info.quality < 1 || info.quality > 10))
    Exception::raisef("screen codec: invalid lossy quality %d", info.quality);
  return info;
}

void writeStreamInfo(const StreamInfo& info, std::vector<uint8_t>& out) {
  out.clear();
  // The array position is the tag; parseStreamInfo ignores tag 0.
  const int values[6] = {0x0100, info.width, info.height, info.blockSize, info.quality, info.bits};
  for (int tag = 0; tag < 6; ++tag) {
    out.push_back(static_cast<uint8_t>(tag));
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(values[tag]));
    out.push_back(static_cast<uint8_t>(values[tag] >> 8));
  }
}

} // namespace kvx
