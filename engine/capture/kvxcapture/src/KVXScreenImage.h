#pragma once

// A captured desktop picture (32-bit pixels, memory order blue, green, red,
// alpha) and the hiding of what must not be seen: a process-wide blur
// pattern painted over it, or, without a pattern, a mosaic of 16 x 16 tiles.

#include <cstdint>
#include <memory>

struct KVXRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// Width x height pixels, stride width x 4, owned.
class KVXImageBuf {
public:
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0;

  // Uninitialised pixels of that size; the previous ones are freed.
  uint32_t* create(uint32_t w, uint32_t h);
  // Copies h rows of w pixels, stepping the source by srcStride bytes.
  void load(const void* src, uint32_t w, uint32_t h, uint32_t srcStride);
  uint32_t* data() const { return m_data.get(); }

private:
  std::unique_ptr<uint32_t[]> m_data;
};

class KVXCropBgPattern {
public:
  KVXImageBuf background;
  KVXImageBuf overlay;
  KVXImageBuf composed; // 0 x 0 until the first resize

  // Rebuilds composed at w x h: both images tiled from the top-left corner,
  // the overlay blended by its alpha, the result opaque.
  void resize(uint32_t w, uint32_t h);
};

// Capture-phase durations of the engine that produced an image, summed until
// the capture thread reads and zeroes them for its statistics.
struct KVXCapturePhases {
  uint64_t grabUs = 0;
  uint64_t mapUs = 0;
  uint64_t clipUs = 0;
  uint64_t captures = 0;
};

class KVXScreenImage {
public:
  uint32_t* pixels = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t stride = 0; // bytes
  // Holds everything shared; all 0 when nothing is.
  int32_t cropLeft = 0;
  int32_t cropTop = 0;
  int32_t cropRight = 0;
  int32_t cropBottom = 0;
  // Where the top-left pixel lies on the desktop (the captured monitor's
  // corner): the crop moved by it is the shared area in desktop coordinates.
  int32_t originLeft = 0;
  int32_t originTop = 0;
  // The producing engine's phase counters; null when it keeps none.
  KVXCapturePhases* phases = nullptr;

  // Replaces the process-wide pattern with one built from copies of the two
  // images. A blur in progress finishes with the pattern it started with.
  static void setBlurPatterns(const void* bg, uint32_t bgWidth, uint32_t bgHeight,
                              uint32_t bgStride, const void* overlay, uint32_t ovWidth,
                              uint32_t ovHeight, uint32_t ovStride);
  // Drops the pattern: blurs become mosaics again.
  static void clearBlurPatterns();
  static bool hasBlurPattern();

  // Hides the rectangle (image coordinates, right and bottom exclusive; the
  // caller keeps it inside the image).
  void blurBox(const KVXRect& rect);

private:
  void mosaic(const KVXRect& rect);
};
