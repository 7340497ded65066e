/*
 * Packs and unpacks bit strings and builds the Huffman tables that both directions use. The writer
 * collects bits in a 32-bit accumulator and stores each full word in byte order, so a partial word
 * stays outside the buffer until a flush. The reader copies its input into host-order words and
 * peeks across two of them. A source list is made first from code counts and symbols; the encode
 * and decode tables are both derived from such a list, which keeps their codes equal.
 */
#include "BitStream.h"

#include <algorithm>
#include <cstring>

namespace kvx {

const uint32_t bs_bit_mask[33] = {
    0x0,       0x1,        0x3,        0x7,        0xF,        0x1F,      0x3F,
    0x7F,      0xFF,       0x1FF,      0x3FF,      0x7FF,      0xFFF,     0x1FFF,
    0x3FFF,    0x7FFF,     0xFFFF,     0x1FFFF,    0x3FFFF,    0x7FFFF,   0xFFFFF,
    0x1FFFFF,  0x3FFFFF,   0x7FFFFF,   0xFFFFFF,   0x1FFFFFF,  0x3FFFFFF, 0x7FFFFFF,
    0xFFFFFFF, 0x1FFFFFFF, 0x3FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF,
};

bool bsIsBigEndian() {
  return __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
}

void bsBSwapBlock(uint32_t* words, size_t count) {
  for (size_t i = 0; i < count; ++i)
    words[i] = __builtin_bswap32(words[i]);
}

// ---- writer ----

WMBitStream::~WMBitStream() {
  // Closing still stores the partial word, so the buffer has to outlive the writer.
  Close();
}

bool WMBitStream::Open(uint8_t* buffer, int length) {
  if (buffer == nullptr || length <= 0) return false;
  if (m_buf) Close();
  m_buf = buffer;
  // Rounded down to whole words because storeWord writes four bytes at a time: a 10-byte buffer
  // takes 64 bits, and one below 4 bytes opens but holds none.
  m_capBits = static_cast<uint64_t>(length & ~3) * 8;
  ResetBuffer();
  return true;
}

void WMBitStream::ResetBuffer() {
  m_acc = 0;
  m_free = 32;
  m_words = 0;
  m_bits = 0;
  m_good = true;
}

// Words go out in byte order at once, which is what finishing the buffer
// would do to host-order words.
void WMBitStream::storeWord(uint32_t word) {
  uint8_t b[4] = {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                  static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
  std::memcpy(m_buf + m_words * 4, b, 4);
  ++m_words;
}

uint8_t WMBitStream::byteAt(uint64_t i) const {
  uint64_t stored = m_words * 4;
  if (i < stored) return m_buf[i];
  uint64_t j = i - stored;
  // An empty accumulator has to return here, since shifting a 32-bit value by 32 is undefined.
  if (j >= 4 || m_free == 32) return 0;
  uint32_t left = m_acc << m_free; // the partial word, first bit on top
  return static_cast<uint8_t>(left >> (24 - 8 * j));
}

uint32_t WMBitStream::bitsAt(uint64_t pos, int n) const {
  uint64_t byte = pos / 8;
  uint32_t w = 0;
  // Four bytes leave at least 25 usable bits after an offset of up to 7, enough for the 24 a
  // caller may ask for.
  for (int k = 0; k < 4; ++k)
    w = (w << 8) | byteAt(byte + static_cast<uint64_t>(k));
  unsigned off = static_cast<unsigned>(pos & 7);
  return (w << off) >> (32 - n);
}

void WMBitStream::Put(const WMBitStream& other, uint64_t startBit, uint64_t count) {
  if (!other.m_buf) return;
  uint64_t have = other.m_bits;
  if (startBit >= have) return;
  count = std::min(count, have - startBit);
  while (count > 0) {
    int n = static_cast<int>(std::min<uint64_t>(count, 24));
    Put(other.bitsAt(startBit, n), n);
    startBit += static_cast<uint64_t>(n);
    count -= static_cast<uint64_t>(n);
  }
}

void WMBitStream::Flush() {
  if (!m_buf) return;
  int used = 32 - m_free;
  int pad = (8 - (used & 7)) & 7;
  if (pad) {
    if (m_bits + static_cast<uint64_t>(pad) > m_capBits) {
      m_good = false;
    } else {
      Put(m_pad, pad);
    }
  }
  // The accumulator keeps its bits, so later puts can go on from here; the full word then
  // overwrites these bytes with the same leading bits.
  used = 32 - m_free;
  if (used > 0 && used < 32) {
    uint32_t left = m_acc << m_free;
    uint8_t* at = m_buf + m_words * 4;
    for (int k = 0; k < used / 8; ++k)
      at[k] = static_cast<uint8_t>(left >> (24 - 8 * k));
  }
}

void WMBitStream::Close() {
  if (!m_buf) return;
  Flush();
  m_buf = nullptr;
  m_capBits = 0;
  m_good = false;
}

// ---- reader ----

bool RMBitStream::Open(const uint8_t* data, int length) {
  if (data == nullptr || length <= 0) return false;
  size_t words = (static_cast<size_t>(length) + 3) / 4;
  // Kept between uses; grown only for a longer input.
  if (m_words.size() < words + 1) m_words.resize(words + 1);
  // Cleared before the copy so that a partial last word ends in zeros instead of bytes from an
  // earlier input.
  m_words[words - 1] = 0;
  m_words[words] = 0;
  std::memcpy(m_words.data(), data, static_cast<size_t>(length));
  if (!bsIsBigEndian()) bsBSwapBlock(m_words.data(), words);
  m_pos = 0;
  m_end = static_cast<uint64_t>(length) * 8;
  m_overrun = false;
  return true;
}

int RMBitStream::GetHuff(const uint16_t* table) {
  for (;;) {
    int k = table[0];
    // Show gives all ones at the end, which would index outside the table, so the end is tested
    // first.
    if (m_pos >= m_end) {
      m_overrun = true;
      return 2047;
    }
    uint16_t e = table[1 + Show(k)];
    // A nonzero low nibble is a leaf's bit count and the signed upper 12 bits are its symbol, so
    // 0x7FF1 gives 2047 and uses one bit. A zero nibble links to a table e >> 4 entries further
    // on.
    if (e & 0xF) {
      Move(e & 0xF);
      return static_cast<int16_t>(e) >> 4;
    }
    Move(static_cast<uint64_t>(k));
    table += e >> 4;
  }
}

void RMBitStream::Close() {
  m_pos = 0;
  m_end = 0;
  m_overrun = false;
}

void RMBitStream::Release() {
  Close();
  std::vector<uint32_t>().swap(m_words);
}

// ---- Huffman tables ----

void bsCreateSourceHuffmanTable(const uint8_t* counts, int32_t* list, int maxLength,
                                int peekWidth) {
  int at = 0;
  list[at++] = peekWidth;
  const uint8_t* symbol = counts + maxLength;
  int32_t code = 0;
  for (int len = 1; len <= maxLength; ++len) {
    int n = counts[len - 1];
    list[at++] = n;
    for (int i = 0; i < n; ++i)
      list[at++] = (code + i) | (static_cast<int32_t>(*symbol++) << 20);
    // Canonical codes: counts 1, 1, 2 give 0, then 10, then 110 and 111.
    code = (code + n) * 2;
  }
  list[at] = -1;
}

namespace {

// Calls f(code, length, symbol) for every code of a source list.
template <typename F> void forEachCode(const int32_t* list, F f) {
  int at = 1;
  for (int len = 1; list[at] != -1; ++len) {
    int n = list[at++];
    for (int i = 0; i < n; ++i, ++at)
      f(list[at] & 0xFFFFF, len, list[at] >> 20);
  }
}

} // namespace

bool bsCreateEncodeHuffmanTable(const int32_t* list, uint32_t* table, int capacity) {
  int lo = 1 << 30, hi = -(1 << 30);
  forEachCode(list, [&](int, int, int s) {
    lo = std::min(lo, s);
    hi = std::max(hi, s);
  });
  if (hi < lo || capacity < hi - lo + 3) return false;
  table[0] = static_cast<uint32_t>(lo);
  table[1] = static_cast<uint32_t>(hi - lo + 1);
  // Symbols in a gap keep length 0, so PutHuff writes nothing for them.
  std::fill(table + 2, table + 2 + (hi - lo + 1), 0u);
  forEachCode(list, [&](int code, int len, int s) {
    table[2 + (s - lo)] = static_cast<uint32_t>(len) | (static_cast<uint32_t>(code) << 8);
  });
  return true;
}

bool bsCreateDecodeHuffmanTable(const int32_t* list, uint16_t* table, int capacity) {
  const int k = list[0];
  const int first = 1 + (1 << k);
  if (k < 1 || k > 15 || capacity < first) return false;
  table[0] = static_cast<uint16_t>(k);
  std::fill(table + 1, table + first, uint16_t(0x7FF1));
  auto leaf = [](int s, int len) { return static_cast<uint16_t>((s << 4) | len); };

  // Longest code behind every first-level slot that needs a second level.
  std::vector<int> longest(static_cast<size_t>(1) << k, 0);
  forEachCode(list, [&](int code, int len, int s) {
    if (len <= k) {
      // A short code fills every slot it prefixes: with k = 3, code 10 lands in slots 100 and 101.
      int shift = k - len;
      for (int i = 0; i < (1 << shift); ++i)
        table[1 + (code << shift) + i] = leaf(s, len);
    } else {
      int slot = code >> (len - k);
      longest[static_cast<size_t>(slot)] = std::max(longest[static_cast<size_t>(slot)], len);
    }
  });
  int used = first;
  std::vector<int> offset(longest.size(), 0);
  for (size_t slot = 0; slot < longest.size(); ++slot) {
    if (!longest[slot]) continue;
    int k2 = longest[slot] - k;
    int size = 1 + (1 << k2);
    // The offset shares its 16-bit entry with the zero nibble that marks a link, and is held to
    // 0x7FF.
    if (used + size > capacity || used > 0x7FF) return false;
    offset[slot] = used;
    table[1 + slot] = static_cast<uint16_t>(used << 4);
    table[used] = static_cast<uint16_t>(k2);
    std::fill(table + used + 1, table + used + size, uint16_t(0x7FF1));
    used += size;
  }
  forEachCode(list, [&](int code, int len, int s) {
    if (len <= k) return;
    int slot = code >> (len - k);
    int k2 = longest[static_cast<size_t>(slot)] - k;
    // GetHuff has already consumed k bits at the link, so the leaf stores only the remaining
    // length. With k = 8, a 10-bit code in a slot whose longest is 11 has rest 2 and k2 3, and
    // fills two entries.
    int rest = len - k;
    int low = code & ((1 << rest) - 1);
    int shift = k2 - rest;
    for (int i = 0; i < (1 << shift); ++i)
      table[offset[static_cast<size_t>(slot)] + 1 + (low << shift) + i] = leaf(s, rest);
  });
  return true;
}

} // namespace kvx
