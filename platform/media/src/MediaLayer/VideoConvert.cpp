/*
 * Converts raw pictures to I420 and back through libyuv, checking the geometry and the buffer
 * length before the library touches a pixel. Both converters map the type to a FourCC, where
 * FOURCC_ANY means unsupported, and take the bytes of a packed picture from CalcBufferSize. MJPEG
 * is accepted as input only: its size is read from the stream itself, and the decoded planes are
 * then brought to limited range in place. Nothing is kept between calls.
 */
#include "MediaLayer/VideoConvert.h"

#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/video_common.h>

#include <algorithm>
#include <vector>

namespace vxmedia {
namespace {

// Caps each side, which also bounds the size arithmetic: the largest CalcBufferSize result is
// 16384 * 16384 * 4 = 2^30 bytes, which still fits an int.
constexpr int kMaxDimension = 16384;

uint32_t fourcc(VideoType type) {
  switch (type) {
  case VideoType::kI420:
    return libyuv::FOURCC_I420;
  case VideoType::kIYUV:
    return libyuv::FOURCC_IYUV;
  case VideoType::kYV12:
    return libyuv::FOURCC_YV12;
  case VideoType::kRGB24:
    return libyuv::FOURCC_24BG;
  case VideoType::kABGR:
    return libyuv::FOURCC_ABGR;
  case VideoType::kARGB:
    return libyuv::FOURCC_ARGB;
  case VideoType::kBGRA:
    return libyuv::FOURCC_BGRA;
  case VideoType::kARGB4444:
    return libyuv::FOURCC_R444;
  case VideoType::kRGB565:
    return libyuv::FOURCC_RGBP;
  case VideoType::kARGB1555:
    return libyuv::FOURCC_RGBO;
  case VideoType::kYUY2:
    return libyuv::FOURCC_YUY2;
  case VideoType::kUYVY:
    return libyuv::FOURCC_UYVY;
  case VideoType::kMJPEG:
    return libyuv::FOURCC_MJPG;
  case VideoType::kNV12:
    return libyuv::FOURCC_NV12;
  case VideoType::kNV21:
    return libyuv::FOURCC_NV21;
  // kUnknown and numbers outside the enum end here.
  default:
    return libyuv::FOURCC_ANY;
  }
}

libyuv::RotationMode rotationMode(VideoRotation r) {
  switch (r) {
  case kVideoRotation_90:
    return libyuv::kRotate90;
  case kVideoRotation_180:
    return libyuv::kRotate180;
  case kVideoRotation_270:
    return libyuv::kRotate270;
  // A value other than the three turns counts as upright; it is not reported as an error.
  default:
    return libyuv::kRotate0;
  }
}

// A JPEG picture's YCbCr is full range (JFIF); everything after capture
// takes I420 as limited range. Through RGB with libyuv's full-range matrix
// and back with its limited one, a band of rows at a time: even bands keep
// each band's chroma rows its own, so the picture converts in place.
bool fullRangeToLimited(I420Buffer* picture) {
  constexpr int kBand = 16;
  const int width = picture->width(), height = picture->height();
  // One band of ARGB is reused for the whole picture: a width of 1280 takes 1280 * 4 * 16 = 81920
  // bytes, whatever the height.
  std::vector<uint8_t> argb(static_cast<size_t>(width) * 4 * kBand);
  const int argbStride = width * 4;
  for (int row = 0; row < height; row += kBand) {
    // The last band may be shorter: 1080 rows make 67 bands of 16 and one of 8.
    const int rows = std::min(kBand, height - row);
    uint8_t* y = picture->MutableDataY() + static_cast<ptrdiff_t>(row) * picture->StrideY();
    // `row` is a multiple of 16, so the halving is exact: the band at luma row 16 starts at chroma
    // row 8.
    uint8_t* u = picture->MutableDataU() + static_cast<ptrdiff_t>(row / 2) * picture->StrideU();
    uint8_t* v = picture->MutableDataV() + static_cast<ptrdiff_t>(row / 2) * picture->StrideV();
    // The second call overwrites the planes the first one has just read, so the order matters. A
    // failure part way leaves the earlier bands already converted.
    if (libyuv::J420ToARGB(y, picture->StrideY(), u, picture->StrideU(), v, picture->StrideV(),
                           argb.data(), argbStride, width, rows) != 0 ||
        libyuv::ARGBToI420(argb.data(), argbStride, y, picture->StrideY(), u, picture->StrideU(), v,
                           picture->StrideV(), width, rows) != 0)
      return false;
  }
  return true;
}

} // namespace

size_t CalcBufferSize(VideoType type, int width, int height) {
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) return 0;
  const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
  switch (type) {
  case VideoType::kI420:
  case VideoType::kIYUV:
  case VideoType::kYV12:
  case VideoType::kNV12:
  case VideoType::kNV21:
    // Chroma rounds up on odd sides: 5 x 3 takes 15 luma bytes and two planes of 3 x 2, 27 in all.
    return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
  case VideoType::kYUY2:
  case VideoType::kUYVY:
    // Two pixels share four bytes, so an odd width pays for a whole pair: 5 pixels take 3 * 4 = 12
    // bytes a row.
    return (w + 1) / 2 * 4 * h;
  case VideoType::kARGB4444:
  case VideoType::kRGB565:
  case VideoType::kARGB1555:
    return w * h * 2;
  case VideoType::kRGB24:
    return w * h * 3;
  case VideoType::kABGR:
  case VideoType::kARGB:
  case VideoType::kBGRA:
    return w * h * 4;
  default:
    return 0;
  }
}

