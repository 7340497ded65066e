#pragma once

// Base64 (RFC 4648) in the standard (section 4) and the URL-safe (section 5)
// alphabet. Stateless; the functions never allocate.

#include <cstddef>
#include <string>

namespace NCrypt {

struct Base64StdEnc {
  // A-Z a-z 0-9 + /
  static const char direct[65];
  // Writes the encoding of len bytes to dst (no NUL) and returns the number
  // of characters: 4 per 3 bytes; a final 1 or 2 bytes give 2 or 3
  // characters, followed by "==" or "=" when pad is true. Size dst as
  // base64EncodedLength(len) (which refuses lengths whose encoding does not
  // fit; so does encode).
  static size_t encode(const void* src, size_t len, void* dst, bool pad);
  // Appends the encoding to out.
  static void append(std::string& out, const void* src, size_t len, bool pad = true);
};

struct Base64URLEnc {
  // A-Z a-z 0-9 - _
  static const char direct[65];
  static size_t encode(const void* src, size_t len, void* dst, bool pad);
  static void append(std::string& out, const void* src, size_t len, bool pad = true);
};

// The largest input whose padded encoding fits in a size_t.
constexpr size_t base64MaxEncodable = (static_cast<size_t>(-1) / 4) * 3;
// Characters needed for len bytes, padded: (len + 2) / 3 * 4. Raises
// "BASE64 input too large (%zu bytes)" above base64MaxEncodable.
size_t base64EncodedLength(size_t len);

struct Base64Dec {
  // The value of every character of both alphabets ('+' and '-' are 62, '/'
  // and '_' 63), 0 for '=', 255 for any other byte.
  static const unsigned char revers[256];
  // Ignores trailing '='; decodes each group of 4 characters into 3 bytes, a
  // final group of 3 into 2 and of 2 into 1; returns the bytes written
  // (at most decodedLength(src, len)). Characters are not validated: both
  // alphabets, even mixed, are accepted. A final group of a single character
  // raises "BASE64 sequence end unexpectedly".
  static size_t decode(const void* src, size_t len, void* dst);
  // The exact number of bytes decode writes for this text (raises as decode).
  static size_t decodedLength(const void* src, size_t len);
  // Appends the decoded bytes to out.
  static void append(std::string& out, const void* src, size_t len);
};

} // namespace NCrypt
