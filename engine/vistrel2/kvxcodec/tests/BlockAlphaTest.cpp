#include "BlockAlpha.h"
#include "BitStream.h"
#include "Bits.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace kvx;
using kvxtest::binary;
using kvxtest::bitsToBytes;

namespace {

// A w x h block of opaque pixels; transparent ones listed.
struct Block {
  Block(int w_, int h_) : w(w_), h(h_), px(static_cast<size_t>(w_ * h_), 0xFF808080u) {}
  void clear(int x, int y) { px[static_cast<size_t>(y * w + x)] = 0x00808080u; }
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(px.data()); }
  int w, h;
  std::vector<uint32_t> px;
};

struct Coded {
  int result;
  uint64_t bits;
  std::vector<uint8_t> bytes;
};

Coded encode(const Block& b) {
  std::vector<uint8_t> buf(4096);
  WMBitStream w;
  w.Open(buf.data(), static_cast<int>(buf.size()));
  int r = encodeBlockAlpha(b.bytes(), b.w, b.h, b.w * 4, w);
  uint64_t bits = w.GetBitPos();
  w.Flush();
  buf.resize(static_cast<size_t>(w.GetPos()));
  return {r, bits, buf};
}

std::string pairs(std::initializer_list<std::pair<int, int>> ps) {
  std::string s;
  for (auto& p : ps)
    s += binary(static_cast<uint32_t>(p.first), 5) + binary(static_cast<uint32_t>(p.second), 8);
  return s;
}

// Decodes into a block whose alpha starts as 0x55 so untouched bytes show.
std::vector<uint8_t> decodeAlpha(const std::vector<uint8_t>& data, int w, int h, int* result) {
  std::vector<uint8_t> px(static_cast<size_t>(w * h * 4), 0x55);
  RMBitStream r;
  r.Open(data.data(), static_cast<int>(data.size()));
  *result = decodeBlockAlpha(r, px.data(), w, h, w * 4);
  std::vector<uint8_t> alpha;
  for (size_t i = 3; i < px.size(); i += 4)
    alpha.push_back(px[i]);
  return alpha;
}

void expectRoundTrip(const Block& b) {
  Coded c = encode(b);
  int res;
  auto alpha = decodeAlpha(c.bytes, b.w, b.h, &res);
  ASSERT_EQ(res, c.result);
  if (res == 0) return;
  for (size_t i = 0; i < b.px.size(); ++i)
    ASSERT_EQ(alpha[i], (b.px[i] >> 24) ? 0xFF : 0) << i;
}

} // namespace

TEST(BlockAlpha, AllTransparentAndAllOpaqueAreTwoBits) {
  Block opaque(32, 32);
  Coded c = encode(opaque);
  EXPECT_EQ(c.result, 1);
  EXPECT_EQ(c.bytes, bitsToBytes("01"));
  Block clear(5, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      clear.clear(x, y);
  c = encode(clear);
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.bytes, bitsToBytes("00"));
  int res;
  auto alpha = decodeAlpha(bitsToBytes("01"), 2, 2, &res);
  EXPECT_EQ(res, 1);
  EXPECT_EQ(alpha, std::vector<uint8_t>(4, 0xFF));
  alpha = decodeAlpha(bitsToBytes("00"), 2, 2, &res);
  EXPECT_EQ(res, 0);
  EXPECT_EQ(alpha, std::vector<uint8_t>(4, 0x55));
}

TEST(BlockAlpha, OneTransparentPixelIsAHandfulOfPairs) {
  Block b(32, 32);
  b.clear(5, 3);
  // Row 0 differs from the transparent first-row reference: (31, 0) and one
  // more differing pixel; then 69 equal up to (5, 3); it and 31 equal up to
  // (5, 4), which differs from the transparent pixel above; 890 equal.
  std::string want =
      "10 0" + pairs({{31, 0}, {1, 69}, {1, 31}, {1, 255}, {0, 255}, {0, 255}, {0, 125}});
  Coded c = encode(b);
  EXPECT_EQ(c.bits, kvxtest::bitCount(want));
  EXPECT_EQ(c.bytes, bitsToBytes(want));
  expectRoundTrip(b);
}

