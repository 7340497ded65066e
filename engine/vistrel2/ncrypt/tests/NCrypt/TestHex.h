/*
 * Converts bytes to lowercase hex and back, so that tests can state expected values as text.
 */
#pragma once

#include <cstdint>
#include <string>

namespace ncrypt_test {

inline std::string toHex(const void* data, size_t len) {
  static const char digits[] = "0123456789abcdef";
  const uint8_t* p = static_cast<const uint8_t*>(data);
  std::string s;
  for (size_t i = 0; i < len; ++i) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

inline std::string fromHex(const std::string& hex) {
  // OR with 0x20 folds upper case into lower: 'B' becomes 'b', giving 98 - 97 + 10 = 11.
  auto v = [](char c) -> int { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(v(hex[i]) << 4 | v(hex[i + 1])));
  return out;
}

} // namespace ncrypt_test
