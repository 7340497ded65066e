// Known answers for the lossy block coder, worked out from the coding rules
// alone (by hand and with a separate model of the rules, never with this
// coder), so that a mistake made alike by its encoder and decoder shows:
// the five intra prediction modes with their edge rules, the colour
// conversion both ways and the rule that a 2 x 2 group takes the chroma of
// its last pixel.

#include "Bits.h"
#include "LossyX.h"

#include "support/ScreenContent.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace kvx;
using kvxtest::bitsToBytes;
using testsupport::Screen;

namespace {

std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string toHex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char b[3];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02x", v);
    s += b;
  }
  return s;
}

// The coded area as whole bytes (the last one padded with ones) and its
// exact length in bits.
std::pair<std::string, uint64_t> encode(const Screen& s, int b, int quality) {
  std::vector<uint8_t> bytes(65536);
  WMBitStream bs;
  bs.Open(bytes.data(), static_cast<int>(bytes.size()));
  encodeBlockLossyX(s.bytes(), s.w, s.h, s.stride(), b, quality, bs);
  const uint64_t bits = bs.GetBitPos();
  bs.Flush();
  bytes.resize(static_cast<size_t>(bs.GetPos()));
  return {toHex(bytes), bits};
}

Screen decode(const std::vector<uint8_t>& bytes, int w, int h, int quality) {
  Screen out(w, h, 0xAB000000u);
  RMBitStream in;
  in.Open(bytes.data(), static_cast<int>(bytes.size()));
  EXPECT_TRUE(decodeBlockLossyX(in, out.bytes(), w, h, out.stride(), quality));
  return out;
}

// ---- prediction modes (decoder) ----

// A 16 x 8 area at quality 3 (QP 30), chroma all zero, so that each pixel
// decodes to the grey 128 + its luma sample. The top row of blocks is the
// same in every case: block (0, 0) carries the levels k0 = 4, k1 = 3,
// k4 = -2, k5 = 1; the other three are DC-predicted from the left alone
// (mode 2, sent as 1 01 against the most probable mode 1) with levels
// {k1 -4, k2 1, k4 2}, {k0 2, k1 1, k4 3, k6 -1} and {k1 2, k3 1, k4 -3}.
// The second row sends no levels: its samples are the prediction itself.
const int kTopRow[4][16] = {
    {35, 21, -7, -20, -7, -4, 22, 45, 62, 71, 65, 49, 33, 17, 17, 0},
    {37, 25, 2, -10, -13, -10, 16, 39, 55, 58, 52, 42, 43, 26, 26, 10},
    {42, 34, 19, 11, -26, -23, 3, 26, 42, 32, 26, 29, 62, 46, 46, 30},
    {45, 39, 27, 22, -33, -30, -4, 19, 36, 19, 13, 23, 72, 56, 56, 39},
};

struct ModeCase {
  const char* name;
  const char* stream; // hex
  int secondRow[4][16];
};

class LossyKnownAnswerModes : public ::testing::TestWithParam<ModeCase> {};

TEST_P(LossyKnownAnswerModes, DecodesToThePrediction) {
  const ModeCase& c = GetParam();
  const Screen d = decode(fromHex(c.stream), 16, 8, 3);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      const int luma = y < 4 ? kTopRow[y][x] : c.secondRow[y - 4][x];
      const uint32_t g = static_cast<uint32_t>(128 + luma);
      EXPECT_EQ(0xAB000000u | g << 16 | g << 8 | g, d.at(x, y)) << x << "," << y;
    }
}