TEST(BlockAlpha, LongEqualStretchesSplitAt255) {
  Block b(400, 1);
  b.clear(0, 0);
  b.clear(301, 0);
  std::string want = "10 1" + pairs({{1, 255}, {0, 45}, {1, 98}});
  EXPECT_EQ(encode(b).bytes, bitsToBytes(want));
  expectRoundTrip(b);
}

// The transparent first pixel makes the pixel below it differ (one
// closed pair); 38 transparent pixels on every fourth column of the even
// rows make two each (themselves and the pixel below), gaps staying under
// 255 pixels; one more in the last row makes one.
Block scattered(bool extra) {
  Block b(32, 32);
  b.clear(0, 0);
  for (int r = 0; r < 15; ++r)
    for (int k = 0; k < (r < 8 ? 3 : 2); ++k)
      b.clear(4 * k, 2 + 2 * r);
  if (extra) b.clear(2, 31);
  return b;
}

TEST(BlockAlpha, SeventyEightPairsStillRunsOneMoreIsABitmap) {
  Coded at = encode(scattered(false)); // 78 pairs, the last one open at the end
  EXPECT_EQ(at.bits, 3u + 78 * 13);
  EXPECT_EQ(at.bytes[0] >> 6, 2);
  expectRoundTrip(scattered(false));

  Block over = scattered(true);
  Coded c = encode(over);
  EXPECT_EQ(c.bits, 2u + 1024);
  std::string bitmap = "11";
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      bitmap += (over.px[static_cast<size_t>(y * 32 + x)] >> 24) ? '1' : '0';
  EXPECT_EQ(c.bytes, bitsToBytes(bitmap));
  expectRoundTrip(over);
}

TEST(BlockAlpha, BitmapRowsEndInSingleBits) {
  Block b(11, 2);
  for (int x = 0; x < 11; x += 2) {
    b.clear(x, 0);
    b.clear(x + 1 < 11 ? x + 1 : x, 1);
  }
  // Too many pairs for the limit of 1: a bitmap of 8 + 3 bits a row.
  std::string want = "11";
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 11; ++x)
      want += (b.px[static_cast<size_t>(y * 11 + x)] >> 24) ? '1' : '0';
  EXPECT_EQ(encode(b).bytes, bitsToBytes(want));
  expectRoundTrip(b);
}

TEST(BlockAlpha, RoundTripsShapes) {
  for (int size : {1, 3, 16, 32, 47}) {
    Block b(size, size);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x)
        if ((x - size / 2) * (x - size / 2) + (y - size / 3) * (y - size / 3) > size * size / 5)
          b.clear(x, y);
    SCOPED_TRACE(size);
    expectRoundTrip(b);
  }
}

TEST(BlockAlpha, DataThatEndBeforeTheModeAreReported) {
  RMBitStream r;
  const uint8_t one[] = {0x80};
  r.Open(one, 1);
  r.Move(7);
  uint8_t px[4] = {};
  EXPECT_EQ(decodeBlockAlpha(r, px, 1, 1, 4), -1);
}

TEST(BlockAlpha, RunsThatEndEarlyLeaveTheRestAndShowTheOverrun) {
  // Runs mode, r0 = 0, one pair (3 differing, 0 equal) for a 4 x 2 block.
  auto data = bitsToBytes("10 0" + pairs({{3, 0}}));
  std::vector<uint8_t> px(32, 0x55);
  RMBitStream r;
  r.Open(data.data(), static_cast<int>(data.size()));
  EXPECT_EQ(decodeBlockAlpha(r, px.data(), 4, 2, 16), 1);
  EXPECT_TRUE(r.HasOverrun());
  EXPECT_EQ(px[3], 0xFF);
  EXPECT_EQ(px[11], 0xFF);
  EXPECT_EQ(px[15], 0x55);
}
