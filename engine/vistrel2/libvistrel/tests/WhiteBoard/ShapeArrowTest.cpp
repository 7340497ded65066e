#include "WhiteBoard/Arrow.h"
#include "WhiteBoard/Graphics.h"
#include "WhiteBoard/Image.h"
#include "WhiteBoard/Shape.h"

#include "Reference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ARGB::Pixel;

// A row of the shape as text: '#' set, '.' clear.
std::string rowText(const WhiteBoard::Shape& s, int y) {
  std::string out;
  for (int x = 0; x < s.image().width; ++x)
    out += s.image().at(x, y) ? '#' : '.';
  return out;
}

void setRow(WhiteBoard::Shape& s, int y, const std::string& text) {
  for (size_t x = 0; x < text.size(); ++x)
    if (text[x] == '#') {
      s.moveTo(int(x), y);
      s.lineTo(int(x), y);
    }
}

} // namespace

TEST(ShapeTest, FillPaintsBetweenOutlinesAndLeavesOpenRunsEmpty) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"..#...#..", "..#####.."}, {"..##..##.", "..######."},
      {"..#......", "..#......"}, // never closed
      {"#.#.#....", "###.#...."}, // scanning resumes past the pixel after a run
      {"#..#.#..#", "####.####"}, {".........", "........."},
  };
  for (const Case& c : cases) {
    WhiteBoard::Shape s(int(c.in.size()), 1);
    setRow(s, 0, c.in);
    s.fill();
    EXPECT_EQ(c.want, rowText(s, 0)) << c.in;
  }
}

TEST(ShapeTest, LinesSetTheirPixelsAndTheEnd) {
  WhiteBoard::Shape s(8, 6);
  s.moveTo(1, 1);
  s.lineTo(6, 1); // horizontal: 1..5, then the end 6
  EXPECT_EQ(".######.", rowText(s, 1));
  s.lineTo(6, 4); // vertical: rows 1..3, then the end
  EXPECT_EQ("......#.", rowText(s, 3));
  EXPECT_EQ("......#.", rowText(s, 4));
  s.lineTo(0, 1); // H-like from the smaller x: (0,1) ... towards (6,4)
  EXPECT_EQ("#######.", rowText(s, 1));
  EXPECT_EQ("..##..#.", rowText(s, 2)); // one row down every second column
  // A steep move is not supported: only its end is set.
  WhiteBoard::Shape v(8, 8);
  v.moveTo(1, 0);
  v.lineTo(3, 7);
  int set = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      set += v.image().at(x, y) != 0;
  EXPECT_EQ(1, set);
  EXPECT_NE(0u, v.image().at(3, 7));
  // Outside: skipped.
  v.lineTo(100, 7);
  v.lineTo(100, -50);
}

// The generated bitmap against cairo's aliased fill of the same polygon:
// they may differ only on pixels at the polygon's edge.
TEST(ArrowTest, BitmapMatchesCairoFillApartFromEdgePixels) {
  WhiteBoard::Image pic(100, 80, 0);
  WhiteBoard::Graphics g(pic, 0);
  WhiteBoard::Arrow a(7);
  a.drawAt(g, 50, 40, 0xFF123456);
  const ARGB::Image& bmp = a.shape().image();
  ASSERT_EQ(62, bmp.width);
  ASSERT_EQ(42, bmp.height);
  const int W = 62, H = 42;
  const std::vector<uint8_t> ref = wbtest::cairoFill(
      W, H, {{0, 11}, {40, 11}, {40, 0}, {60, 20}, {60, 21}, {40, 41}, {40, 30}, {0, 30}});
  int bad = 0, inside = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const bool ours = bmp.at(x, y) != 0;
      if (ours) {
        ASSERT_EQ(0xFF123456u, bmp.at(x, y));
        ++inside;
      }
      if (ours == bool(ref[y * W + x])) continue;
      // An edge pixel: cairo's 3 x 3 neighbourhood holds both values.
      bool edge = false;
      for (int yy = y - 1; yy <= y + 1; ++yy)
        for (int xx = x - 1; xx <= x + 1; ++xx) {
          const bool v = xx >= 0 && yy >= 0 && xx < W && yy < H && ref[yy * W + xx];
          edge |= v != bool(ref[y * W + x]);
        }
      bad += !edge;
    }
  EXPECT_GT(inside, 40 * 19 + 15 * 20); // the shaft and most of the head
  if (bad) ADD_FAILURE() << bad << " pixels differ inside; " << wbtest::writePng(bmp, "arrow");
}

TEST(ArrowTest, RectangleAndDistance) {
  WhiteBoard::Image pic(200, 100, 0xFFFFFFFF);
  WhiteBoard::Graphics g(pic, 0xFFFFFFFF);
  WhiteBoard::Arrow a(7);
  a.drawAt(g, 31, 21, 0xFF0000FF);
  EXPECT_EQ(0, a.rect().x0);
  EXPECT_EQ(0, a.rect().y0);
  EXPECT_EQ(62, a.rect().x1);
  EXPECT_EQ(42, a.rect().y1);
  EXPECT_EQ(31, a.centerX());
  EXPECT_EQ(21, a.centerY());
  EXPECT_EQ(0u, a.calcDistanceTo(62, 42));
  EXPECT_EQ(0u, a.calcDistanceTo(0, 0));
  EXPECT_EQ(1000000000u, a.calcDistanceTo(63, 42));
  EXPECT_EQ(1000000000u, a.calcDistanceTo(0, -1));
  EXPECT_TRUE(a.isDrawn());
  EXPECT_EQ(0xFF0000FFu, a.color());
}

TEST(ArrowTest, DrawnTwiceLeavesTheFirstPlaceAsItWas) {
  WhiteBoard::Image pic(200, 120, 0xFFFFFFFF);
  WhiteBoard::Graphics g(pic, 0xFFFFFFFF);
  // Something under the arrow that must come back.
  g.setDrawColor(0xFF00AA00);
  g.drawLine(10, 10, 100, 60);
  g.drawLine(5, 70, 30, -60);
  ARGB::Image before;
  before.copyFrom(pic.pixels());
  WhiteBoard::Arrow a(7);
  a.drawAt(g, 40, 30, 0xFF0000FF);
  EXPECT_EQ(0xFF0000FFu, pic.pixels().at(40, 30));
  a.drawAt(g, 150, 90, 0xFFFF0000); // another place and colour
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < 100; ++x)
      ASSERT_EQ(before.at(x, y), pic.pixels().at(x, y)) << x << "," << y;
  // Lifted: the whole picture is as before.
  a.restoreImage(g);
  EXPECT_FALSE(a.isDrawn());
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 200; ++x)
      ASSERT_EQ(before.at(x, y), pic.pixels().at(x, y)) << x << "," << y;
  a.restoreImage(g); // not drawn: nothing
}

TEST(ArrowTest, PartlyOutsideThePicture) {
  WhiteBoard::Image pic(50, 30, 0xFFFFFFFF);
  WhiteBoard::Graphics g(pic, 0xFFFFFFFF);
  WhiteBoard::Arrow a(7);
  a.drawAt(g, 2, 3, 0xFF0000FF);
  a.drawAt(g, 49, 29, 0xFF0000FF);
  a.drawAt(g, -500, 900, 0xFF0000FF);
  a.restoreImage(g);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 50; ++x)
      ASSERT_EQ(0xFFFFFFFFu, pic.pixels().at(x, y)) << x << "," << y;
}
