/*
 * Checks the bit writer and reader against hand-worked bytes, then against each other, and builds
 * Huffman tables on top of them. Fields go in with the highest bit first, and Flush fills the last
 * byte with one bits. The Huffman tests turn a list of code counts and symbols into a source list,
 * from which the encode and decode tables are made.
 */
#include "BitStream.h"
#include "Bits.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kvx;
using kvxtest::bitsToBytes;

// The fields give 1 0 101 and the padding 111, so the byte is 10101111, or 0xAF.
TEST(WMBitStream, FieldsThenPadGiveOneByte) {
  uint8_t buf[8] = {};
  WMBitStream w;
  ASSERT_TRUE(w.Open(buf, sizeof buf));
  w.Put(1, 1);
  w.Put(0, 1);
  w.Put(5, 3);
  w.Flush();
  EXPECT_EQ(w.GetPos(), 1);
  EXPECT_EQ(buf[0], 0xAF);
  EXPECT_TRUE(w.IsGood());
}

TEST(WMBitStream, RefusesNullOrEmptyBuffers) {
  uint8_t buf[4];
  WMBitStream w;
  EXPECT_FALSE(w.Open(nullptr, 4));
  EXPECT_FALSE(w.Open(buf, 0));
  EXPECT_FALSE(w.IsGood());
}

// Of 6 bytes only one 32-bit word is usable, so the 33rd bit makes the writer fail and the last
// two bytes stay untouched.
TEST(WMBitStream, CapacityIsRoundedDownToWords) {
  uint8_t buf[6] = {};
  WMBitStream w;
  ASSERT_TRUE(w.Open(buf, 6));
  w.Put(0xDEADBEEF, 32);
  EXPECT_TRUE(w.IsGood());
  w.Put(1, 1);
  EXPECT_FALSE(w.IsGood());
  w.Flush();
  EXPECT_EQ(w.GetPos(), 4);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 6),
            (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF, 0, 0}));
}

TEST(WMBitStream, KeepsOnlyTheLowBitsAndCrossesWords) {
  uint8_t buf[16] = {};
  WMBitStream w;
  w.Open(buf, sizeof buf);
  w.Put(0xFFFFFFF0, 4); // 0000
  w.Put(0x3, 30);       // 28 zeros, 11
  w.Put(0, 0);
  w.Put(0x12345678, 32);
  // 4 + 30 + 32 = 66 bits end two bits into the ninth byte. The buffer began as zeros, so the six
  // one bits expected there show that Close pads as Flush does.
  w.Close();
  auto want = bitsToBytes("0000 000000000000000000000000000011 00010010001101000101011001111000");
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + want.size()), want);
}

TEST(WMBitStream, CopiesBitsOfAnotherWriterIncludingItsPartialWord) {
  uint8_t a[16], b[16];
  WMBitStream src, dst;
  src.Open(a, sizeof a);
  src.Put(0xABCDEF01, 32);
  src.Put(0x5, 3); // partial word: 101
  dst.Open(b, sizeof b);
  dst.Put(1, 1);
  // The source is never flushed, so its last three bits can come only from the word it still holds
  // in memory.
  dst.Put(src, 4, 31);   // bits 4..34 of 1010 1011 1100 ... 0000 0001 101
  dst.Put(src, 30, 100); // cut to the 5 bits it holds: 01 101
  EXPECT_EQ(dst.GetBitPos(), 1u + 31 + 5);
  dst.Flush();
  auto want = bitsToBytes("1 1011 1100 1101 1110 1111 0000 0001 101 01101");
  EXPECT_EQ(std::vector<uint8_t>(b, b + want.size()), want);
}

// Three zeros and five padding ones give 0x1F. The next field starts on the following byte, and
// ResetBuffer makes writing start over at the first one.
TEST(WMBitStream, ContinuesAfterFlushAndResets) {
  uint8_t buf[8] = {};
  WMBitStream w;
  w.Open(buf, sizeof buf);
  w.Put(0, 3);
  w.Flush();
  w.Put(0xA, 4);
  w.Flush();
  EXPECT_EQ(w.GetPos(), 2);
  EXPECT_EQ(buf[0], 0x1F);
  EXPECT_EQ(buf[1], 0xAF);
  w.ResetBuffer();
  EXPECT_EQ(w.GetBitPos(), 0u);
  w.Put(0x55, 8);
  w.Flush();
  EXPECT_EQ(buf[0], 0x55);
}

