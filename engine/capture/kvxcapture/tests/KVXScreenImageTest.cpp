/*
 * Runs blurBox on small in-memory images and compares the resulting pixels with values worked out
 * independently here. With no pattern set, blurBox makes a mosaic. Once setBlurPatterns has stored
 * a background and an overlay, it writes those two tiled and blended instead. The pattern is
 * static state shared by all images, so the fixture clears it after each test. The tests keep a
 * copy of the pixels from before the blur, or use flat patterns whose result is known in advance.
 */
#include "KVXScreenImage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace {

// No channel is masked, so each must be at most 255 or it spills into the next one up: argb(255,
// 9, 9, 9) is 0xFF090909.
uint32_t argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  return a << 24 | r << 16 | g << 8 | b;
}

// An image over its own pixel vector, optionally with padding after each row.
struct TestImage {
  // The pixels get a clear top byte, so a blurred pixel, which is opaque, always differs from an
  // untouched one. img only points into data, so the vector must keep its buffer while img is in
  // use.
  TestImage(uint32_t w, uint32_t h, uint32_t padPixels = 0, uint32_t seed = 1)
      : pitch(w + padPixels), data(static_cast<size_t>(pitch) * h) {
    std::mt19937 rng(seed);
    for (uint32_t& p : data)
      p = rng() & 0x00FFFFFF;
    img.pixels = data.data();
    img.width = w;
    img.height = h;
    // The stride is in bytes while pitch is in pixels: a width of 20 with 5 of padding gives 100.
    img.stride = pitch * 4;
  }
  uint32_t& at(uint32_t x, uint32_t y) { return data[static_cast<size_t>(y) * pitch + x]; }
  // Must stay declared before data, whose initialiser reads it.
  uint32_t pitch;
  std::vector<uint32_t> data;
  KVXScreenImage img;
};

KVXRect rect(int32_t l, int32_t t, int32_t r, int32_t b) {
  KVXRect k;
  k.left = l;
  k.top = t;
  k.right = r;
  k.bottom = b;
  return k;
}

// The composed pixel from the formulas: tiles from the top-left corner,
// overlay alpha 0 keeps the background, 255 takes the overlay, else the
// integer blend; always opaque.
uint32_t expectedComposed(const std::vector<uint32_t>& bg, uint32_t bw, uint32_t bh,
                          const std::vector<uint32_t>& ov, uint32_t ow, uint32_t oh, uint32_t x,
                          uint32_t y) {
  // x and y are image coordinates, not offsets into the blurred rectangle, so moving the rectangle
  // does not shift the pattern.
  uint32_t b = bg[(y % bh) * bw + x % bw];
  uint32_t o = ov[(y % oh) * ow + x % ow];
  uint32_t a = o >> 24;
  uint32_t out = 0;
  for (int s = 0; s <= 16; s += 8) {
    uint32_t cb = (b >> s) & 0xFF, co = (o >> s) & 0xFF;
    // The division truncates: 200 under a black overlay at alpha 128 is 200 * 127 / 255 = 99.6,
    // stored as 99.
    uint32_t c = a == 0 ? cb : a == 255 ? co : (cb * (255 - a) + co * a) / 255;
    out |= c << s;
  }
  return out | 0xFF000000;
}

class BlurTest : public ::testing::Test {
protected:
  void TearDown() override { KVXScreenImage::clearBlurPatterns(); }
};

TEST_F(BlurTest, MosaicOfTwentySquareGivesFourFlatTilesOfTheirAverages) {
  TestImage t(40, 40);
  const std::vector<uint32_t> before = t.data;
  t.img.blurBox(rect(10, 5, 30, 25));
  // Tiles are 16 pixels wide and start at the rectangle's own corner, so 10..30 splits into 10..26
  // and a 4 pixel rest, and 5..25 likewise.
  struct Tile {
    int32_t l, tp, r, b;
  } tiles[] = {{10, 5, 26, 21}, {26, 5, 30, 21}, {10, 21, 26, 25}, {26, 21, 30, 25}};
  for (const Tile& tile : tiles) {
    uint64_t sum[3] = {0, 0, 0};
    for (int32_t y = tile.tp; y < tile.b; ++y)
      for (int32_t x = tile.l; x < tile.r; ++x)
        for (int c = 0; c < 3; ++c)
          sum[c] += (before[y * 40 + x] >> (8 * c)) & 0xFF;
    // Cut tiles are averaged over their own pixels only: 256, 64, 64 and 16 of them here.
    const uint64_t n = static_cast<uint64_t>(tile.r - tile.l) * (tile.b - tile.tp);
    const uint32_t want =
        0xFF000000 | uint32_t(sum[2] / n) << 16 | uint32_t(sum[1] / n) << 8 | uint32_t(sum[0] / n);
    for (int32_t y = tile.tp; y < tile.b; ++y)
      for (int32_t x = tile.l; x < tile.r; ++x)
        ASSERT_EQ(want, t.at(x, y)) << x << "," << y;
  }
  // Nothing outside the rectangle moved.
  for (uint32_t y = 0; y < 40; ++y)
    for (uint32_t x = 0; x < 40; ++x)
      if (x < 10 || x >= 30 || y < 5 || y >= 25) ASSERT_EQ(before[y * 40 + x], t.at(x, y));
}

TEST_F(BlurTest, EmptyRectanglesChangeNothingInBothModes) {
  const std::vector<uint32_t> bg = {argb(255, 1, 2, 3)};
  // The run without a pattern has to come first, because the pattern stays set once the second
  // pass has stored it.
  for (bool withPattern : {false, true}) {
    if (withPattern) KVXScreenImage::setBlurPatterns(bg.data(), 1, 1, 4, bg.data(), 1, 1, 4);
    TestImage t(32, 32, 3);
    // The whole buffer is compared, so a write into the 3 padding pixels of a row would show too.
    const std::vector<uint32_t> before = t.data;
    t.img.blurBox(rect(5, 5, 5, 20));
    t.img.blurBox(rect(5, 9, 20, 9));
    EXPECT_EQ(before, t.data) << withPattern;
  }
}