// Every block of the second row uses the case's mode (the horizontal case
// starts the row with a vertical block, as nothing lies left of it).
//  - vertical: the row above, repeated;
//  - horizontal: (0, 4) vertical, then the left column, which is 22 all along;
//  - DC: (0, 4) top only, (45 + 39 + 27 + 22 + 2) >> 2 = 33; (4, 4) both,
//    (-33 - 30 - 4 + 19 + 4 * 33 + 4) >> 3 = 11;
//  - diagonal down-left: at (4, 4) the top-right samples come from the block
//    at (8, 0) (36, 19, 13, 23): pred[0][3] = (19 + 2 * 36 + 19 + 2) >> 2 = 28;
//    at (12, 4) (x mod 16 = 12) they repeat T3 = 39; at (0, 4) x + 7 < 16;
//  - diagonal down-right: at (0, 4) nothing lies left (L = 0) and TL = T0 = 45:
//    pred[0][0] = (0 + 2 * 45 + 45 + 2) >> 2 = 34.
// Mode bits: (0, 4) against entry 0 (1); the others against the smaller of
// the entries above and to the left.
INSTANTIATE_TEST_SUITE_P(
    Table, LossyKnownAnswerModes,
    ::testing::Values(
        ModeCase{"Vertical",
                 "cd242eb928eb66ccb0648521c0000001",
                 {{45, 39, 27, 22, -33, -30, -4, 19, 36, 19, 13, 23, 72, 56, 56, 39},
                  {45, 39, 27, 22, -33, -30, -4, 19, 36, 19, 13, 23, 72, 56, 56, 39},
                  {45, 39, 27, 22, -33, -30, -4, 19, 36, 19, 13, 23, 72, 56, 56, 39},
                  {45, 39, 27, 22, -33, -30, -4, 19, 36, 19, 13, 23, 72, 56, 56, 39}}},
        ModeCase{"Horizontal",
                 "cd242eb928eb66ccb0648521c20000007f",
                 {{45, 39, 27, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22},
                  {45, 39, 27, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22},
                  {45, 39, 27, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22},
                  {45, 39, 27, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22}}},
        ModeCase{"DC",
                 "cd242eb928eb66ccb0648521d0000001",
                 {{33, 33, 33, 33, 11, 11, 11, 11, 17, 17, 17, 17, 36, 36, 36, 36},
                  {33, 33, 33, 33, 11, 11, 11, 11, 17, 17, 17, 17, 36, 36, 36, 36},
                  {33, 33, 33, 33, 11, 11, 11, 11, 17, 17, 17, 17, 36, 36, 36, 36},
                  {33, 33, 33, 33, 11, 11, 11, 11, 17, 17, 17, 17, 36, 36, 36, 36}}},
        ModeCase{"DiagonalDownLeft",
                 "cd242eb928eb66ccb0648521e318c00007",
                 {{38, 29, 10, -18, -24, -5, 18, 28, 22, 17, 33, 56, 60, 52, 43, 39},
                  {29, 10, -18, -24, -5, 18, 28, 22, 17, 33, 56, 60, 52, 43, 39, 39},
                  {10, -18, -24, -5, 18, 28, 22, 17, 33, 56, 60, 52, 43, 39, 39, 39},
                  {-18, -24, -5, 13, 28, 22, 17, 21, 56, 60, 52, 43, 39, 39, 39, 39}}},
        ModeCase{"DiagonalDownRight",
                 "cd242eb928eb66ccb0648521f39ce00007",
                 {{34, 44, 38, 29, 10, -18, -24, -5, 17, 28, 22, 17, 34, 56, 60, 52},
                  {11, 34, 44, 38, 30, 10, -18, -24, -4, 17, 28, 22, 20, 34, 56, 60},
                  {0, 11, 34, 44, 37, 30, 10, -18, -18, -4, 17, 28, 22, 20, 34, 56},
                  {0, 0, 11, 34, 40, 37, 30, 10, -12, -18, -4, 17, 24, 22, 20, 34}}}),
    [](const ::testing::TestParamInfo<ModeCase>& i) { return std::string(i.param.name); });

// ---- colour (decoder) ----

