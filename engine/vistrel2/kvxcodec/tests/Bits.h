#pragma once

// Hand-written bit strings for known-answer tests: "1 0 101" -> bytes, the
// last byte padded with one bits as a coded block is.

#include <cstdint>
#include <string>
#include <vector>

namespace kvxtest {

inline std::string binary(uint32_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i)
    s += ((v >> i) & 1u) ? '1' : '0';
  return s;
}

inline size_t bitCount(const std::string& bits) {
  size_t n = 0;
  for (char c : bits)
    n += c == '0' || c == '1';
  return n;
}

inline std::vector<uint8_t> bitsToBytes(const std::string& bits) {
  std::vector<uint8_t> out;
  int used = 0;
  for (char c : bits) {
    if (c != '0' && c != '1') continue;
    if (used == 0) out.push_back(0);
    out.back() = static_cast<uint8_t>(out.back() | ((c == '1') << (7 - used)));
    used = (used + 1) & 7;
  }
  if (used) out.back() = static_cast<uint8_t>(out.back() | (0xFF >> used));
  return out;
}

// A colour field of b bits per channel: blue, green, red.
inline std::string colour(int r, int g, int bl, int b) {
  return binary(static_cast<uint32_t>(bl), b) + binary(static_cast<uint32_t>(g), b) +
         binary(static_cast<uint32_t>(r), b);
}

} // namespace kvxtest
