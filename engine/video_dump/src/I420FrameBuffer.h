#pragma once

// A captured I420 picture as the capture handler hands it on: where its
// three planes start, its size and its row strides. The pixels belong to the
// caller and must stay valid for the call that receives the record.

#include <cstdint>

namespace tvrq {
namespace VideoProcessing {

struct I420FrameBuffer {
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  // Bytes from one row to the next; 0 means tightly packed: the width for
  // Y, (width + 1) / 2 for U and V.
  int32_t strideY = 0;
  int32_t strideU = 0;
  int32_t strideV = 0;

  int32_t rowY() const { return strideY > 0 ? strideY : width; }
  int32_t rowU() const { return strideU > 0 ? strideU : (width + 1) / 2; }
  int32_t rowV() const { return strideV > 0 ? strideV : (width + 1) / 2; }
};

} // namespace VideoProcessing
} // namespace tvrq