// The outputs are written only on success; after false the caller's values are untouched.
bool MjpegSize(const uint8_t* sample, size_t sampleSize, int* width, int* height) {
  // A JPEG stream starts with SOI and cannot be shorter than its markers.
  if (!sample || sampleSize < 4 || sample[0] != 0xFF || sample[1] != 0xD8) return false;
  int w = 0, h = 0;
  if (libyuv::MJPGSize(sample, sampleSize, &w, &h) != 0) return false;
  if (w <= 0 || h <= 0 || w > kMaxDimension || h > kMaxDimension) return false;
  *width = w;
  *height = h;
  return true;
}

int ConvertToI420(VideoType srcType, const uint8_t* sample, int cropX, int cropY, int srcWidth,
                  int srcHeight, size_t sampleSize, VideoRotation rotation, I420Buffer* dst) {
  if (!sample || !dst || fourcc(srcType) == uint32_t(libyuv::FOURCC_ANY)) return -1;
  if (srcWidth <= 0 || srcHeight <= 0 || srcWidth > kMaxDimension || srcHeight > kMaxDimension)
    return -1;
  // `dst` has the size after rotation, so a quarter turn swaps its sides to get the source region:
  // a 480 x 640 `dst` at 90 degrees takes 640 x 480 from the source.
  const bool swap = rotation == kVideoRotation_90 || rotation == kVideoRotation_270;
  const int cropWidth = swap ? dst->height() : dst->width();
  const int cropHeight = swap ? dst->width() : dst->height();
  // Subtracting avoids the overflow that cropX + cropWidth could have. A region larger than the
  // source makes the right side negative, which refuses any offset of zero or more.
  if (cropX < 0 || cropY < 0 || cropX > srcWidth - cropWidth || cropY > srcHeight - cropHeight)
    return -1;
  // CalcBufferSize gives 0 for MJPEG, so the length test of the other branch would let any length
  // through; the stream's own header is checked instead.
  if (srcType == VideoType::kMJPEG) {
    int w = 0, h = 0;
    // The decoder writes the whole picture: it must be the announced one.
    if (!MjpegSize(sample, sampleSize, &w, &h) || w != srcWidth || h != srcHeight) return -1;
    // MJPEG is taken whole; a crop has to be done afterwards, on the I420 picture.
    if (cropX || cropY || cropWidth != srcWidth || cropHeight != srcHeight) return -1;
  } else if (sampleSize < CalcBufferSize(srcType, srcWidth, srcHeight)) {
    return -1;
  }
  if (libyuv::ConvertToI420(sample, sampleSize, dst->MutableDataY(), dst->StrideY(),
                            dst->MutableDataU(), dst->StrideU(), dst->MutableDataV(),
                            dst->StrideV(), cropX, cropY, srcWidth, srcHeight, cropWidth,
                            cropHeight, rotationMode(rotation), fourcc(srcType)) != 0)
    return -1;
  // Runs on the already rotated picture, which is fine because the range change works on pixel
  // values and not on their places. On failure `dst` may already hold changed pixels.
  if (srcType == VideoType::kMJPEG && !fullRangeToLimited(dst)) return -1;
  return 0;
}

int ConvertFromI420(const I420Buffer& src, VideoType dstType, uint8_t* dst, size_t dstSize) {
  // MJPEG has a FourCC of its own, so the FOURCC_ANY test alone would not refuse it as a target.
  if (!dst || dstType == VideoType::kMJPEG || fourcc(dstType) == uint32_t(libyuv::FOURCC_ANY))
    return -1;
  const size_t need = CalcBufferSize(dstType, src.width(), src.height());
  if (need == 0 || dstSize < need) return -1;
  // Stride 0: libyuv derives the packed stride from the width and format.
  if (libyuv::ConvertFromI420(src.DataY(), src.StrideY(), src.DataU(), src.StrideU(), src.DataV(),
                              src.StrideV(), dst, 0, src.width(), src.height(),
                              fourcc(dstType)) != 0)
    return -1;
  // The cast cannot overflow, as kMaxDimension keeps `need` at or below 2^30.
  return static_cast<int>(need);
}

} // namespace vxmedia
