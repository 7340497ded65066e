#include "NCrypt/Base64.h"

#include "Exception/Exception.h"

#include <cstdint>

namespace NCrypt {

const char Base64StdEnc::direct[65] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char Base64URLEnc::direct[65] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

namespace {

constexpr unsigned char X = 255;

size_t encodeWith(const char* alphabet, const void* src, size_t len, void* dst, bool pad) {
  base64EncodedLength(len); // refuses what does not fit
  const uint8_t* s = static_cast<const uint8_t*>(src);
  char* d = static_cast<char*>(dst);
  char* const start = d;
  size_t i = 0;
  for (; len - i >= 3; i += 3) {
    const uint32_t v = (uint32_t(s[i]) << 16) | (uint32_t(s[i + 1]) << 8) | s[i + 2];
    *d++ = alphabet[(v >> 18) & 63];
    *d++ = alphabet[(v >> 12) & 63];
    *d++ = alphabet[(v >> 6) & 63];
    *d++ = alphabet[v & 63];
  }
  const size_t rest = len - i;
  if (rest == 1) {
    const uint32_t v = uint32_t(s[i]) << 16;
    *d++ = alphabet[(v >> 18) & 63];
    *d++ = alphabet[(v >> 12) & 63];
    if (pad) {
      *d++ = '=';
      *d++ = '=';
    }
  } else if (rest == 2) {
    const uint32_t v = (uint32_t(s[i]) << 16) | (uint32_t(s[i + 1]) << 8);
    *d++ = alphabet[(v >> 18) & 63];
    *d++ = alphabet[(v >> 12) & 63];
    *d++ = alphabet[(v >> 6) & 63];
    if (pad) *d++ = '=';
  }
  return static_cast<size_t>(d - start);
}

void appendWith(const char* alphabet, std::string& out, const void* src, size_t len, bool pad) {
  const size_t at = out.size();
  const size_t more = base64EncodedLength(len);
  if (more > out.max_size() - at) Exception::raisef("BASE64 input too large (%zu bytes)", len);
  out.resize(at + more);
  const size_t n = encodeWith(alphabet, src, len, &out[at], pad);
  out.resize(at + n);
}

// Significant characters: the text without its trailing '='.
size_t significant(const void* src, size_t len) {
  const char* s = static_cast<const char*>(src);
  while (len > 0 && s[len - 1] == '=')
    --len;
  return len;
}

} // namespace

// clang-format off
const unsigned char Base64Dec::revers[256] = {
  X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
  X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
  //                                         +      -      /
  X, X, X, X, X, X, X, X, X, X, X, 62, X, 62, X, 63,
  // 0-9                                        =
  52, 53, 54, 55, 56, 57, 58, 59, 60, 61, X, X, X, 0, X, X,
  // A-O
  X, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14,
  // P-Z                                          _
  15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, X, X, X, X, 63,
  // a-o
  X, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40,
  // p-z
  41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, X, X, X, X, X,
  X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
  X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
  X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
  X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
  X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
  X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
  X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
  X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X,
};
// clang-format on

size_t base64EncodedLength(size_t len) {
  if (len > base64MaxEncodable) Exception::raisef("BASE64 input too large (%zu bytes)", len);
  return (len + 2) / 3 * 4;
}

size_t Base64StdEnc::encode(const void* src, size_t len, void* dst, bool pad) {
  return encodeWith(direct, src, len, dst, pad);
}

void Base64StdEnc::append(std::string& out, const void* src, size_t len, bool pad) {
  appendWith(direct, out, src, len, pad);
}

size_t Base64URLEnc::encode(const void* src, size_t len, void* dst, bool pad) {
  return encodeWith(direct, src, len, dst, pad);
}

void Base64URLEnc::append(std::string& out, const void* src, size_t len, bool pad) {
  appendWith(direct, out, src, len, pad);
}

size_t Base64Dec::decodedLength(const void* src, size_t len) {
  len = significant(src, len);
  const size_t rest = len % 4;
  if (rest == 1) Exception::raise("BASE64 sequence end unexpectedly");
  return len / 4 * 3 + (rest == 0 ? 0 : rest - 1);
}

size_t Base64Dec::decode(const void* src, size_t len, void* dst) {
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  len = significant(src, len);
  if (len % 4 == 1) Exception::raise("BASE64 sequence end unexpectedly");
  auto val = [&](size_t i) -> uint32_t { return revers[s[i]]; };
  uint8_t* const start = d;
  size_t i = 0;
  for (; len - i >= 4; i += 4) {
    const uint32_t a = val(i), b = val(i + 1), c = val(i + 2), e = val(i + 3);
    *d++ = static_cast<uint8_t>((a << 2) | (b >> 4));
    *d++ = static_cast<uint8_t>((b << 4) | (c >> 2));
    *d++ = static_cast<uint8_t>((c << 6) | e);
  }
  const size_t rest = len - i;
  if (rest >= 2) {
    const uint32_t a = val(i), b = val(i + 1);
    *d++ = static_cast<uint8_t>((a << 2) | (b >> 4));
    if (rest == 3) {
      const uint32_t c = val(i + 2);
      *d++ = static_cast<uint8_t>((b << 4) | (c >> 2));
    }
  }
  return static_cast<size_t>(d - start);
}

void Base64Dec::append(std::string& out, const void* src, size_t len) {
  const size_t at = out.size();
  out.resize(at + decodedLength(src, len));
  const size_t n = decode(src, len, out.empty() ? nullptr : &out[at]);
  out.resize(at + n);
}

} // namespace NCrypt
