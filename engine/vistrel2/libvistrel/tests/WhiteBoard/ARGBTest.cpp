#include "WhiteBoard/ARGB.h"

#include "Exception/Exception.h"

#include <gtest/gtest.h>

namespace {

// Each pixel holds its own coordinates, so a misplaced copy shows.
void paintCoords(const ARGB::ImageView& v) {
  for (int y = 0; y < v.height; ++y)
    for (int x = 0; x < v.width; ++x)
      v.at(x, y) = 0xFF000000u | (uint32_t(y) << 8) | uint32_t(x);
}

} // namespace

TEST(ARGBImageTest, CreateKeepsALargeEnoughBlock) {
  ARGB::Image img(10, 8);
  EXPECT_EQ(40, img.stride);
  EXPECT_EQ(320u, img.capacity());
  const uint8_t* block = img.data;
  img.create(4, 5);
  EXPECT_EQ(block, img.data);
  EXPECT_EQ(16, img.stride);
  EXPECT_EQ(320u, img.capacity());
  img.create(20, 20);
  EXPECT_EQ(1600u, img.capacity());
  img.destroy();
  EXPECT_EQ(nullptr, img.data);
  EXPECT_EQ(0, img.width);
  EXPECT_THROW(img.create(-1, 4), Exception);
  EXPECT_THROW(img.create(1 << 20, 1 << 20), Exception);
}

TEST(ARGBImageTest, FillWithEqualAndUnequalBytes) {
  ARGB::Image img(7, 3);
  ARGB::fill(img, 0x7F7F7F7F);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x)
      ASSERT_EQ(0x7F7F7F7Fu, img.at(x, y));
  ARGB::fill(img, 0xFF102030);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x)
      ASSERT_EQ(0xFF102030u, img.at(x, y));
}

TEST(ARGBImageTest, CopyFromAView) {
  ARGB::Image src(6, 4);
  paintCoords(src);
  // A view of the middle of src: its stride is src's, not width x 4.
  ARGB::ImageView mid = src;
  mid.data += src.stride + 4;
  mid.width = 3;
  mid.height = 2;
  ARGB::Image copy;
  copy.copyFrom(mid);
  ASSERT_EQ(3, copy.width);
  ASSERT_EQ(12, copy.stride);
  EXPECT_EQ(0xFF000101u, copy.at(0, 0));
  EXPECT_EQ(0xFF000203u, copy.at(2, 1));
}

TEST(ARGBImageTest, BackupAndRestoreClipToThePicture) {
  struct Case {
    ARGB::NormalizedRect r;
    int w, h;   // saved size
    int sx, sy; // first saved picture pixel
  } cases[] = {
      {{2, 1, 4, 2}, 3, 2, 2, 1},     // inside
      {{-3, -2, 1, 1}, 2, 2, 0, 0},   // over the top-left corner
      {{8, 6, 20, 20}, 2, 2, 8, 6},   // over the bottom-right corner
      {{-5, 3, 50, 3}, 10, 1, 0, 3},  // wider than the picture
      {{10, 0, 12, 3}, 0, 0, 0, 0},   // right of it
      {{0, -9, 3, -1}, 0, 0, 0, 0},   // above it
      {{-4, -4, -1, -1}, 0, 0, 0, 0}, // beyond the corner
  };
  for (const Case& c : cases) {
    ARGB::Image pic(10, 8);
    paintCoords(pic);
    ARGB::Image saved;
    saved.backup(c.r, pic);
    ASSERT_EQ(c.w, saved.width) << c.r.x0 << "," << c.r.y0;
    ASSERT_EQ(c.h, saved.height) << c.r.x0 << "," << c.r.y0;
    if (c.w) EXPECT_EQ(pic.at(c.sx, c.sy), saved.at(0, 0));
    // Draw over the picture, then put the saved part back: exactly the
    // saved pixels return, at the clipped corner, and nothing else moves.
    ARGB::fill(pic, 0x11223344);
    saved.restore(c.r.x0, c.r.y0, pic);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 10; ++x) {
        const bool in = x >= c.sx && x < c.sx + c.w && y >= c.sy && y < c.sy + c.h;
        const uint32_t want = in ? 0xFF000000u | uint32_t(y) << 8 | uint32_t(x) : 0x11223344u;
        ASSERT_EQ(want, pic.at(x, y))
            << "rect " << c.r.x0 << "," << c.r.y0 << " at " << x << "," << y;
      }
  }
}

TEST(ARGBImageTest, RestoreIntoASmallerPictureIsClipped) {
  ARGB::Image big(10, 10);
  paintCoords(big);
  ARGB::Image saved;
  saved.backup({0, 0, 9, 9}, big);
  ARGB::Image small(4, 3);
  ARGB::fill(small, 0);
  saved.restore(2, 1, small);
  EXPECT_EQ(0u, small.at(1, 2));
  EXPECT_EQ(0xFF000000u, small.at(2, 1));
  EXPECT_EQ(0xFF000101u, small.at(3, 2));
}