TEST(RMBitStream, ReadsPastTheEndAsAllOnes) {
  const uint8_t data[] = {0xAF};
  RMBitStream r;
  ASSERT_TRUE(r.Open(data, 1));
  EXPECT_EQ(r.Get(1), 1u);
  EXPECT_EQ(r.Get(1), 0u);
  EXPECT_EQ(r.Get(3), 5u);
  EXPECT_EQ(r.Get(1), 1u);
  EXPECT_TRUE(r.IsGood());
  EXPECT_EQ(r.Show(4), 0xCu); // the two bits left, 1 1, then two zero bits
  EXPECT_EQ(r.Get(2), 3u);
  // Taking exactly the last bit already ends IsGood, whereas HasOverrun needs a read beyond it. A
  // decoder can thus tell fully used data from data that were too short.
  EXPECT_FALSE(r.IsGood());
  EXPECT_FALSE(r.HasOverrun());
  EXPECT_EQ(r.Get(3), 0xFFFFFFFFu);
  EXPECT_EQ(r.Show(4), 0xFFFFFFFFu);
  EXPECT_TRUE(r.HasOverrun());
  // A zero-width read gives 0 even after an overrun, not all ones.
  EXPECT_EQ(r.Get(0), 0u);
}

TEST(RMBitStream, RefusesNullOrEmptyAndKeepsItsBufferForLaterInputs) {
  RMBitStream r;
  const uint8_t d[] = {1};
  EXPECT_FALSE(r.Open(nullptr, 1));
  EXPECT_FALSE(r.Open(d, 0));
  std::vector<uint8_t> big(100, 0xFF);
  ASSERT_TRUE(r.Open(big.data(), 100));
  const uint8_t small[] = {0x80};
  ASSERT_TRUE(r.Open(small, 1));
  EXPECT_EQ(r.Show(32), 0x80000000u); // nothing of the older input shows through
  EXPECT_EQ(r.Get(8), 0x80u);
}

