#include "KVXScreenImage.h"

#include "Log/Log.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Held through shared pointers so that a blur keeps the pattern it started
// with alive while the application installs another one.
std::shared_ptr<KVXCropBgPattern> s_pattern;

std::shared_ptr<KVXCropBgPattern> currentPattern() {
  return std::atomic_load(&s_pattern);
}

inline uint32_t channel(uint32_t px, int shift) {
  return (px >> shift) & 0xFF;
}

} // namespace

uint32_t* KVXImageBuf::create(uint32_t w, uint32_t h) {
  m_data.reset(new uint32_t[static_cast<size_t>(w) * h]);
  width = w;
  height = h;
  stride = w * 4;
  return m_data.get();
}

void KVXImageBuf::load(const void* src, uint32_t w, uint32_t h, uint32_t srcStride) {
  uint32_t* dst = create(w, h);
  const uint8_t* row = static_cast<const uint8_t*>(src);
  for (uint32_t y = 0; y < h; ++y, row += srcStride)
    std::memcpy(dst + static_cast<size_t>(y) * w, row, static_cast<size_t>(w) * 4);
}

void KVXCropBgPattern::resize(uint32_t w, uint32_t h) {
  uint32_t* out = composed.create(w, h);
  const uint32_t* bg = background.data();
  const uint32_t* ov = overlay.data();
  for (uint32_t y = 0; y < h; ++y) {
    const uint32_t* bgRow = bg + static_cast<size_t>(y % background.height) * background.width;
    const uint32_t* ovRow = ov + static_cast<size_t>(y % overlay.height) * overlay.width;
    uint32_t* dst = out + static_cast<size_t>(y) * w;
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t b = bgRow[x % background.width];
      const uint32_t o = ovRow[x % overlay.width];
      const uint32_t a = o >> 24;
      uint32_t px;
      if (a == 0) {
        px = b;
      } else if (a == 255) {
        px = o;
      } else {
        px = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
          uint32_t c = (channel(b, shift) * (255 - a) + channel(o, shift) * a) / 255;
          px |= std::min<uint32_t>(c, 255) << shift;
        }
      }
      dst[x] = (px & 0x00FFFFFF) | 0xFF000000;
    }
  }
}

void KVXScreenImage::setBlurPatterns(const void* bg, uint32_t bgWidth, uint32_t bgHeight,
                                     uint32_t bgStride, const void* overlay, uint32_t ovWidth,
                                     uint32_t ovHeight, uint32_t ovStride) {
  if (!bg || !overlay || !bgWidth || !bgHeight || !ovWidth || !ovHeight || bgStride < bgWidth * 4 ||
      ovStride < ovWidth * 4) {
    // An empty image cannot be tiled; hiding falls back to the mosaic.
    VXLOG(Log::WRN,
          "KVXScreenImage::setBlurPatterns() - empty or malformed image, pattern dropped");
    clearBlurPatterns();
    return;
  }
  auto pattern = std::make_shared<KVXCropBgPattern>();
  pattern->background.load(bg, bgWidth, bgHeight, bgStride);
  pattern->overlay.load(overlay, ovWidth, ovHeight, ovStride);
  std::atomic_store(&s_pattern, std::move(pattern));
}

void KVXScreenImage::clearBlurPatterns() {
  std::atomic_store(&s_pattern, std::shared_ptr<KVXCropBgPattern>());
}

bool KVXScreenImage::hasBlurPattern() {
  return static_cast<bool>(currentPattern());
}

void KVXScreenImage::blurBox(const KVXRect& r) {
  KVXRect rect;
  rect.left = std::max<int32_t>(r.left, 0);
  rect.top = std::max<int32_t>(r.top, 0);
  rect.right = std::min<int64_t>(r.right, width);
  rect.bottom = std::min<int64_t>(r.bottom, height);
  if (rect.left >= rect.right || rect.top >= rect.bottom || !pixels) return;

  std::shared_ptr<KVXCropBgPattern> pattern = currentPattern();
  if (!pattern) {
    mosaic(rect);
    return;
  }
  if (pattern->composed.width < width || pattern->composed.height < height)
    pattern->resize(width, height);
  const uint32_t* src = pattern->composed.data();
  const size_t count = static_cast<size_t>(rect.right - rect.left) * 4;
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    uint8_t* dst = reinterpret_cast<uint8_t*>(pixels) + static_cast<size_t>(y) * stride;
    std::memcpy(dst + static_cast<size_t>(rect.left) * 4,
                src + static_cast<size_t>(y) * pattern->composed.width + rect.left, count);
  }
}

void KVXScreenImage::mosaic(const KVXRect& rect) {
  auto row = [this](int32_t y) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) +
                                       static_cast<size_t>(y) * stride);
  };
  for (int32_t top = rect.top; top < rect.bottom; top += 16) {
    const int32_t bandH = std::min<int32_t>(16, rect.bottom - top);
    uint32_t* first = row(top);
    for (int32_t left = rect.left; left < rect.right; left += 16) {
      const int32_t blockW = std::min<int32_t>(16, rect.right - left);
      uint64_t b = 0, g = 0, rd = 0;
      for (int32_t y = top; y < top + bandH; ++y) {
        const uint32_t* p = row(y) + left;
        for (int32_t x = 0; x < blockW; ++x) {
          b += p[x] & 0xFF;
          g += (p[x] >> 8) & 0xFF;
          rd += (p[x] >> 16) & 0xFF;
        }
      }
      const uint64_t n = static_cast<uint64_t>(blockW) * bandH;
      const uint32_t px = 0xFF000000 | std::min<uint64_t>(rd / n, 255) << 16 |
                          std::min<uint64_t>(g / n, 255) << 8 | std::min<uint64_t>(b / n, 255);
      std::fill(first + left, first + left + blockW, px);
    }
    const size_t count = static_cast<size_t>(rect.right - rect.left) * 4;
    for (int32_t y = top + 1; y < top + bandH; ++y)
      std::memcpy(row(y) + rect.left, first + rect.left, count);
  }
}
