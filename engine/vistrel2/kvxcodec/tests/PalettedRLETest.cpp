#include "PalettedRLE.h"
#include "Bits.h"

#include "support/ScreenContent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kvx;
using kvxtest::binary;
using kvxtest::bitsToBytes;
using kvxtest::colour;
using testsupport::Screen;

namespace {

uint32_t px(int r, int g, int b) {
  return 0xFF000000u | static_cast<uint32_t>(r << 16 | g << 8 | b);
}

std::vector<uint8_t> encode(const Screen& s, int b) {
  std::vector<uint8_t> out(static_cast<size_t>(s.w * s.h * 8));
  int n = encodeBlockPalettedRLE(s.bytes(), s.w, s.h, out.data(), b);
  EXPECT_GT(n, 0);
  out.resize(static_cast<size_t>(n > 0 ? n : 0));
  return out;
}

// Reduces an image to b bits as the screen encoder does before coding.
Screen reduceRle(const Screen& s, int b) {
  Screen r(s.w, s.h);
  for (size_t i = 0; i < s.px.size(); ++i) {
    uint32_t p = s.px[i];
    if ((p >> 24) == 0) continue;
    uint32_t mask = 0x010101u * ((1u << b) - 1);
    r.px[i] = ((p >> (8 - b)) & mask) | 0xFF000000u;
  }
  return r;
}

// What the layer decodes an input to: b-bit channels, black as blue 1.
Screen expected(const Screen& reduced) {
  Screen e(reduced.w, reduced.h);
  for (size_t i = 0; i < reduced.px.size(); ++i) {
    uint32_t p = reduced.px[i];
    if ((p >> 24) == 0) continue;
    e.px[i] = (p & 0xFFFFFF) ? p : 0xFF000001u;
  }
  return e;
}

Screen decode(const std::vector<uint8_t>& data, int w, int h, int b, bool* ok) {
  Screen out(w, h, 0x12345678u);
  *ok = decodeBlockPalettedRLE(data.data(), static_cast<int>(data.size()), out.bytes(), w, h, b);
  return out;
}

} // namespace

