#pragma once

// Bit strings of the screen codec: fields are written most significant bit
// first and the first bit of the string is the top bit of the first byte.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvx {

// 2^n - 1 for n = 0..32.
extern const uint32_t bs_bit_mask[33];

bool bsIsBigEndian();
// Byte-swaps `words` 32-bit words in place.
void bsBSwapBlock(uint32_t* words, size_t count);

// Bit writer over a caller's buffer. It never fails loudly: bits that do not
// fit are dropped and IsGood() turns false.
class WMBitStream {
public:
  WMBitStream() = default;
  ~WMBitStream();
  WMBitStream(const WMBitStream&) = delete;
  WMBitStream& operator=(const WMBitStream&) = delete;

  bool Open(uint8_t* buffer, int length);
  // The low n bits of value (n = 0..32).
  void Put(uint32_t value, int n) {
    if (n <= 0) return;
    if (m_bits + static_cast<uint64_t>(n) > m_capBits) {
      m_good = false;
      return;
    }
    value &= bs_bit_mask[n];
    m_bits += static_cast<uint64_t>(n);
    if (n < m_free) {
      m_acc = (m_acc << n) | value;
      m_free -= n;
      return;
    }
    int rest = n - m_free;
    uint32_t word = (m_free == 32 ? 0 : m_acc << m_free) | (value >> rest);
    storeWord(word);
    m_acc = value & bs_bit_mask[rest];
    m_free = 32 - rest;
  }
  // The code of symbol from an encode table (smallest symbol, count, then
  // length | code << 8 per symbol).
  void PutHuff(int symbol, const uint32_t* encodeTable) {
    uint32_t e = encodeTable[2 + (symbol - static_cast<int>(encodeTable[0]))];
    Put(e >> 8, static_cast<int>(e & 0xFF));
  }
  // count bits of other's output from bit startBit, cut to what other holds.
  void Put(const WMBitStream& other, uint64_t startBit, uint64_t count);
  // Pads the current byte with one bits and stores the partial word.
  void Flush();
  void Close();

  // Whole bytes written (the exact length after Flush).
  int GetPos() const { return static_cast<int>(m_bits / 8); }
  uint64_t GetBitPos() const { return m_bits; }
  void ResetBuffer();
  bool IsGood() const { return m_buf != nullptr && m_good; }

private:
  void storeWord(uint32_t word);
  // n <= 24 bits of the output from bit pos (must lie inside it).
  uint32_t bitsAt(uint64_t pos, int n) const;
  uint8_t byteAt(uint64_t i) const;

  uint32_t m_acc = 0;
  int m_free = 32;
  uint8_t* m_buf = nullptr;
  uint64_t m_words = 0; // full words stored
  uint64_t m_capBits = 0;
  uint64_t m_bits = 0;
  bool m_good = false;
  static const uint32_t m_pad = 0xFFFFFFFFu;
};

// Bit reader. Reads beyond the end give all one bits; HasOverrun() tells a
// decoder that its data ended early.
class RMBitStream {
public:
  RMBitStream() = default;
  RMBitStream(const RMBitStream&) = delete;
  RMBitStream& operator=(const RMBitStream&) = delete;

  bool Open(const uint8_t* data, int length);
  // The next n bits (n = 0..32); 0xFFFFFFFF when they pass the end.
  uint32_t Get(int n) {
    if (n <= 0) return 0;
    if (m_pos + static_cast<uint64_t>(n) > m_end) {
      m_pos = m_end;
      m_overrun = true;
      return 0xFFFFFFFFu;
    }
    uint32_t v = peek(n);
    m_pos += static_cast<uint64_t>(n);
    return v;
  }
  // The next n bits without consuming them; zeros past the end of the data,
  // 0xFFFFFFFF when the position is at the end.
  uint32_t Show(int n) const {
    if (n <= 0) return 0;
    if (m_pos >= m_end) return 0xFFFFFFFFu;
    return peek(n);
  }
  // A symbol through a decode table; 2047 for a code no table entry holds.
  int GetHuff(const uint16_t* decodeTable);
  void Move(uint64_t n) {
    if (m_pos + n > m_end) {
      m_pos = m_end;
      m_overrun = true;
    } else {
      m_pos += n;
    }
  }
  void Skip(uint64_t bytes) { Move(bytes * 8); }
  // Aligns to the next byte.
  void Flush() { Move((8 - (m_pos & 7)) & 7); }
  int GetPos() const { return static_cast<int>(m_pos / 8); }
  uint64_t GetBitPos() const { return m_pos; }
  bool IsGood() const { return m_pos < m_end; }
  // True once a read needed bits past the end.
  bool HasOverrun() const { return m_overrun; }
  void Close();
  void Release();

private:
  uint32_t peek(int n) const {
    uint64_t w = m_pos >> 5;
    unsigned off = static_cast<unsigned>(m_pos & 31);
    uint64_t two = (static_cast<uint64_t>(m_words[w]) << 32) | m_words[w + 1];
    return static_cast<uint32_t>((two << off) >> (64 - n));
  }

  // Host-order words of the data, one zero word after it so that a peek
  // never reads past the buffer.
  std::vector<uint32_t> m_words;
  uint64_t m_pos = 0;
  uint64_t m_end = 0;
  bool m_overrun = false;
};

// Table builders. A source list: the peek width, then per code length 1, 2,
// ...: the number of codes, then code | symbol << 20 per code; ends with -1.
void bsCreateSourceHuffmanTable(const uint8_t* counts, int32_t* list, int maxLength, int peekWidth);
bool bsCreateEncodeHuffmanTable(const int32_t* list, uint32_t* table, int capacity);
bool bsCreateDecodeHuffmanTable(const int32_t* list, uint16_t* table, int capacity);

} // namespace kvx
