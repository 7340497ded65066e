#pragma once

// Conversions between raw camera or application pixel formats and I420, on
// libyuv (MJPEG through its libjpeg-turbo decoder). Every size is checked
// against the bytes given before a pixel is read.

#include "MediaLayer/VideoFrame.h"

#include <cstddef>
#include <cstdint>

namespace vxmedia {

// The raw video types; the numbers are the ones the engines exchange.
enum class VideoType {
  kUnknown = 0,
  kI420 = 1,
  kIYUV = 2,
  kRGB24 = 3,
  kABGR = 4,
  kARGB = 5,
  kARGB4444 = 6,
  kRGB565 = 7,
  kARGB1555 = 8,
  kYUY2 = 9,
  kYV12 = 10,
  kUYVY = 11,
  kMJPEG = 12,
  kNV21 = 13,
  kNV12 = 14,
  kBGRA = 15,
};

// Bytes of a picture of the type and size; 0 for MJPEG (variable), an
// unknown type or a bad size.
size_t CalcBufferSize(VideoType type, int width, int height);

// The width and height of an MJPEG picture; false when the bytes are not
// a JPEG image the decoder can read.
bool MjpegSize(const uint8_t* sample, size_t sampleSize, int* width, int* height);

// Converts a picture of `srcWidth` x `srcHeight` in `srcType` into `dst`,
// rotating it by `rotation`. The region taken starts at (cropX, cropY) and
// has the size of `dst` before rotation. Returns 0, or -1 for a bad type, a
// region outside the picture, too few bytes or undecodable MJPEG. MJPEG's
// full-range YCbCr comes out limited range, as every other type's I420.
int ConvertToI420(VideoType srcType, const uint8_t* sample, int cropX, int cropY, int srcWidth,
                  int srcHeight, size_t sampleSize, VideoRotation rotation, I420Buffer* dst);

// Converts an I420 picture into `dstType` at `dst` (room for `dstSize`
// bytes). Returns the bytes written, or -1 for a bad type or too little
// room.
int ConvertFromI420(const I420Buffer& src, VideoType dstType, uint8_t* dst, size_t dstSize);

} // namespace vxmedia