// A 32 x 16 area at quality 3: flat luma 30 (block (0, 0) level k0 = 6 gives
// (6 * 320 + 32) >> 6 = 30; every other block is DC-predicted without levels)
// and chroma blocks that carry a DC level only, sent as the difference to
// the previous block of the same plane across both macroblocks. A DC level c
// decodes to the flat sample 5c, so each 8 x 8 pixel square has one colour:
// for Cb 3 (15), Cr -4 (-20), Y 158: blue (4096 * 158 + 7258 * 15 + 2048) >> 12
// = 185, green (4096 * 158 - 1410 * 15 + 2925 * 20 + 2048) >> 12 = 167, red
// (4096 * 158 - 5743 * 20 + 2048) >> 12 = 130. Large levels clamp at 0 and 255.
TEST(LossyKnownAnswerColour, DecoderConvertsEachSquareExactly) {
  const std::vector<uint8_t> stream = fromHex(
      "403a014000000002680d0002d40009d0680012a00d0002d000000000000400c400040a680008265000100fa0"
      "0020654000405e800080af");
  const Screen d = decode(stream, 32, 16, 3);
  struct Square {
    int x, y;
    int cb, cr; // absolute DC levels, for the reader
    int r, g, b;
  };
  const Square squares[] = {
      {0, 0, 3, -4, 130, 167, 185}, {8, 0, -2, 6, 200, 140, 140},  {0, 8, 10, 0, 158, 141, 247},
      {8, 8, 0, 12, 242, 115, 158}, {16, 0, 7, -12, 74, 189, 220}, {24, 0, 7, 30, 255, 39, 220},
      {16, 8, -30, 2, 172, 202, 0}, {24, 8, 25, -25, 0, 204, 255},
  };
  for (const Square& s : squares)
    for (int y = s.y; y < s.y + 8; ++y)
      for (int x = s.x; x < s.x + 8; ++x)
        ASSERT_EQ(0xAB000000u | (testsupport::rgb(s.r, s.g, s.b) & 0xFFFFFFu), d.at(x, y))
            << x << "," << y << " (Cb " << s.cb << ", Cr " << s.cr << ")";
}

// ---- colour and chroma rule (encoder), and back ----

// Blue 80, green 100, red 200 has luma exactly 0 at 8 bits
// ((467 * 80 + 2404 * 100 + 1225 * 200 + 2048) >> 12 = 128) but strong chroma
// (Cb (163840 - 135700 - 138200 + 2048) >> 12 = -27, Cr 213508 >> 12 = 52);
// mid-grey has luma and chroma 0.
const uint32_t kGrey = 0xFF808080u;
uint32_t coloured() {
  return testsupport::rgb(200, 100, 80);
}

// The flat-grey bits of a 16 x 16 area: the first block, then each block's
// mode bits (mode 1 along the top row, 1 00 for mode 0 at (0, 4), mode 0
// elsewhere) and an empty token; `chroma` follows.
std::string flatLumaBits() {
  std::string bits = "00";
  for (int k = 1; k < 16; ++k)
    bits += (k == 4 ? "100" : "0") + std::string("00");
  return bits;
}

TEST(LossyKnownAnswerColour, GroupTakesTheChromaOfItsLastPixel) {
  // Only the bottom-right pixel of each 2 x 2 group is grey: chroma 0, so
  // every chroma block is empty, as for a grey area.
  Screen a(16, 16, coloured());
  for (int y = 1; y < 16; y += 2)
    for (int x = 1; x < 16; x += 2)
      a.at(x, y) = kGrey;
  std::string want = flatLumaBits() + std::string(16, '0');
  auto got = encode(a, 8, 3);
  EXPECT_EQ(got.second, kvxtest::bitCount(want));
  EXPECT_EQ(got.first, toHex(bitsToBytes(want)));

  // Only the bottom-right pixel is coloured: a flat Cb of -27 and Cr of 52.
  // DC 16 * -27 = -432: level -((432 * 13107 + 349525) >> 20) = -5, sent as
  // 01 (one level, no trailing one), magnitude 4 negative: levelCode 7,
  // 0000000 1, total_zeros 0: 1; the three other Cb blocks repeat the DC
  // (difference 0): 00. Cr DC 832: level 10, magnitude 9: levelCode 16,
  // prefix 14 and suffix 2: 00000000000000 1 0010, then 1.
  Screen b(16, 16, kGrey);
  for (int y = 1; y < 16; y += 2)
    for (int x = 1; x < 16; x += 2)
      b.at(x, y) = coloured();
  want = flatLumaBits() + "01" + "00000001" + "1" + "000000" + "01" + "000000000000001" + "0010" +
         "1" + "000000";
  got = encode(b, 8, 3);
  EXPECT_EQ(got.second, kvxtest::bitCount(want));
  EXPECT_EQ(got.first, toHex(bitsToBytes(want)));

  // Decoded: Cb (-5 * 320 + 32) >> 6 = -25, Cr (3200 + 32) >> 6 = 50, Y 128:
  // blue (524288 - 181450 + 2048) >> 12 = 84, green (524288 + 35250 - 146250
  // + 2048) >> 12 = 101, red (524288 + 287150 + 2048) >> 12 = 198.
  const Screen d = decode(bitsToBytes(want), 16, 16, 3);
  for (uint32_t p : d.px)
    ASSERT_EQ(0xAB000000u | (testsupport::rgb(198, 101, 84) & 0xFFFFFFu), p);
}