TEST_F(BlurTest, PatternTilesBothImagesAndBlendsByOverlayAlpha) {
  // 2 x 2 background, 3 x 1 overlay: transparent, half, opaque.
  const std::vector<uint32_t> bg = {argb(0, 200, 200, 200), argb(7, 10, 20, 30),
                                    argb(0, 40, 50, 60), argb(9, 70, 80, 90)};
  const std::vector<uint32_t> ov = {argb(0, 255, 255, 255), argb(128, 0, 0, 0), argb(255, 1, 2, 3)};
  KVXScreenImage::setBlurPatterns(bg.data(), 2, 2, 8, ov.data(), 3, 1, 12);
  // 5 pixels of padding make the pitch 25, hence the index y * 25 + x into the copy below.
  TestImage t(20, 10, 5);
  const std::vector<uint32_t> before = t.data;
  t.img.blurBox(rect(3, 2, 17, 9));
  for (uint32_t y = 0; y < 10; ++y)
    for (uint32_t x = 0; x < 20; ++x) {
      bool inside = x >= 3 && x < 17 && y >= 2 && y < 9;
      uint32_t want = inside ? expectedComposed(bg, 2, 2, ov, 3, 1, x, y) : before[y * 25 + x];
      ASSERT_EQ(want, t.at(x, y)) << x << "," << y;
    }
  // Worked by hand: 200 blended at alpha 128 over 0 gives 99.
  EXPECT_EQ(99u, (t.at(4, 2) >> 16) & 0xFF);
}

TEST_F(BlurTest, TransparentOverlayGivesTheTiledBackgroundOpaque) {
  const std::vector<uint32_t> bg = {argb(0, 1, 2, 3), argb(0, 4, 5, 6), argb(0, 7, 8, 9),
                                    argb(0, 10, 11, 12)};
  const std::vector<uint32_t> ov(3, 0);
  KVXScreenImage::setBlurPatterns(bg.data(), 2, 2, 8, ov.data(), 3, 1, 12);
  TestImage t(6, 4);
  t.img.blurBox(rect(0, 0, 6, 4));
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 6; ++x)
      ASSERT_EQ(bg[(y % 2) * 2 + x % 2] | 0xFF000000, t.at(x, y));
}

TEST_F(BlurTest, PatternGrowsWithTheImageAndKeepsItsLargestSize) {
  const std::vector<uint32_t> bg = {argb(255, 9, 9, 9)};
  const std::vector<uint32_t> ov = {argb(0, 0, 0, 0)};
  KVXScreenImage::setBlurPatterns(bg.data(), 1, 1, 4, ov.data(), 1, 1, 4);
  for (auto size :
       {std::make_pair(1280u, 720u), std::make_pair(1920u, 1080u), std::make_pair(1280u, 720u)}) {
    TestImage t(size.first, size.second);
    // Only the last 2 x 2 pixels are blurred, the part that a pattern prepared for a smaller image
    // would not reach.
    t.img.blurBox(rect(size.first - 2, size.second - 2, size.first, size.second));
    EXPECT_EQ(argb(255, 9, 9, 9), t.at(size.first - 1, size.second - 1));
  }
}

// A pattern replaced while a blur runs elsewhere: the blur keeps the pattern
// it started with alive and the result is one of the two patterns, whole.
TEST_F(BlurTest, ReplacingThePatternDuringBlursIsSafe) {
  const std::vector<uint32_t> a = {argb(255, 1, 1, 1)}, b = {argb(255, 2, 2, 2)};
  const std::vector<uint32_t> clear = {0};
  KVXScreenImage::setBlurPatterns(a.data(), 1, 1, 4, clear.data(), 1, 1, 4);
  std::atomic<bool> done{false};
  // Swaps between the two patterns as fast as it can until done is set. The pixel vectors are
  // declared before the thread and outlive it.
  std::thread setter([&] {
    for (int i = 0; !done; ++i) {
      const std::vector<uint32_t>& p = i % 2 ? a : b;
      KVXScreenImage::setBlurPatterns(p.data(), 1, 1, 4, clear.data(), 1, 1, 4);
    }
  });
  TestImage t(64, 64);
  for (int i = 0; i < 300; ++i) {
    t.img.blurBox(rect(0, 0, 64, 64));
    // Both patterns are flat, so comparing the first and last pixel reveals a blur that mixed the
    // two.
    uint32_t first = t.at(0, 0);
    ASSERT_TRUE(first == a[0] || first == b[0]);
    ASSERT_EQ(first, t.at(63, 63));
  }
  // Has to precede the join, as the setter loops until it sees the flag.
  done = true;
  setter.join();
}

TEST_F(BlurTest, EmptyPatternImagesFallBackToTheMosaic) {
  const std::vector<uint32_t> bg = {argb(255, 9, 9, 9)};
  // The background is valid and only the overlay has no width; one empty image is enough to leave
  // no pattern set.
  KVXScreenImage::setBlurPatterns(bg.data(), 1, 1, 4, bg.data(), 0, 1, 0);
  EXPECT_FALSE(KVXScreenImage::hasBlurPattern());
  // 16 x 16 is exactly one mosaic tile, so opposite corners must match.
  TestImage t(16, 16);
  t.img.blurBox(rect(0, 0, 16, 16));
  EXPECT_EQ(t.at(0, 0), t.at(15, 15));
}

} // namespace
