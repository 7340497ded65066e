// Variable-length code tables of the lossy residual code: the 4 x 4
// total_zeros and run_before codes of the H.264 residual syntax, except that
// total_zeros 15 with one coefficient is eight zero bits.

#include "LossyX.h"

#include <vector>

namespace kvx {

namespace {

// One prefix code, held right-aligned in the low len bits of bits. Shorter table rows leave their
// tail entries at len 0, which sourceList skips because its lengths start at 1.
struct Code {
  uint8_t len;
  uint16_t bits;
};

// total_zeros for TotalCoeff 1..15, by value.
const Code kTotalZeros[15][16] = {
    {{1, 1},
     {3, 3},
     {3, 2},
     {4, 3},
     {4, 2},
     {5, 3},
     {5, 2},
     {6, 3},
     {6, 2},
     {7, 3},
     {7, 2},
     {8, 3},
     {8, 2},
     {9, 3},
     {9, 2},
     {8, 0}},
    {{3, 7},
     {3, 6},
     {3, 5},
     {3, 4},
     {3, 3},
     {4, 5},
     {4, 4},
     {4, 3},
     {4, 2},
     {5, 3},
     {5, 2},
     {6, 3},
     {6, 2},
     {6, 1},
     {6, 0}},
    {{4, 5},
     {3, 7},
     {3, 6},
     {3, 5},
     {4, 4},
     {4, 3},
     {3, 4},
     {3, 3},
     {4, 2},
     {5, 3},
     {5, 2},
     {6, 1},
     {5, 1},
     {6, 0}},
    {{5, 3},
     {3, 7},
     {4, 5},
     {4, 4},
     {3, 6},
     {3, 5},
     {3, 4},
     {4, 3},
     {3, 3},
     {4, 2},
     {5, 2},
     {5, 1},
     {5, 0}},
    {{4, 5},
     {4, 4},
     {4, 3},
     {3, 7},
     {3, 6},
     {3, 5},
     {3, 4},
     {3, 3},
     {4, 2},
     {5, 1},
     {4, 1},
     {5, 0}},
    {{6, 1}, {5, 1}, {3, 7}, {3, 6}, {3, 5}, {3, 4}, {3, 3}, {3, 2}, {4, 1}, {3, 1}, {6, 0}},
    {{6, 1}, {5, 1}, {3, 5}, {3, 4}, {3, 3}, {2, 3}, {3, 2}, {4, 1}, {3, 1}, {6, 0}},
    {{6, 1}, {4, 1}, {5, 1}, {3, 3}, {2, 3}, {2, 2}, {3, 2}, {3, 1}, {6, 0}},
    {{6, 1}, {6, 0}, {4, 1}, {2, 3}, {2, 2}, {3, 1}, {2, 1}, {5, 1}},
    {{5, 1}, {5, 0}, {3, 1}, {2, 3}, {2, 2}, {2, 1}, {4, 1}},
    {{4, 0}, {4, 1}, {3, 1}, {3, 2}, {1, 1}, {3, 3}},
    {{4, 0}, {4, 1}, {2, 1}, {1, 1}, {3, 1}},
    {{3, 0}, {3, 1}, {1, 1}, {2, 1}},
    {{2, 0}, {2, 1}, {1, 1}},
    {{1, 0}, {1, 1}},
};

// run_before for zeros left 1..6 and above 6, by value.
const Code kRunBefore[7][15] = {
    {{1, 1}, {1, 0}},
    {{1, 1}, {2, 1}, {2, 0}},
    {{2, 3}, {2, 2}, {2, 1}, {2, 0}},
    {{2, 3}, {2, 2}, {2, 1}, {3, 1}, {3, 0}},
    {{2, 3}, {2, 2}, {3, 3}, {3, 2}, {3, 1}, {3, 0}},
    {{2, 3}, {3, 0}, {3, 1}, {3, 3}, {3, 2}, {3, 5}, {3, 4}},
    {{3, 7},
     {3, 6},
     {3, 5},
     {3, 4},
     {3, 3},
     {3, 2},
     {3, 1},
     {4, 1},
     {5, 1},
     {6, 1},
     {7, 1},
     {8, 1},
     {9, 1},
     {10, 1},
     {11, 1}},
};

// A source list (peek width, then per length the count and code | symbol
// << 20, then -1) from a table by value.
std::vector<int32_t> sourceList(const Code* codes, int count, int peek) {
  std::vector<int32_t> list{peek};
  int maxLen = 0;
  for (int s = 0; s < count; ++s)
    maxLen = codes[s].len > maxLen ? codes[s].len : maxLen;
  // A length is known only by its place in the list, so a length without codes still needs its
  // count of 0. The second kRunBefore row with peek 3 gives 3, then 1 and code 1, then 2 and codes
  // 1 | 1 << 20 and 0 | 2 << 20, then -1.
  for (int len = 1; len <= maxLen; ++len) {
    // The count's place is kept as an index because push_back may move the storage.
    size_t at = list.size();
    list.push_back(0);
    for (int s = 0; s < count; ++s) {
      if (codes[s].len != len) continue;
      list.push_back(codes[s].bits | s << 20);
      ++list[at];
    }
  }
  list.push_back(-1);
  return list;
}

// Encode and decode tables are built from the same source list, so the two directions cannot
// disagree. The sizes passed to the builders must match the array dimensions here.
struct Tables {
  uint32_t tzEnc[15][18];
  uint16_t tzDec[15][64];
  uint32_t rbEnc[7][17];
  uint16_t rbDec[7][300];

  Tables() {
    for (int t = 0; t < 15; ++t) {
      // Row t serves t + 1 coefficients, which leave 15 - t places for zeros, hence 16 - t values
      // counting zero itself.
      auto list = sourceList(kTotalZeros[t], 16 - t, 4);
      bsCreateEncodeHuffmanTable(list.data(), tzEnc[t], 18);
      bsCreateDecodeHuffmanTable(list.data(), tzDec[t], 64);
    }
    for (int z = 0; z < 7; ++z) {
      // With z + 1 zeros left a run is 0..z + 1, so z + 2 values. The last row stops at 14, the
      // most zeros that two coefficients leave.
      auto list = sourceList(kRunBefore[z], z < 6 ? z + 2 : 15, 3);
      bsCreateEncodeHuffmanTable(list.data(), rbEnc[z], 17);
      bsCreateDecodeHuffmanTable(list.data(), rbDec[z], 300);
    }
  }
};

const Tables& tables() {
  // Built on the first call; the language makes this initialisation safe between threads, and the
  // tables are read-only afterwards.
  static const Tables t;
  return t;
}

} // namespace

// totalCoeff must be 1..15. A full block of 16 has no row, so callers skip the code for it.
const uint32_t* totalZerosEncodeTable(int totalCoeff) {
  return tables().tzEnc[totalCoeff - 1];
}
const uint16_t* totalZerosDecodeTable(int totalCoeff) {
  return tables().tzDec[totalCoeff - 1];
}
// zerosLeft must be at least 1; 7 and above share the last row.
const uint32_t* runBeforeEncodeTable(int zerosLeft) {
  return tables().rbEnc[(zerosLeft > 7 ? 7 : zerosLeft) - 1];
}
const uint16_t* runBeforeDecodeTable(int zerosLeft) {
  return tables().rbDec[(zerosLeft > 7 ? 7 : zerosLeft) - 1];
}

} // namespace kvx
