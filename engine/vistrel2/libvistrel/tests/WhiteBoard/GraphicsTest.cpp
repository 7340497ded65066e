#include "WhiteBoard/Graphics.h"

#include "Reference.h"
#include "WhiteBoard/Image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace {

using ARGB::Pixel;
using WhiteBoard::Graphics;

struct Board {
  WhiteBoard::Image pic;
  Graphics g;
  Board(int w, int h, Pixel bg = 0, Pixel erase = 0xD0FFFFFF) : pic(w, h, bg), g(pic, erase) {}
  Pixel at(int x, int y) const { return pic.pixels().at(x, y); }
};

} // namespace

TEST(GraphicsTest, OpaqueStampWritesFullCellsAndBlendsTheRest) {
  Board b(10, 10, 0xFF000000);
  b.g.drawPoint(5, 5, 0xFF102030);
  EXPECT_FALSE(b.pic.isBlank());
  // Mask top-left at (5 - 2, 5 - 2).
  EXPECT_EQ(0xFF102030u, b.at(4, 4)); // cell 255: written as is
  // Cell 70 over opaque black: rgb = 70 x c / 255.
  EXPECT_EQ(0xFF04080Du, b.at(3, 3));
  // Outside the mask: untouched.
  EXPECT_EQ(0xFF000000u, b.at(2, 3));
  EXPECT_EQ(0xFF000000u, b.at(7, 5));
}

TEST(GraphicsTest, StampBlendsOverTransparentOpaqueAndHalfTransparent) {
  struct Case {
    Pixel dst, colour;
    int cellRow, cellCol;
    Pixel want;
  } cases[] = {
      // Transparent: the colour with alpha e = A x m / 255.
      {0x00000000, 0xE8FF0000, 1, 1, 0xE8FF0000}, // m 255: e 232
      {0x00000000, 0xE8FF0000, 0, 0, 0x3FFF0000}, // m 70: e 63
      {0x00123456, 0xFF00FF00, 0, 0, 0x4600FF00}, // opaque colour, m 70: e 70
      // Opaque: rgb blended, alpha stays 255.
      {0xFF000000, 0xE8FFFFFF, 1, 1, 0xFFE8E8E8}, // e 232
      {0xFFFFFFFF, 0xFF000000, 0, 1, 0xFF262626}, // m 217: (38 x 255) / 255
      // Half transparent: rgb blended, alpha += (255 - a) x e / 255.
      {0x80FFFFFF, 0xFF000000, 0, 1, 0xEC262626}, // 128 + 127 x 217 / 255 = 236
      {0x80000000, 0xE8FF0000, 1, 1, 0xF3E80000}, // 128 + 127 x 232 / 255 = 243
  };
  for (const Case& c : cases) {
    Board b(8, 8, c.dst);
    b.g.drawPoint(4, 4, c.colour);
    EXPECT_EQ(c.want, b.at(2 + c.cellCol, 2 + c.cellRow))
        << std::hex << c.dst << " " << c.colour << " cell " << c.cellRow << "," << c.cellCol;
  }
}

TEST(GraphicsTest, ZeroMaskAndZeroWeightLeaveThePixel) {
  Board b(30, 30, 0x80102030);
  b.g.erasePoint(15, 15); // 21 x 21 mask: corner cells are 0
  EXPECT_EQ(0x80102030u, b.at(15 - 10, 15 - 10));
  EXPECT_EQ(0xD0FFFFFFu, b.at(15, 15));
  Board t(8, 8, 0x11223344);
  t.g.drawPoint(4, 4, 0x01FFFFFF); // e = 1 x m / 255 = 0 everywhere
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      ASSERT_EQ(0x11223344u, t.at(x, y));
}

// With A < 255 a segment uses A / n for its runs and stamps, so overlapping
// stamps do not build up: 0xE8 / 4 = 58.
TEST(GraphicsTest, TranslucentSegmentsSpreadAlphaOverThePenWidth) {
  Board b(40, 40);
  b.g.setDrawColor(0xE8FF0000);
  b.g.do_drawVLine(20, 5, 20);
  // Run rows 5..24, columns 18..21; the middle rows get one run and no stamp.
  for (int x = 18; x < 22; ++x)
    EXPECT_EQ(0x3AFF0000u, b.at(x, 12)) << x;
  EXPECT_EQ(0u, b.at(17, 12));
  EXPECT_EQ(0u, b.at(22, 12));
  // Row 3 lies only under the upper stamp's first mask row: e = 58 x m / 255.
  EXPECT_EQ(uint32_t(58 * 199 / 255) << 24 | 0xFF0000u, b.at(20, 3));
  // The same on a horizontal segment.
  Board h(40, 40);
  h.g.setDrawColor(0xE8FF0000);
  h.g.do_drawHLine(30, 20, -20);
  EXPECT_EQ(0x3AFF0000u, h.at(20, 18));
  EXPECT_EQ(0x3AFF0000u, h.at(20, 21));
  EXPECT_EQ(0u, h.at(20, 22));
}