// ---- whole areas (encoder) ----

// Areas whose mode decisions use all five modes (16 x 16, 8 bits, quality 3:
// modes 1 x5, 2 x4, 0 x3, 3 x2, 4 x1) or cross two macroblocks at 5 bits
// (32 x 16, quality 1), coded bit for bit as the separate model codes them.
struct AreaCase {
  const char* name;
  int w, h, b, quality;
  uint32_t (*pixel)(int x, int y); // 0xAARRGGBB
  uint64_t bits;
  const char* hex;
};

uint32_t mixed8(int x, int y) {
  return testsupport::rgb((90 + ((x * y) % 7) * 20) % 256, (100 + (x + y) * 5) % 256,
                          (128 + (x - y) * 6 + 256) % 256);
}

uint32_t mixed5(int x, int y) {
  return testsupport::rgb(((200 - x * 6 - y * 4 + 512) % 256) >> 3, ((x * y * 5 + 60) % 256) >> 3,
                          ((x * 17 + y * 29) % 256) >> 3);
}

class LossyKnownAnswerAreas : public ::testing::TestWithParam<AreaCase> {};

TEST_P(LossyKnownAnswerAreas, EncoderWritesTheseBits) {
  const AreaCase& c = GetParam();
  Screen s(c.w, c.h, 0);
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x)
      s.at(x, y) = c.pixel(x, y);
  const auto got = encode(s, c.b, c.quality);
  EXPECT_EQ(c.bits, got.second);
  EXPECT_EQ(std::string(c.hex), got.first);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LossyKnownAnswerAreas,
    ::testing::Values(AreaCase{"AllFiveModes", 16, 16, 8, 3, mixed8, 699,
                               "c85ead74f30facfe0110169fda69ae5f61f162b9e6048fa7739e195841029969"
                               "376bc7407ef9b1750cfcc1f31847b5e6ed537e3741fcc6772cff35c035312b3a"
                               "d3de9369f77c7bd959bfe5df5b9f123df36f81a867fffd1f"},
                      AreaCase{"TwoMacroblocksFiveBits", 32, 16, 5, 1, mixed5, 2336,
                               "cf603ccbcac6b1de865b693376a62ce6e8b758eb257f62f378b0928b77cebe77"
                               "a4e63b7fdf674e91baeba95daffdc034bfc41ff1c3a3caf8ceb7db9cb6c919a4"
                               "d777bbf248765b5e3b1a751f3e5f6d81467d010e9c16e563c1ffffdbd0e3aa22"
                               "ef7bef632ce28f6fff3af02fd98b3fbfecdf7925b5bd25519ff621c4fea9ff7c"
                               "680b6d8228669ffee400d7636a79d1d57eb6efd7c7733e7509fbbebc8a443917"
                               "475df73007abc97c36ccb24b61cdf37140bcb1d3e57a53c3b759bfffd1ba0a6a"
                               "9a6fef7f9bde08a7f6c923fff7a694296c92cdfbce8ca4450e6affffd9b7003a"
                               "6c9d4ffe7fba45f492591ffbab706656ccffdffe6c54514f37fb9deca587ec63"
                               "dbb969378b428e3db71e7b461fedd9c16e413969f3bda4e95dd7f7df111117fb"
                               "1f2a837e"}),
    [](const ::testing::TestParamInfo<AreaCase>& i) { return std::string(i.param.name); });

} // namespace
