/*
 * Runs encodeHybrid and decodeHybrid against known bits and against each other, on lossless,
 * wholly lossy and mixed blocks. Source screens pass through reduceHybrid, as the encoder takes
 * channels already cut to b bits, then through hybridEncode and decode; the form the encoder chose
 * is read back from the first byte. Lossless pixels are compared exactly with losslessReference,
 * lossy ones by PSNR or by alpha. The decoder is told size and depth by its caller, so a test has
 * to pass the values the block was coded with.
 */
#include "Hybrid.h"
#include "Bits.h"

#include "support/ScreenContent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kvx;
using kvxtest::bitsToBytes;
using kvxtest::colour;
using testsupport::rgb;
using testsupport::Screen;

namespace {

// Cuts each colour channel to its top b bits, moved to the low end of its byte. At b = 5 the pixel
// shifts down by 3 and the mask 0x1F1F1F drops the bits that slid in from the next channel, so 250
// becomes 31. Pixels with alpha 0 are skipped; any other alpha becomes 255.
Screen reduceHybrid(const Screen& s, int b) {
  Screen r(s.w, s.h);
  for (size_t i = 0; i < s.px.size(); ++i) {
    uint32_t p = s.px[i];
    if ((p >> 24) == 0) continue;
    r.px[i] =
        b == 8 ? p | 0xFF000000u : ((p >> (8 - b)) & (0x010101u * ((1u << b) - 1))) | 0xFF000000u;
  }
  return r;
}

// A capacity of 0 allots 64 bytes a pixel. A negative result from the encoder is returned as an
// empty vector.
std::vector<uint8_t> hybridEncode(const Screen& reduced, int b, int quality, int capacity = 0) {
  std::vector<uint8_t> out(static_cast<size_t>(capacity ? capacity : reduced.w * reduced.h * 64));
  int n = encodeHybrid(reduced.bytes(), reduced.w, reduced.h, out.data(),
                       static_cast<int>(out.size()), b, quality);
  if (n < 0) return {};
  out.resize(static_cast<size_t>(n));
  return out;
}

// The 0x5A fill is neither transparent zero nor an opaque pixel, so a pixel the decoder fails to
// write shows up in the exact comparisons.
Screen decode(const std::vector<uint8_t>& data, int w, int h, int b, int quality, int* result) {
  Screen out(w, h, 0x5A5A5A5Au);
  *result = decodeHybrid(data.data(), static_cast<int>(data.size()), out.bytes(), w, h, b, quality);
  return out;
}

// The reference of a lossless block: reduced, black as blue 1, scaled up;
// transparent pixels are zero bytes (the screen paints them later).
Screen losslessReference(const Screen& src, int b) {
  Screen ref = testsupport::referenceDecode(src, b);
  for (size_t i = 0; i < ref.px.size(); ++i)
    if ((src.px[i] >> 24) == 0) ref.px[i] = 0;
  return ref;
}

// A clear top bit means lossless whatever follows it; with it set, the top two bits are 10 (2) or
// 11 (3). The data must not be empty.
int mode(const std::vector<uint8_t>& data) {
  return data[0] & 0x80 ? (data[0] >> 6) : 0; // 0 lossless, 2 lossy, 3 hybrid
}

// A block whose first 16 x 16 tile is a photograph with a transparent
// corner, beside a little text on a flat background.
Screen mixedBlock() {
  Screen s(32, 32, rgb(250, 250, 250));
  testsupport::glyphRows(s, 16, 0, 16, 32, rgb(0, 0, 0), rgb(250, 250, 250), 3, 4);
  testsupport::photo(s, 0, 0, 16, 16, 9, 2);
  testsupport::clearAlpha(s, 0, 0, 5, 3);
  return s;
}

} // namespace

TEST(Hybrid, TransparentBlockIsHeaderMethodEmptyPaletteAndSolidFlag) {
  Screen s(32, 32);
  auto data = hybridEncode(s, 5, -1);
  EXPECT_EQ(data, bitsToBytes("0 000 0000000000 0")); // 1 + 3 + L + 1 bits, L = 10
  int r;
  Screen d = decode(data, 32, 32, 5, 0xFFFF, &r);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(d.px, std::vector<uint32_t>(1024, 0));
}