TEST(GraphicsTest, OpaqueRunsAreWrittenDirectly) {
  Board b(40, 40, 0x80808080);
  b.g.setDrawColor(0xFF0000FF);
  b.g.do_drawHLine(5, 20, 30);
  for (int x = 5; x < 35; ++x)
    for (int y = 18; y < 22; ++y)
      ASSERT_EQ(0xFF0000FFu, b.at(x, y)) << x << "," << y;
}

TEST(GraphicsTest, EraseWritesTheEraseColourWithoutBlending) {
  Board b(60, 60, 0xFFFF0000);
  b.g.do_eraseHLikeLine(10, 10, 30, 20);
  int erased = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 60; ++x) {
      const Pixel p = b.at(x, y);
      ASSERT_TRUE(p == 0xFFFF0000u || p == 0xD0FFFFFFu) << std::hex << p << " at " << x << "," << y;
      erased += p == 0xD0FFFFFFu;
    }
  EXPECT_GT(erased, 30 * 21 / 2);
  // The host erases with its background.
  Board host(40, 40, 0xFFFFFFFF, 0xFFFFFFFF);
  host.g.drawPoint(20, 20, 0xFF000000);
  host.g.do_eraseVLine(20, 10, 20);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      ASSERT_EQ(0xFFFFFFFFu, host.at(x, y));
}

