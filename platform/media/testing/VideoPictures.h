#pragma once

// Synthetic pictures for the video tests: a gradient with a moving square,
// different for every index, so encoders see motion and detail.

#include "MediaLayer/VideoFrame.h"

#include <libyuv/compare.h>

#include <cstdint>

namespace mediatest {

inline vxmedia::RefPtr<vxmedia::I420Buffer> movingPicture(int w, int h, int index) {
  auto b = vxmedia::I420Buffer::Create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool square =
          x >= (index * 3) % w && x < (index * 3) % w + w / 5 && y >= h / 3 && y < h / 3 + h / 5;
      b->MutableDataY()[y * b->StrideY() + x] =
          square ? 235 : static_cast<uint8_t>(16 + (x * 200 / w + y * 19 / h) % 200);
    }
  for (int y = 0; y < b->ChromaHeight(); ++y)
    for (int x = 0; x < b->ChromaWidth(); ++x) {
      b->MutableDataU()[y * b->StrideU() + x] =
          static_cast<uint8_t>(64 + x * 128 / b->ChromaWidth());
      b->MutableDataV()[y * b->StrideV() + x] =
          static_cast<uint8_t>(64 + y * 128 / b->ChromaHeight());
    }
  return b;
}

inline double psnr(const vxmedia::I420Buffer& a, const vxmedia::I420Buffer& b) {
  return libyuv::I420Psnr(a.DataY(), a.StrideY(), a.DataU(), a.StrideU(), a.DataV(), a.StrideV(),
                          b.DataY(), b.StrideY(), b.DataU(), b.StrideU(), b.DataV(), b.StrideV(),
                          a.width(), a.height());
}

inline bool samePixels(const vxmedia::I420Buffer& a, const vxmedia::I420Buffer& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.DataY()[y * a.StrideY() + x] != b.DataY()[y * b.StrideY() + x]) return false;
  for (int y = 0; y < a.ChromaHeight(); ++y)
    for (int x = 0; x < a.ChromaWidth(); ++x)
      if (a.DataU()[y * a.StrideU() + x] != b.DataU()[y * b.StrideU() + x] ||
          a.DataV()[y * a.StrideV() + x] != b.DataV()[y * b.StrideV() + x])
        return false;
  return true;
}

} // namespace mediatest

#include <cstdio>
#include <jpeglib.h>
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <vector>

namespace mediatest {

// A baseline JPEG (4:2:0, as cameras send MJPEG) of three-component rows
// in `space` (RGB, or YCbCr taken as it stands), by libjpeg-turbo.
inline std::vector<uint8_t> jpegOf(std::vector<uint8_t>& pixels, int w, int h, J_COLOR_SPACE space,
                                   int quality) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = space;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = &pixels[static_cast<size_t>(c.next_scanline) * w * 3];
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> bytes(out, out + size);
  jpeg_destroy_compress(&c);
  free(out);
  return bytes;
}

// A JPEG of a synthetic RGB picture.
inline std::vector<uint8_t> jpegPicture(int w, int h, int index, int quality = 85) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = static_cast<uint8_t>(x * 255 / w);
      p[1] = static_cast<uint8_t>(y * 255 / h);
      p[2] = static_cast<uint8_t>((x + y + index * 7) & 0xFF);
    }
  return jpegOf(rgb, w, h, JCS_RGB, quality);
}

// A JPEG of one full-range YCbCr colour all over.
inline std::vector<uint8_t> flatJpeg(int w, int h, uint8_t y, uint8_t cb, uint8_t cr) {
  std::vector<uint8_t> ycc(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < ycc.size(); i += 3) {
    ycc[i] = y;
    ycc[i + 1] = cb;
    ycc[i + 2] = cr;
  }
  return jpegOf(ycc, w, h, JCS_YCbCr, 100);
}

// A JPEG picture as limited-range I420 by libyuv over the whole picture at
// once: decoded as it stands, to RGB with the full-range matrix, then to
// I420 (libyuv's own JPEG-to-RGB takes the YCbCr as limited); null when
// the bytes do not decode.
inline vxmedia::RefPtr<vxmedia::I420Buffer> limitedI420OfJpeg(const std::vector<uint8_t>& jpeg,
                                                              int w, int h) {
  auto full = vxmedia::I420Buffer::Create(w, h), b = vxmedia::I420Buffer::Create(w, h);
  std::vector<uint8_t> argb(static_cast<size_t>(w) * h * 4);
  if (libyuv::MJPGToI420(jpeg.data(), jpeg.size(), full->MutableDataY(), full->StrideY(),
                         full->MutableDataU(), full->StrideU(), full->MutableDataV(),
                         full->StrideV(), w, h, w, h) != 0 ||
      libyuv::J420ToARGB(full->DataY(), full->StrideY(), full->DataU(), full->StrideU(),
                         full->DataV(), full->StrideV(), argb.data(), w * 4, w, h) != 0 ||
      libyuv::ARGBToI420(argb.data(), w * 4, b->MutableDataY(), b->StrideY(), b->MutableDataU(),
                         b->StrideU(), b->MutableDataV(), b->StrideV(), w, h) != 0)
    return nullptr;
  return b;
}

} // namespace mediatest