TEST(RMBitStream, MovesSkipsAndAligns) {
  const uint8_t data[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
  RMBitStream r;
  r.Open(data, 5);
  r.Move(4);
  EXPECT_EQ(r.Get(4), 0x2u);
  // Skip counts bytes while Move counts bits: from bit 8 this goes to bit 16. The single bit read
  // next leaves the position at 17, which Flush rounds up to 24.
  r.Skip(1);
  EXPECT_EQ(r.GetPos(), 2);
  r.Get(1);
  r.Flush();
  EXPECT_EQ(r.GetBitPos(), 24u);
  EXPECT_EQ(r.Get(16), 0x789Au);
}

TEST(BitStreams, RoundTripFieldsOfEveryWidth) {
  std::vector<std::pair<uint32_t, int>> fields;
  uint32_t x = 12345;
  // A fixed seed makes the same 2000 fields on each run, with widths from 0 to 32. Values keep
  // bits above their width, so the writer's masking is tested too.
  for (int i = 0; i < 2000; ++i) {
    x = x * 1103515245u + 12345u;
    int n = static_cast<int>((x >> 8) % 33);
    fields.emplace_back(x ^ (x << 7), n);
  }
  // Enough even if all fields were 32 bits wide.
  std::vector<uint8_t> buf(2000 * 4 + 4);
  WMBitStream w;
  w.Open(buf.data(), static_cast<int>(buf.size()));
  for (auto& f : fields)
    w.Put(f.first, f.second);
  w.Flush();
  ASSERT_TRUE(w.IsGood());
  RMBitStream r;
  r.Open(buf.data(), w.GetPos());
  for (auto& f : fields)
    ASSERT_EQ(r.Get(f.second), f.first & bs_bit_mask[f.second]) << f.second;
  EXPECT_FALSE(r.HasOverrun());
}

// ---- Huffman tables ----

TEST(Huffman, SourceListIsCanonical) {
  // Two codes of length 2, one of 3, two of 4.
  const uint8_t counts[] = {0, 2, 1, 2, 7, 3, 9, 1, 4};
  int32_t list[16];
  bsCreateSourceHuffmanTable(counts, list, 4, 3);
  // The list starts with the last argument, 3, then gives for each length its count and its
  // entries, code | symbol << 20, and ends with -1. Codes count up and double at each longer
  // length: 00, 01, then 100, then 1010 and 1011.
  const int32_t want[] = {
      3, 0, 2, 0 | 7 << 20, 1 | 3 << 20, 1, 4 | 9 << 20, 2, 10 | 1 << 20, 11 | 4 << 20, -1};
  EXPECT_EQ(std::vector<int32_t>(list, list + 11), std::vector<int32_t>(want, want + 11));
}

TEST(Huffman, EncodeAndDecodeTablesAgreeAcrossTwoLevels) {
  // Codes 1 (0), 2 (10), 3 (110), then 7 codes of length 7 and 4 of length 9.
  const uint8_t counts[] = {1, 1, 1, 0, 0, 0, 7, 0,  4,  10, 11, 12,
                            0, 1, 2, 3, 4, 5, 6, 13, 14, 15, 16};
  int32_t list[32];
  bsCreateSourceHuffmanTable(counts, list, 9, 4);
  uint32_t enc[32];
  // A symbol's entry sits at 2 + symbol, so symbol 16 needs index 18 and a table of 18 entries is
  // one too small.
  EXPECT_FALSE(bsCreateEncodeHuffmanTable(list, enc, 18));
  ASSERT_TRUE(bsCreateEncodeHuffmanTable(list, enc, 32));
  EXPECT_EQ(enc[0], 0u);
  EXPECT_EQ(enc[1], 17u);
  EXPECT_EQ(enc[2 + 10], 1u | 0u << 8);
  // Length in the low byte and code above it: symbol 11 has the two-bit code 10, hence 2 | 2 << 8.
  EXPECT_EQ(enc[2 + 11], 2u | 2u << 8);
  uint16_t dec[200];
  // The head and the 16 first-level entries fill 17 places, leaving none for the second level that
  // codes longer than 4 bits need.
  EXPECT_FALSE(bsCreateDecodeHuffmanTable(list, dec, 17));
  ASSERT_TRUE(bsCreateDecodeHuffmanTable(list, dec, 200));
  EXPECT_EQ(dec[0], 4);
  // Decode entries are symbol << 4 | length. A short code owns each index it prefixes, so 0 covers
  // indices 0 to 7 and 10 covers 8 to 11.
  EXPECT_EQ(dec[1 + 0], 10 << 4 | 1); // 0xxx
  EXPECT_EQ(dec[1 + 8], 11 << 4 | 2); // 10xx

  // Mixes codes of 1, 2, 3, 7 and 9 bits, so lookups switch between both levels at changing bit
  // offsets.
  const int symbols[] = {10, 0, 11, 16, 12, 6, 13, 1, 10, 15};
  uint8_t buf[64];
  WMBitStream w;
  w.Open(buf, sizeof buf);
  for (int s : symbols)
    w.PutHuff(s, enc);
  w.Flush();
  RMBitStream r;
  r.Open(buf, w.GetPos());
  for (int s : symbols)
    EXPECT_EQ(r.GetHuff(dec), s);
}

TEST(Huffman, CodesNoEntryReachesReadAs2047) {
  // Only 0 and 10: the prefix 11 matches nothing.
  const uint8_t counts[] = {1, 1, 5, 6};
  int32_t list[8];
  bsCreateSourceHuffmanTable(counts, list, 2, 2);
  uint16_t dec[8];
  ASSERT_TRUE(bsCreateDecodeHuffmanTable(list, dec, 8));
  // Index 3, the prefix 11, holds 2047 << 4 | 1, so an unmatched prefix still decodes to a value
  // no real symbol here uses.
  EXPECT_EQ(dec[4], 0x7FF1);
  auto bytes = bitsToBytes("10 0 11");
  RMBitStream r;
  r.Open(bytes.data(), 1);
  EXPECT_EQ(r.GetHuff(dec), 6);
  EXPECT_EQ(r.GetHuff(dec), 5);
  EXPECT_EQ(r.GetHuff(dec), 2047);
}
