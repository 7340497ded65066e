/*
 * Checks the lossy block coder from its parts up to whole areas: code tables, 4 x 4 transforms,
 * zig-zag scan, single residual blocks, then coded pictures. Tables and residuals are compared
 * with bit strings written out by hand, so a change made alike to writer and reader still shows.
 * The write helper opens a WMBitStream, runs the given writer on it and closes it; encodeArea
 * builds on that, and decodeArea reads the bytes back. Photographic areas are judged by PSNR,
 * because their pixels do not come back exactly.
 */
#include "LossyX.h"
#include "Bits.h"

#include "support/ScreenContent.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace kvx;
using kvxtest::binary;
using kvxtest::bitsToBytes;
using testsupport::Screen;

namespace {

// Lists the first count bits, highest bit of each byte first: bit 10 is in byte 1, shifted down by
// 5. The count must not exceed eight times the number of bytes.
std::string bitsOf(const std::vector<uint8_t>& bytes, uint64_t count) {
  std::string s;
  for (uint64_t i = 0; i < count; ++i)
    s += (bytes[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
  return s;
}

// The bytes include the padding of the last byte, while bits is the exact length before padding;
// comparisons of bits must stop at that length.
struct Written {
  std::vector<uint8_t> bytes;
  uint64_t bits;
};

template <typename F> Written write(F f) {
  Written w{std::vector<uint8_t>(65536), 0};
  WMBitStream bs;
  bs.Open(w.bytes.data(), static_cast<int>(w.bytes.size()));
  f(bs);
  // The bit position has to be read before Flush, which fills up the last byte; the byte count is
  // taken after it, so that this byte is included.
  w.bits = bs.GetBitPos();
  bs.Flush();
  w.bytes.resize(static_cast<size_t>(bs.GetPos()));
  return w;
}

Written encodeArea(const Screen& s, int b, int quality) {
  return write(
      [&](WMBitStream& bs) { encodeBlockLossyX(s.bytes(), s.w, s.h, s.stride(), b, quality, bs); });
}

Screen decodeArea(const Written& w, int width, int height, int quality, bool* ok) {
  // The decoder writes colour and leaves alpha alone, so the fill's 0xAB must still be there
  // afterwards. Callers that need opaque pixels set the alpha themselves.
  Screen out(width, height, 0xAB000000u);
  RMBitStream in;
  in.Open(w.bytes.data(), static_cast<int>(w.bytes.size()));
  *ok = decodeBlockLossyX(in, out.bytes(), width, height, out.stride(), quality);
  return out;
}

// H.264 total_zeros codes for 4 x 4 blocks (Tables 9-7 and 9-8), by
// TotalCoeff 1..15 and value, typed from the standard.
const char* const kStdTotalZeros[15][16] = {
    {"1", "011", "010", "0011", "0010", "00011", "00010", "000011", "000010", "0000011", "0000010",
     "00000011", "00000010", "000000011", "000000010", "000000001"},
    {"111", "110", "101", "100", "011", "0101", "0100", "0011", "0010", "00011", "00010", "000011",
     "000010", "000001", "000000"},
    {"0101", "111", "110", "101", "0100", "0011", "100", "011", "0010", "00011", "00010", "000001",
     "00001", "000000"},
    {"00011", "111", "0101", "0100", "110", "101", "100", "0011", "011", "0010", "00010", "00001",
     "00000"},
    {"0101", "0100", "0011", "111", "110", "101", "100", "011", "0010", "00001", "0001", "00000"},
    {"000001", "00001", "111", "110", "101", "100", "011", "010", "0001", "001", "000000"},
    {"000001", "00001", "101", "100", "011", "11", "010", "0001", "001", "000000"},
    {"000001", "0001", "00001", "011", "11", "10", "010", "001", "000000"},
    {"000001", "000000", "0001", "11", "10", "001", "01", "00001"},
    {"00001", "00000", "001", "11", "10", "01", "0001"},
    {"0000", "0001", "001", "010", "1", "011"},
    {"0000", "0001", "01", "1", "001"},
    {"000", "001", "1", "01"},
    {"00", "01", "1"},
    {"0", "1"},
};

// H.264 run_before codes (Table 9-10) for zeros left 1..6 and above 6.
const char* const kStdRunBefore[7][15] = {
    {"1", "0"},
    {"1", "01", "00"},
    {"11", "10", "01", "00"},
    {"11", "10", "01", "001", "000"},
    {"11", "10", "011", "010", "001", "000"},
    {"11", "000", "001", "011", "010", "101", "100"},
    {"111", "110", "101", "100", "011", "010", "001", "0001", "00001", "000001", "0000001",
     "00000001", "000000001", "0000000001", "00000000001"},
};

// Checks one value in both directions: the encoder's entry must hold the wanted code, and the
// decoder must turn that code back into the value.
void expectCode(const uint32_t* enc, const uint16_t* dec, int value, std::string want) {
  // enc[0] is the smallest value in the table and the entries start at index 2. An entry keeps the
  // code above its low byte and the length in that byte, so "0011" is 0x304.
  uint32_t e = enc[2 + value - static_cast<int>(enc[0])];
  EXPECT_EQ(binary(e >> 8, static_cast<int>(e & 0xFF)), want) << value;
  // Sixteen zero bits follow the code so that the reader can look ahead; the position check then
  // proves that it consumed the code's own length and no more.
  auto bytes = bitsToBytes(want + "0000000000000000");
  RMBitStream in;
  in.Open(bytes.data(), static_cast<int>(bytes.size()));
  EXPECT_EQ(in.GetHuff(dec), value) << want;
  EXPECT_EQ(in.GetBitPos(), want.size()) << want;
}

} // namespace

TEST(LossyTables, TotalZerosAreTheStandardsButFifteenIsEightZeros) {
  for (int tc = 1; tc <= 15; ++tc) {
    // With tc levels in a block of 16, at most 16 - tc zeros remain, so a count of 15 leaves just
    // the values 0 and 1. A full block of 16 has no zeros to code.
    for (int v = 0; v <= 16 - tc; ++v) {
      std::string want = kStdTotalZeros[tc - 1][v];
      if (tc == 1 && v == 15) want = "00000000"; // the one difference
      SCOPED_TRACE(tc);
      expectCode(totalZerosEncodeTable(tc), totalZerosDecodeTable(tc), v, want);
    }
  }
  // The standard's nine-bit code for 15 is read as 15 after eight bits.
  auto bytes = bitsToBytes("000000001");
  RMBitStream in;
  in.Open(bytes.data(), static_cast<int>(bytes.size()));
  EXPECT_EQ(in.GetHuff(totalZerosDecodeTable(1)), 15);
  EXPECT_EQ(in.GetBitPos(), 8u);
}

TEST(LossyTables, RunBeforeAreTheStandards) {
  // Zeros left of 7, 8 and 9 must all use the last table. Its values stop at 14, since a run is
  // sent only while another level remains, and two levels leave at most 14 zeros.
  for (int zl = 1; zl <= 9; ++zl) {
    int table = zl > 6 ? 6 : zl - 1;
    int values = zl > 6 ? 15 : zl + 1;
    for (int v = 0; v < values; ++v) {
      SCOPED_TRACE(zl);
      expectCode(runBeforeEncodeTable(zl), runBeforeDecodeTable(zl), v, kStdRunBefore[table][v]);
    }
  }
}

// A scaler of 1 passes the levels through unchanged. The transform halves odd values with a shift,
// which loses a bit, so the two pass orders give different results for levels such as -189 and 13.
TEST(LossyX, InverseTransformRunsColumnsFirst) {
  int levels[16] = {0, 0, 0, 0, 0, -189, 0, 13, 0, 0, 0, 0, 0, 84, 0, 128};
  int ones[16];
  std::fill(ones, ones + 16, 1);
  int out[16];
  itransform4x4(levels, ones, out);
  // Rows first would give 0 at index 9.
  const int want[16] = {-2, -2, 2, 2, -4, 1, 0, 4, 4, -1, 1, -4, 2, 2, -2, -2};
  EXPECT_EQ(std::vector<int>(out, out + 16), std::vector<int>(want, want + 16));
}

TEST(LossyX, QuantisesWithTheStandardsScalers) {
  // A flat residual of 10: only DC, Y = 160; QP 30: (160 * 13107 + 2^20 / 3) >> 20 = 2.
  int res[16];
  std::fill(res, res + 16, 10);
  int levels[16];
  transform4x4(res, levels, 30);
  EXPECT_EQ(levels[0], 2);
  for (int k = 1; k < 16; ++k)
    EXPECT_EQ(levels[k], 0) << k;
  int dq[16];
  // QP 30 is 6 * 5 + 0: scaler row 0 (10, 13, 16) shifted by 5. Index 0 has even row and column,
  // index 5 has both odd, and index 1 is mixed.
  initDequantCoef(30, dq);
  EXPECT_EQ(dq[0], 10 << 5);
  EXPECT_EQ(dq[5], 16 << 5);
  EXPECT_EQ(dq[1], 13 << 5);
  // QP 23 is 6 * 3 + 5: scaler row 5 (18, 23, 29) shifted by 3. Here index 10 is the even case, 15
  // the odd one and 4 the mixed one.
  initDequantCoef(23, dq);
  EXPECT_EQ(dq[10], 18 << 3);
  EXPECT_EQ(dq[15], 29 << 3);
  EXPECT_EQ(dq[4], 23 << 3);
  // Dequantised and inverse-transformed: 2 * 320 = 640, ((640 + 32) >> 6) = 10.
  int out[16];
  // dq still holds the factors for QP 23 and must be set back to the QP the levels were made with.
  initDequantCoef(30, dq);
  itransform4x4(levels, dq, out);
  EXPECT_EQ(out[7], 10);
}

TEST(LossyX, ScanAndIscanFollowTheZigZag) {
  int levels[16] = {};
  levels[0] = 7;
  levels[4] = -1; // zig-zag position 2
  levels[15] = 3; // position 15
  int values[16], before[16];
  // The values come out from low to high zig-zag position, each with the count of zeros just
  // before it: position 1 before the -1, and positions 3 to 14, twelve in all, before the 3.
  ASSERT_EQ(scan(levels, values, before), 3);
  EXPECT_EQ(std::vector<int>(values, values + 3), (std::vector<int>{7, -1, 3}));
  EXPECT_EQ(std::vector<int>(before, before + 3), (std::vector<int>{0, 1, 12}));
  // Left unset on purpose of the check: iscan has to write the zeros between the levels as well as
  // the levels.
  int back[16];
  iscan(values, before, 3, back);
  EXPECT_EQ(std::vector<int>(back, back + 16), std::vector<int>(levels, levels + 16));
}

struct ResidualCase {
  const char* name;
  std::vector<std::pair<int, int>> levels; // zig-zag position, level
  std::string bits;
};

class LossyResidual : public ::testing::TestWithParam<ResidualCase> {};

// Writes one block and compares its exact bits, then reads it back. The second half compares all
// 16 levels, so readResidual must also clear the positions that carry none.
TEST_P(LossyResidual, KnownBits) {
  const ResidualCase& c = GetParam();
  int levels[16] = {};
  for (auto& l : c.levels)
    levels[kZigZag[l.first]] = l.second;
  Written w = write([&](WMBitStream& bs) { writeResidual(bs, levels); });
  EXPECT_EQ(bitsOf(w.bytes, w.bits), c.bits);
  RMBitStream in;
  in.Open(w.bytes.data(), static_cast<int>(w.bytes.size()));
  int back[16];
  ASSERT_TRUE(readResidual(in, back));
  int want[16] = {};
  // The expected levels are clamped as the writer clamps them. The limit fits the longest escape:
  // an unreduced -2063 has levelCode 2 * 2063 - 1 = 4125, and less 30 that is 4095, the most that
  // 12 suffix bits hold.
  for (auto& l : c.levels)
    want[kZigZag[l.first]] = std::max(-2063, std::min(2063, l.second));
  EXPECT_EQ(std::vector<int>(back, back + 16), std::vector<int>(want, want + 16));
}

// The first two bits tell an empty block (00), a single level other than 1 or -1 (01), a single 1
// or -1 (10) and more levels (11). After 11 come four bits with the count less one and two bits
// with the number of trailing ones, as in 0011 and 11 for four levels with three.
INSTANTIATE_TEST_SUITE_P(
    Cases, LossyResidual,
    ::testing::Values(ResidualCase{"Empty", {}, "00"},
                      // TotalCoeff 1, no trailing one; +5 sent as 4: levelCode 6; total_zeros 15.
                      ResidualCase{"PlusFiveAtFifteen",
                                   {{15, 5}},
                                   "01"
                                   "0000001"
                                   "00000000"},
                      ResidualCase{"MinusOneAtZero",
                                   {{0, -1}},
                                   "10"
                                   "1"
                                   "1"},
                      // Three trailing ones (+1, -1, +1 from the top), then 2 with suffixLength 0
                      // unreduced: levelCode 2; total_zeros 2 for TotalCoeff 4 ("0101"); runs:
                      // the top one has 1 zero below it (zeros left 2: "01"), then 1 left
                      // for the next (zeros left 1: "0").
                      ResidualCase{"TrailingOnes",
                                   {{0, 2}, {1, 1}, {3, -1}, {5, 1}},
                                   "11"
                                   "0011"
                                   "11"
                                   "0"
                                   "1"
                                   "0"
                                   "001"
                                   "0101"
                                   "01"
                                   "0"},
                      // Magnitudes above 2063 go out as 2063: 2062 after the reduction,
                      // levelCode 4122, prefix 15 and suffix 4092; total_zeros 0 is "1".
                      ResidualCase{"ClampedAt2063",
                                   {{0, 3000}},
                                   "01"
                                   "0000000000000001"
                                   "111111111100"
                                   "1"}),
    [](const ::testing::TestParamInfo<ResidualCase>& i) { return std::string(i.param.name); });

// 16 at 5 bits is 16 << 3 = 128, the grey whose luma and chroma are 0, so the area consists of
// mode bits and empty tokens: 2 + 14 * 3 + 5 for luma and 8 * 2 for chroma, 65 bits.
TEST(LossyX, FlatGreyAreaIsAllEmptyTokens) {
  Screen grey(16, 16, testsupport::rgb(16, 16, 16));
  Written w = encodeArea(grey, 5, 3);
  std::string want = "00"; // block (0, 0)
  for (int k = 1; k < 16; ++k)
    want += (k == 4 ? std::string("100") : std::string("0")) + "00";
  for (int k = 0; k < 8; ++k)
    want += "00";
  EXPECT_EQ(bitsOf(w.bytes, w.bits), want);
  bool ok;
  Screen d = decodeArea(w, 16, 16, 3, &ok);
  ASSERT_TRUE(ok);
  for (uint32_t p : d.px)
    EXPECT_EQ(p, 0xAB808080u); // alpha untouched
}

// Six pixels touch two columns of 4 x 4 blocks, so 8 luma blocks are sent instead of 16. Chroma is
// not trimmed in this way: its eight blocks are all there.
TEST(LossyX, NarrowAreaHasNoBitsForBlocksOutsideIt) {
  Screen grey(6, 16, testsupport::rgb(16, 16, 16));
  Written w = encodeArea(grey, 5, 3);
  // Row length of the mode array is 1: (4, 0) predicts from entry 0, (0, 4)
  // sends mode 0 against 1, the rest repeat their most probable mode 0.
  std::string want = "00"
                     "000"
                     "10000"
                     "000"
                     "000"
                     "000"
                     "000"
                     "000";
  for (int k = 0; k < 8; ++k)
    want += "00";
  EXPECT_EQ(bitsOf(w.bytes, w.bits), want);
}

// The sizes cover single pixels, partial blocks, areas that spill just past one macroblock (17 x
// 9) and areas of several macroblocks.
TEST(LossyX, RoundTripsOddShapesCloseToTheSource) {
  Screen src = testsupport::photoScreen(80, 80, 11, 4);
  for (auto [w, h] : std::vector<std::pair<int, int>>{
           {1, 1}, {3, 5}, {16, 16}, {17, 9}, {32, 32}, {6, 16}, {80, 80}, {22, 32}}) {
    Screen area = src.crop(0, 0, w, h);
    Written c = encodeArea(area, 8, 10);
    bool ok;
    Screen d = decodeArea(c, w, h, 10, &ok);
    ASSERT_TRUE(ok) << w << "x" << h;
    // Compare colours only: alpha of the decoded area is not written.
    Screen opaque = d;
    for (auto& p : opaque.px)
      p |= 0xFF000000u;
    EXPECT_GT(testsupport::psnr(area, opaque), 30.0) << w << "x" << h;
  }
}

TEST(LossyX, EdgeSliversKeepTheirColour) {
  // Areas whose last macroblock holds a single column or row (or pixel): each
  // decoded pixel stays near the solid colour at every quality.
  for (int quality : {1, 3, 10}) {
    // 17, 33 and 49 are each one more than a multiple of 16. A 2 x 2 group takes the chroma of its
    // last pixel, which at such an edge lies outside the area, so a wrong fill there would tint
    // the visible pixel.
    for (auto [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {33, 33}, {17, 2}, {2, 49}}) {
      Screen area(w, h, testsupport::rgb(200, 40, 90));
      bool ok;
      Screen d = decodeArea(encodeArea(area, 8, quality), w, h, quality, &ok);
      ASSERT_TRUE(ok);
      for (uint32_t p : d.px) {
        const int b = p & 0xFF, g = (p >> 8) & 0xFF, r = (p >> 16) & 0xFF;
        ASSERT_TRUE(std::abs(r - 200) <= 12 && std::abs(g - 40) <= 12 && std::abs(b - 90) <= 12)
            << w << "x" << h << " q" << quality << " got " << r << "," << g << "," << b;
      }
    }
  }
}

// The qualities must be listed in rising order, as each PSNR is compared with the one before; the
// first is compared with 0.
TEST(LossyX, HigherQualityIsNeverWorse) {
  Screen src = testsupport::photoScreen(32, 32, 5, 4);
  double last = 0;
  for (int q : {1, 3, 10}) {
    Written c = encodeArea(src, 8, q);
    bool ok;
    Screen d = decodeArea(c, 32, 32, q, &ok);
    ASSERT_TRUE(ok);
    for (auto& p : d.px)
      p |= 0xFF000000u;
    double v = testsupport::psnr(src, d);
    EXPECT_GE(v, last) << q;
    last = v;
  }
}

TEST(LossyX, DamagedDataAreReported) {
  Screen src = testsupport::photoScreen(16, 16, 2);
  Written c = encodeArea(src, 8, 3);
  bool ok;
  // The longest cut drops a single byte, so the decoder has to notice even a loss at the very end.
  for (size_t cut : {size_t(0), size_t(1), c.bytes.size() / 2, c.bytes.size() - 1}) {
    Written t{std::vector<uint8_t>(c.bytes.begin(), c.bytes.begin() + static_cast<long>(cut)), 0};
    // An empty cut gets one byte of ones, so the decoder is given a real buffer that still ends
    // too soon.
    if (t.bytes.empty()) t.bytes.push_back(0xFF);
    decodeArea(t, 16, 16, 3, &ok);
    EXPECT_FALSE(ok) << cut;
  }
  // A level prefix of more than 15 zeros.
  Written bad{bitsToBytes("01" + std::string(16, '0') + "1" + std::string(600, '0')), 0};
  // The 600 zero bits after the prefix keep the data from simply ending at that point.
  decodeArea(bad, 4, 4, 3, &ok);
  EXPECT_FALSE(ok);
  // A run_before code no table holds (zeros left above 6).
  Written run{bitsToBytes("11"
                          "0001"
                          "00"
                          "1"
                          "1"
                          "1"
                          "000001"
                          "00000000000" +
                          std::string(600, '0')),
              0};
  // The head announces two levels, and "000001" is then total_zeros 13, which selects the table
  // for more than 6 zeros left. The longest code there is ten zeros and a one, so eleven zeros
  // match nothing.
  decodeArea(run, 4, 4, 3, &ok);
  EXPECT_FALSE(ok);
  // The data are whole here; quality 0 alone must make the decoder refuse them.
  decodeArea(c, 16, 16, 0, &ok);
  EXPECT_FALSE(ok);
}
