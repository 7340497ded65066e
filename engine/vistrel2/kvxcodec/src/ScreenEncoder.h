#pragma once

// The screen encoder: compares each new screen image with the last one
// block by block, codes the changed blocks and hands them out first in,
// first out, each with its grid index and a 16-bit screen version.

#include "Rect.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kvx {

// The version carried by a block id.
inline unsigned blockVersionFromId(int id) {
  return static_cast<uint32_t>(id) / 65536u;
}
inline int blockId(uint64_t version, int index) {
  return static_cast<int>(static_cast<uint32_t>(version % 65536u) * 65536u +
                          static_cast<uint32_t>(index));
}

class ScreenEncoder {
public:
  // A walk over the changed blocks of an image (light mode).
  struct ImageInfo {
    const uint8_t* pixels = nullptr;
    int stride = 0;
    int current = -1;
    int end = 0;
  };

  virtual ~ScreenEncoder();
  virtual void setLightMode() = 0;
  virtual void setResolution(int width, int height) = 0;
  virtual void setBlockSize(int size) = 0;
  virtual void setBitsPerChannel(int bits) = 0;
  virtual void enableLossyCodec(bool on, int quality) = 0;
  virtual void getInfoBlock(std::vector<uint8_t>& out) = 0;
  virtual int findChangedRegion(const uint8_t* pixels, int stride, Rect* out) = 0;
  virtual void putImage(const uint8_t* pixels, int stride, const Rect& rect) = 0;
  virtual void invalidateOneBlock() = 0;
  virtual bool getBlock(int& id, std::vector<uint8_t>& data) = 0;
  virtual void confirm(int id, std::vector<int>& ids) = 0;
  virtual void restartStream() = 0;
  virtual uint64_t getScreenVersion() = 0;
  virtual int calcBlocksCount() = 0;
  virtual bool nextChangedBlock(ImageInfo& info) = 0;
  virtual void encodeBlock(int index, std::vector<uint8_t>& out) = 0;
};

std::unique_ptr<ScreenEncoder> createScreenEncoder();

} // namespace kvx