TEST(PalettedRLE, TransparentBlockIsSolidWithAnEmptyPalette) {
  Screen s(4, 4, 0x00112233u); // colour bytes of transparent pixels do not count
  EXPECT_EQ(encode(s, 5), bitsToBytes("000 0000 0"));
  bool ok;
  Screen d = decode(bitsToBytes("000 0000 0"), 4, 4, 5, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(d.px, std::vector<uint32_t>(16, 0));
}

TEST(PalettedRLE, OneColourIsSolidWithAPaletteOfOne) {
  Screen s(4, 4, px(3, 2, 1));
  std::string want = "000 0001" + colour(3, 2, 1, 5) + "0";
  EXPECT_EQ(encode(s, 5), bitsToBytes(want));
  bool ok;
  EXPECT_EQ(decode(bitsToBytes(want), 4, 4, 5, &ok).px, s.px);
  EXPECT_TRUE(ok);
}

TEST(PalettedRLE, OpaqueBlackIsBlueOne) {
  Screen s(2, 2, px(0, 0, 0));
  std::string want = "000 01" + colour(0, 0, 1, 5) + "0";
  EXPECT_EQ(encode(s, 5), bitsToBytes(want));
  bool ok;
  EXPECT_EQ(decode(bitsToBytes(want), 2, 2, 5, &ok).px, std::vector<uint32_t>(4, px(0, 0, 1)));
}

TEST(PalettedRLE, OneColourWithTransparentPixelsSetsTheSolidFlag) {
  Screen s(4, 1, px(3, 2, 1));
  s.px[0] = 0;
  // An empty literal run, the transparent pixel predicted, the colour as a
  // literal of index width 0, then predicted.
  std::string want = "000 01" + colour(3, 2, 1, 5) + "1" + "0000 0001 0001 0010";
  EXPECT_EQ(encode(s, 5), bitsToBytes(want));
  bool ok;
  EXPECT_EQ(decode(bitsToBytes(want), 4, 1, 5, &ok).px, s.px);
  EXPECT_TRUE(ok);
}

// A run length field as the layer writes it, for a block of 2^L pixels.
std::string runField(int r, int L) {
  if (r <= 7) return binary(static_cast<uint32_t>(r), 4);
  if (r <= 38) return binary(static_cast<uint32_t>(r + 56), 7);
  return binary(static_cast<uint32_t>(r - 8 + (3 << L)), L + 2);
}

struct RunCase {
  int run;
  std::string field;
};

class PalettedRLERuns : public ::testing::TestWithParam<RunCase> {};

// A row of 64 pixels: literal A, a predicted run of the given length,
// literal B, predicted rest. Method 7 (no value repeats among literals).
TEST_P(PalettedRLERuns, LengthFieldForms) {
  const RunCase& c = GetParam();
  Screen s(64, 1, px(1, 2, 3));
  for (int x = 1 + c.run; x < 64; ++x)
    s.px[static_cast<size_t>(x)] = px(4, 5, 6);
  int rest = 64 - 2 - c.run;
  std::string restField = runField(rest, 6);
  std::string want =
      "111 0001" + colour(1, 2, 3, 5) + c.field + "0001" + colour(4, 5, 6, 5) + restField;
  EXPECT_EQ(encode(s, 5), bitsToBytes(want));
  bool ok;
  EXPECT_EQ(decode(bitsToBytes(want), 64, 1, 5, &ok).px, s.px);
  EXPECT_TRUE(ok);
}

INSTANTIATE_TEST_SUITE_P(Forms, PalettedRLERuns,
                         ::testing::Values(RunCase{7, "0111"},        // 4 bits
                                           RunCase{8, "1000000"},     // 8 + 56
                                           RunCase{38, "1011110"},    // 38 + 56
                                           RunCase{39, "11011111"})); // 31 + 3 x 64, L = 6

TEST(PalettedRLE, SinglePredictedPixelBetweenLiteralsIsAbsorbed) {
  const uint32_t A = px(1, 2, 3), B = px(4, 5, 6), C = px(7, 8, 9);
  Screen s(4, 1);
  s.px = {A, B, B, C};
  // Literal run of four; B repeats, A and C once: method 1 (cost 49 against
  // 53 for method 0 and method 2), P = 1: B.
  std::string want = "001 01" + colour(4, 5, 6, 5) + "0100" + "1" + colour(1, 2, 3, 5) + "0" + "0" +
                     "1" + colour(7, 8, 9, 5);
  EXPECT_EQ(encode(s, 5), bitsToBytes(want));
  bool ok;
  EXPECT_EQ(decode(bitsToBytes(want), 4, 1, 5, &ok).px, s.px);
}

TEST(PalettedRLE, PredictorUsesTheMedianOfLeftAboveAndCorner) {
  // Second row predicted from the first by the median edge detector: at
  // (1, 1) a = 10, c = 30, d = 20 per channel gives 20; the whole block is
  // one literal run for row 0 and the first pixel of row 1, then predicted.
  Screen s(2, 2);
  s.px = {px(20, 20, 20), px(30, 30, 30), px(10, 10, 10), px(20, 20, 20)};
  std::string want =
      "111 0011" + colour(20, 20, 20, 8) + colour(30, 30, 30, 8) + colour(10, 10, 10, 8) + "0001";
  EXPECT_EQ(encode(s, 8), bitsToBytes(want));
}

TEST(PalettedRLE, SinglePixelBlocks) {
  for (uint32_t p : {0u, px(9, 9, 9), px(0, 0, 0)}) {
    Screen s(1, 1, p);
    auto data = encode(s, 6);
    bool ok;
    Screen d = decode(data, 1, 1, 6, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(d.px, expected(s).px);
  }
  EXPECT_EQ(encode(Screen(1, 1, px(9, 9, 9)), 6), bitsToBytes("111 0001" + colour(9, 9, 9, 6)));
}

TEST(PalettedRLE, RoundTripsGeneratedContent) {
  Screen desk = testsupport::desktop(320, 200, 7);
  Screen noisy = testsupport::photoScreen(64, 64, 3);
  for (int b = 5; b <= 8; ++b) {
    for (const Screen* src : {&desk, &noisy}) {
      for (int y = 0; y < src->h; y += 32) {
        for (int x = 0; x < src->w; x += 32) {
          Screen block = reduceRle(src->crop(x, y, 32, 32), b);
          auto data = encode(block, b);
          bool ok;
          Screen d = decode(data, block.w, block.h, b, &ok);
          ASSERT_TRUE(ok);
          ASSERT_EQ(d.px, expected(block).px) << b << " " << x << "," << y;
        }
      }
    }
  }
}

struct DamageCase {
  const char* name;
  std::string bits;
  int w, h;
};

class PalettedRLEDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(PalettedRLEDamage, IsReportedAndLeavesTheOutputAlone) {
  const DamageCase& c = GetParam();
  bool ok = true;
  Screen d = decode(bitsToBytes(c.bits), c.w, c.h, 5, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(d.px, std::vector<uint32_t>(static_cast<size_t>(c.w * c.h), 0x12345678u));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PalettedRLEDamage,
    ::testing::Values(DamageCase{"RunPastTheEnd", "111 0101", 2, 2},
                      DamageCase{"IndexOutsideThePalette",
                                 "000 11" + colour(1, 1, 1, 5) + colour(2, 2, 2, 5) +
                                     colour(3, 3, 3, 5) + "0100 11",
                                 2, 2},
                      DamageCase{"EmptyPaletteWithRuns", "000 00 1 0001", 2, 2},
                      DamageCase{"GroupIndexOutsideThePalette",
                                 "010 01" + colour(1, 1, 1, 5) + "0001 01", 2, 2},
                      DamageCase{"DataEndEarly", "111 0100" + colour(1, 1, 1, 5), 2, 2},
                      DamageCase{"LongRunInATinyBlock", "111 1100", 2, 1}),
    [](const ::testing::TestParamInfo<DamageCase>& i) { return std::string(i.param.name); });