// The colour 3, 2, 1 already fits 5 bits, so no reduction is needed. Quality 3 allows lossy
// coding, yet the block stays lossless with a palette count of 1.
TEST(Hybrid, OneColourBlock) {
  Screen s(32, 32, rgb(3, 2, 1));
  EXPECT_EQ(hybridEncode(s, 5, 3), bitsToBytes("0 000 0000000001" + colour(3, 2, 1, 5) + "0"));
}

// Black is stored as blue 1 at the reduced depth, so scaling up gives 1 << 3 = 8 at 5 bits and 1
// at 8 bits.
TEST(Hybrid, OpaqueBlackShowsAsBlueOneScaled) {
  Screen s(4, 4, rgb(0, 0, 0));
  int r;
  Screen d = decode(hybridEncode(s, 5, -1), 4, 4, 5, 0xFFFF, &r);
  EXPECT_EQ(d.px, std::vector<uint32_t>(16, 0xFF000008u));
  d = decode(hybridEncode(s, 8, -1), 4, 4, 8, 0xFFFF, &r);
  EXPECT_EQ(d.px, std::vector<uint32_t>(16, 0xFF000001u));
}

TEST(Hybrid, LosslessRoundTripsAtEveryDepthAndEdgeSize) {
  Screen desk = testsupport::desktop(200, 120, 4);
  for (int b = 5; b <= 8; ++b) {
    for (auto [w, h] : std::vector<std::pair<int, int>>{
             {32, 32}, {1, 1}, {1, 32}, {32, 1}, {22, 32}, {7, 3}, {80, 80}}) {
      // Steps of 37 and 41 are no multiples of the 16-pixel tile, so the crops meet the picture at
      // varied offsets: 80 x 80 is cut at y 0 and 37, x 0, 41 and 82.
      for (int y = 0; y + h <= desk.h; y += 37) {
        for (int x = 0; x + w <= desk.w; x += 41) {
          Screen src = desk.crop(x, y, w, h);
          auto data = hybridEncode(reduceHybrid(src, b), b, -1);
          ASSERT_FALSE(data.empty());
          ASSERT_EQ(mode(data), 0);
          int r;
          // Quality 0xFFFF turns lossy off for the decoder, as -1 does for the encoder.
          Screen d = decode(data, w, h, b, 0xFFFF, &r);
          ASSERT_EQ(r, 1);
          ASSERT_EQ(d.px, losslessReference(src, b).px)
              << b << " " << w << "x" << h << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(Hybrid, PhotoWithLossyOffStaysLosslessWithMethod7) {
  Screen src = reduceHybrid(testsupport::photoScreen(32, 32, 1, 12), 8);
  auto data = hybridEncode(src, 8, -1);
  EXPECT_EQ(mode(data), 0);
  int r;
  EXPECT_EQ(decode(data, 32, 32, 8, 0xFFFF, &r).px, losslessReference(src, 8).px);
}

TEST(Hybrid, CostlyBlocksGoLossyWithoutTrial) {
  Screen src = reduceHybrid(testsupport::photoScreen(32, 32, 1, 12), 8);
  auto data = hybridEncode(src, 8, 3);
  EXPECT_EQ(mode(data), 2);
  // The same block with no room for a trial at all is coded alike: the trial
  // was never made.
  std::vector<uint8_t> out(65536);
  int n = encodeHybridTrial(src.bytes(), 32, 32, out.data(), 65536, 8, 3, 1);
  ASSERT_GT(n, 0);
  out.resize(static_cast<size_t>(n));
  EXPECT_EQ(out, data);
  int r;
  Screen d = decode(data, 32, 32, 8, 3, &r);
  EXPECT_EQ(r, 1);
  EXPECT_GT(testsupport::psnr(src, d), 28.0);
}

TEST(Hybrid, LossyTilesKeepTheLosslessAlpha) {
  Screen src = reduceHybrid(mixedBlock(), 5);
  auto data = hybridEncode(src, 5, 3);
  ASSERT_EQ(mode(data), 3);
  int r;
  Screen d = decode(data, 32, 32, 5, 3, &r);
  ASSERT_EQ(r, 1);
  Screen ref = losslessReference(mixedBlock(), 5);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      uint32_t got = d.at(x, y), want = ref.at(x, y);
      EXPECT_EQ(got >> 24, want >> 24) << x << "," << y;
      if (x >= 16 || y >= 16) EXPECT_EQ(got, want) << x << "," << y; // lossless tiles exact
    }
  }
}

// The trial limit of 64 is what runs out here, not the 65536-byte output, so the encoder falls
// back to lossless instead of returning -1. Lossless data also decode under quality 3.
TEST(Hybrid, ATrialThatDoesNotFitKeepsTheTilesLossless) {
  Screen src = reduceHybrid(mixedBlock(), 5);
  std::vector<uint8_t> out(65536);
  int n = encodeHybridTrial(src.bytes(), 32, 32, out.data(), 65536, 5, 3, 64);
  ASSERT_GT(n, 0);
  out.resize(static_cast<size_t>(n));
  EXPECT_EQ(mode(out), 0);
  int r;
  Screen d = decode(out, 32, 32, 5, 3, &r);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(d.px, losslessReference(mixedBlock(), 5).px);
}

TEST(Hybrid, OutputThatDoesNotFitIsMinusOne) {
  Screen src = reduceHybrid(testsupport::photoScreen(32, 32, 1, 12), 5);
  std::vector<uint8_t> out(64);
  for (int q : {-1, 3})
    EXPECT_EQ(encodeHybrid(src.bytes(), 32, 32, out.data(), 64, 5, q), -1) << q;
  Screen hybrid = reduceHybrid(mixedBlock(), 5);
  auto full = hybridEncode(hybrid, 5, 3);
  // Four bytes short of the known size, so the room runs out near the end of the mixed block.
  out.assign(full.size() - 4, 0);
  EXPECT_EQ(encodeHybrid(hybrid.bytes(), 32, 32, out.data(), static_cast<int>(out.size()), 5, 3),
            -1);
  EXPECT_EQ(encodeHybrid(hybrid.bytes(), 0, 32, out.data(), 64, 5, 3), -1);
}

TEST(Hybrid, LossyDataUnderLossyOffOrABadQualityAreDamaged) {
  Screen src = reduceHybrid(testsupport::photoScreen(32, 32, 1, 12), 8);
  auto lossy = hybridEncode(src, 8, 3);
  auto hybrid = hybridEncode(reduceHybrid(mixedBlock(), 5), 5, 3);
  int r;
  // 0 and 11 lie just outside the range 1 to 10; 0xFFFF and -1 are the two lossy-off values.
  for (int q : {0xFFFF, 0, 11, -1}) {
    decode(lossy, 32, 32, 8, q, &r);
    EXPECT_EQ(r, 0) << q;
    decode(hybrid, 32, 32, 5, q, &r);
    EXPECT_EQ(r, 0) << q;
  }
}

TEST(Hybrid, TruncatedBlocksAreDamaged) {
  for (auto data : {hybridEncode(reduceHybrid(testsupport::desktop(32, 32, 2), 5), 5, -1),
                    hybridEncode(reduceHybrid(mixedBlock(), 5), 5, 3),
                    hybridEncode(reduceHybrid(testsupport::photoScreen(32, 32, 1, 12), 8), 8, 3)}) {
    ASSERT_GT(data.size(), 4u);
    // About eight cuts for each block: 100 bytes would give a step of 13 and cuts at 1, 14, 27 and
    // so on up to 92.
    for (size_t cut = 1; cut < data.size(); cut += 1 + data.size() / 8) {
      std::vector<uint8_t> part(data.begin(), data.begin() + static_cast<long>(cut));
      int r;
      // Of the three blocks the photograph alone is in mode 2 and coded at 8 bits, so the mode
      // tells which depth to decode with.
      decode(part, 32, 32, data.size() > 0 && mode(data) == 2 ? 8 : 5, 3, &r);
      EXPECT_EQ(r, 0) << cut << " of " << data.size();
    }
  }
}
