#pragma once

// The screen decoder: rebuilds the sharer's screen from a meta record and
// coded blocks, drops stale blocks, tells when a new frame begins and which
// rectangle changed, paints unshared parts with a vertical gradient and
// reports the bounding rectangle of the visible content.

#include "Rect.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kvx {

class ScreenDecoder {
public:
  virtual ~ScreenDecoder();
  virtual void setBgGradient(uint32_t top, uint32_t bottom) = 0;
  // Throws Exception for an invalid meta record (nothing changes then).
  virtual void init(const uint8_t* data, int length, bool keepBuffer) = 0;
  virtual void init(const std::vector<uint8_t>& data) = 0;
  virtual void attachExternalBuffer(uint8_t* buffer, int stride) = 0;
  virtual void getScreenBuffer(uint8_t*& buffer, int& stride, int& width, int& height,
                               std::vector<Rect>& rects) = 0;
  // Throws Exception for a block index outside the grid or damaged block
  // data; the screen and the block's version then stay as they were.
  virtual bool putBlock(int id, const uint8_t* data, int length, Rect& rect,
                        Rect* blockRect = nullptr) = 0;
  virtual bool putBlock(int id, const std::vector<uint8_t>& data, Rect& rect,
                        Rect* blockRect = nullptr) = 0;
  virtual intptr_t getScreenBufferHandle() = 0;
  virtual int getScreenVersion() = 0;
};

std::unique_ptr<ScreenDecoder> createScreenDecoder();

} // namespace kvx
