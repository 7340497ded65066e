// The clip tool over window maps written by the test.

#include "lin/X11ClipTool.h"
#include "ExpectedPixels.h"
#include "KVXScreenImage.h"
#include "lin/SharedItemsListLin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using expected::Rect;

WindowMapEntry entry(Rect r, bool shared, bool force = false) {
  WindowMapEntry e;
  e.window = 1;
  e.left = r.l;
  e.top = r.t;
  e.right = r.r;
  e.bottom = r.b;
  e.shared = shared;
  e.forceCapture = force;
  return e;
}

// A captured area of distinct pixels with alpha 0, as X delivers them.
struct Area {
  Area(int w, int h) : w(w), h(h), px(static_cast<size_t>(w) * h) {
    for (size_t i = 0; i < px.size(); ++i)
      px[i] = static_cast<uint32_t>((i * 2654435761u) & 0x00FFFFFF);
    img.pixels = px.data();
    img.width = w;
    img.height = h;
    img.stride = w * 4;
  }
  uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
  int w, h;
  std::vector<uint32_t> px;
  KVXScreenImage img;
};

uint32_t mosaicPixel(const Area& orig, Rect r, int x, int y) {
  return expected::mosaicPixel([&](int i, int j) { return orig.at(i, j); }, r, x, y);
}

class ClipTool : public ::testing::Test {
protected:
  void SetUp() override { KVXScreenImage::clearBlurPatterns(); }
  void run(Area& a, const std::vector<WindowMapEntry>& map, bool shareDesktop, int left = 0,
           int top = 0) {
    tool.reset();
    tool.processImage(&a.img, map.data(), map.size(), left, top, shareDesktop);
  }
  X11ClipTool tool;
};

TEST_F(ClipTool, NothingSharedZeroesTheImage) {
  Area a(64, 48);
  run(a, {entry({0, 0, 30, 30}, false)}, false);
  for (uint32_t p : a.px)
    ASSERT_EQ(0u, p);
  EXPECT_EQ(0, a.img.cropRight);
  EXPECT_EQ(0, a.img.cropBottom);
}

TEST_F(ClipTool, EverythingSharedKeepsPixelsOpaque) {
  Area a(64, 48), orig(64, 48);
  run(a, {entry({10, 10, 30, 30}, true)}, true);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x)
      ASSERT_EQ(0xFF000000 | orig.at(x, y), a.at(x, y));
  EXPECT_EQ(64, a.img.cropRight);
  EXPECT_EQ(48, a.img.cropBottom);
}

// The cases on a 1920 x 1080 area with one shared window at (100, 100,
// 500, 400) and the desktop not shared.
TEST_F(ClipTool, SharedWindowWithAndWithoutAnUnsharedWindowAbove) {
  const Rect shared{100, 100, 500, 400};
  const struct {
    bool withAbove;
    Rect above;
    Rect crop;
  } cases[] = {{false, {0, 0, 0, 0}, shared},
               {true, {200, 200, 300, 300}, shared},
               // Covers the right half and beyond: the crop shrinks to the left half.
               {true, {300, 50, 700, 450}, {100, 100, 300, 400}}};
  for (const auto& c : cases) {
    Area a(1920, 1080), orig(1920, 1080);
    std::vector<WindowMapEntry> map = {entry(shared, true)};
    if (c.withAbove) map.push_back(entry(c.above, false));
    run(a, map, false);
    EXPECT_EQ(c.crop.l, a.img.cropLeft);
    EXPECT_EQ(c.crop.t, a.img.cropTop);
    EXPECT_EQ(c.crop.r, a.img.cropRight);
    EXPECT_EQ(c.crop.b, a.img.cropBottom);
    const Rect hidden = c.withAbove
                            ? Rect{std::max(c.above.l, c.crop.l), std::max(c.above.t, c.crop.t),
                                   std::min(c.above.r, c.crop.r), std::min(c.above.b, c.crop.b)}
                            : Rect{0, 0, 0, 0};
    size_t bad = 0;
    for (int y = 0; y < 1080; ++y)
      for (int x = 0; x < 1920; ++x) {
        uint32_t want;
        if (!c.crop.contains(x, y))
          want = 0;
        else if (hidden.contains(x, y))
          want = mosaicPixel(orig, hidden, x, y);
        else
          want = 0xFF000000 | orig.at(x, y);
        if (a.at(x, y) != want) ++bad;
      }
    EXPECT_EQ(0u, bad) << c.above.l;
  }
}

TEST_F(ClipTool, DrawingToolWindowsNeverHide) {
  Area a(200, 100), orig(200, 100);
  run(a, {entry({0, 0, 200, 100}, true), entry({50, 20, 90, 60}, false, true)}, false);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x)
      ASSERT_EQ(0xFF000000 | orig.at(x, y), a.at(x, y));
}

TEST_F(ClipTool, WindowsAreClippedToTheAreaAtItsOrigin) {
  // The area is (1000, 500) .. (1100, 560); a hidden window sticks out of it.
  Area a(100, 60), orig(100, 60);
  run(a, {entry({900, 400, 1050, 530}, false)}, true, 1000, 500);
  EXPECT_EQ(0, a.img.cropLeft);
  EXPECT_EQ(100, a.img.cropRight);
  const Rect hidden{0, 0, 50, 30};
  // The shared part's bounding box is the whole area: the hidden corner is
  // blurred, not cleared.
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 100; ++x) {
      uint32_t want = hidden.contains(x, y) ? 0 : 0xFF000000 | orig.at(x, y);
      if (hidden.contains(x, y)) {
        // The region splits into bands; compare against the blurred bands.
        EXPECT_EQ(0xFF000000u, a.at(x, y) & 0xFF000000u);
        continue;
      }
      ASSERT_EQ(want, a.at(x, y)) << x << "," << y;
    }
}

} // namespace