TEST(GraphicsTest, DrawImageSkipsZeroPixels) {
  ARGB::Image src(3, 2);
  const Pixel px[2][3] = {{0, 0x00000001, 0xFF00FF00}, {0x80FFFFFF, 0, 0x00FFFFFF}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      src.at(x, y) = px[y][x];
  Board b(5, 5, 0xFF123456);
  b.g.drawImage(2, 3, src);
  EXPECT_EQ(0xFF123456u, b.at(2, 3));
  EXPECT_EQ(0x00000001u, b.at(3, 3));
  EXPECT_EQ(0xFF00FF00u, b.at(4, 3));
  EXPECT_EQ(0x80FFFFFFu, b.at(2, 4));
  EXPECT_EQ(0xFF123456u, b.at(3, 4));
  // Partly and wholly outside: clipped.
  b.g.drawImage(-2, -1, src);
  EXPECT_EQ(0x00FFFFFFu, b.at(0, 0));
  b.g.drawImage(5, 0, src);
  b.g.drawImage(-3, 0, src);
  b.g.drawImage(0, -2, src);
  EXPECT_EQ(0xFF00FF00u, b.at(4, 3));
}

// Every operation near each edge draws, inside a small picture, exactly what
// it draws at the same place of a larger picture that holds the whole
// shape; nothing is written outside (AddressSanitizer watches).
TEST(GraphicsTest, ClippingAtEveryEdge) {
  typedef std::function<void(Graphics&, int, int)> Op;
  struct Named {
    const char* name;
    Op op;
  } ops[] = {
      {"point", [](Graphics& g, int x, int y) { g.drawPoint(x, y, 0xFF00FF00); }},
      {"erase point", [](Graphics& g, int x, int y) { g.erasePoint(x, y); }},
      {"vline", [](Graphics& g, int x, int y) { g.do_drawVLine(x, y, -25); }},
      {"hline", [](Graphics& g, int x, int y) { g.do_drawHLine(x, y, 25); }},
      {"vlike", [](Graphics& g, int x, int y) { g.do_drawVLikeLine(x, y, 7, -30); }},
      {"hlike", [](Graphics& g, int x, int y) { g.do_drawHLikeLine(x, y, -30, 11); }},
      {"erase vline", [](Graphics& g, int x, int y) { g.do_eraseVLine(x, y, 25); }},
      {"erase hline", [](Graphics& g, int x, int y) { g.do_eraseHLine(x, y, -25); }},
      {"erase vlike", [](Graphics& g, int x, int y) { g.do_eraseVLikeLine(x, y, -9, 30); }},
      {"erase hlike", [](Graphics& g, int x, int y) { g.do_eraseHLikeLine(x, y, 30, -13); }},
      {"translucent hlike",
       [](Graphics& g, int x, int y) {
         g.setDrawColor(0x80FF0000);
         g.do_drawHLikeLine(x, y, 30, 30);
       }},
  };
  const int W = 40, H = 30, M = 60;
  const int places[][2] = {{0, 15}, {-5, 15},    {W - 1, 15}, {W + 4, 15},    {20, 0},  {20, -6},
                           {20, H}, {20, H + 3}, {-8, -8},    {W + 8, H + 8}, {-30, 50}};
  for (const Named& o : ops)
    for (const auto& p : places) {
      Board small(W, H, 0x40404040);
      Board big(W + 2 * M, H + 2 * M, 0x40404040);
      small.g.setDrawColor(0xFF0000FF);
      big.g.setDrawColor(0xFF0000FF);
      o.op(small.g, p[0], p[1]);
      o.op(big.g, p[0] + M, p[1] + M);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          ASSERT_EQ(big.at(x + M, y + M), small.at(x, y))
              << o.name << " at " << p[0] << "," << p[1] << ": pixel " << x << "," << y;
    }
}

TEST(GraphicsTest, VLikeSegmentBelowThePictureDrawsNothing) {
  Board b(40, 30, 0x40404040);
  b.g.do_drawVLikeLine(20, 32, 5, -20); // walks down from (25, 12)
  bool any = false;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      any |= b.at(x, y) != 0x40404040u;
  EXPECT_TRUE(any); // reaches up into the picture
  Board c(40, 30, 0x40404040);
  c.g.do_drawVLikeLine(20, 32, 5, 20); // upper end 32: the first stamp starts at row 30
  c.g.do_eraseVLikeLine(10, 40, -3, 9);
  c.g.do_drawHLikeLine(-40, 32, 30, 10);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      ASSERT_EQ(0x40404040u, c.at(x, y)) << x << "," << y;
}

TEST(GraphicsTest, FarCoordinatesDoNotWrapOrWalk) {
  Board b(40, 30, 0x40404040);
  b.g.do_drawVLikeLine(20, -2000000000, 5, 32767);
  b.g.do_drawHLikeLine(2147483000, 10, -32768, 3);
  b.g.do_drawVLine(10, 2147483600, 32767);
  b.g.do_drawHLine(-2147483600, 10, -32768);
  b.g.drawPoint(-2147483647 - 1, 2147483647, 0xFF000000);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      ASSERT_EQ(0x40404040u, b.at(x, y));
}

// Our opaque pen strokes against cairo's round-capped stroke of the same
// width between the same integer points: every pixel we paint lies within
// one pixel of cairo's coverage, and every pixel cairo covers at least half
// lies within one pixel of ours.
TEST(GraphicsTest, StrokesCoverWhatCairoCoversInEveryDirection) {
  const int dirs[][2] = {{0, -30},   {21, -21}, {30, 0}, {21, 21}, {0, 30},   {-21, 21}, {-30, 0},
                         {-21, -21}, {9, -27},  {27, 9}, {-9, 27}, {-27, -9}, {1, 25},   {25, -1}};
  const struct {
    const char* name;
    float width;
    bool erase;
  } pens[] = {{"pen", Graphics::kDrawThickness, false},
              {"eraser", Graphics::kEraseThickness, true}};
  const int W = 100, H = 100, cx = 50, cy = 50;
  for (const auto& pen : pens)
    for (const auto& d : dirs) {
      Board b(W, H, 0, 0xFFFFFFFF);
      b.g.setDrawColor(0xFF000000);
      if (pen.erase)
        b.g.eraseLine(cx, cy, d[0], d[1]);
      else
        b.g.drawLine(cx, cy, d[0], d[1]);
      std::vector<uint8_t> ours(W * H);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          ours[y * W + x] = b.at(x, y) != 0;
      const std::vector<uint8_t> ref =
          wbtest::cairoStroke(W, H, pen.width, cx, cy, cx + d[0], cy + d[1]);
      std::vector<uint8_t> refHalf(ref.size());
      for (size_t i = 0; i < ref.size(); ++i)
        refHalf[i] = ref[i] >= 128;
      int bad = 0;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          if (ours[y * W + x] && !wbtest::near(ref, W, H, x, y, 1)) ++bad;
          if (refHalf[y * W + x] && !wbtest::near(ours, W, H, x, y, 1)) ++bad;
        }
      if (bad) {
        const std::string png =
            wbtest::writePng(b.pic.pixels(), std::string("stroke_") + pen.name + "_" +
                                                 std::to_string(d[0]) + "_" + std::to_string(d[1]));
        ADD_FAILURE() << pen.name << " " << d[0] << "," << d[1] << ": " << bad
                      << " pixels beyond the one-pixel edge; picture: " << png;
      }
    }
}
