/*
 * Converts raw bytes to percent-escaped text and reads form-style text back. Encoding makes two
 * passes over a table of kept bytes: one counts the escapes, the other fills a string of exactly
 * that size. Since encoding escapes a literal '+' too, decoding encoded text gives the same bytes
 * back.
 */
#include "UrlEncode.h"

#include <cstdio>

namespace tvrq {

namespace {

// The classification is ASCII's own: no locale is consulted, so the result
// is the same on every system.
struct Unreserved {
  bool keep[256];
  Unreserved() {
    for (int c = 0; c < 256; ++c)
      keep[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~';
  }
};

const Unreserved s_unreserved;
const char s_hex[] = "0123456789ABCDEF";

} // namespace

std::string url_encode(const std::string& text) {
  // Unsigned, since a byte above 0x7F would otherwise index the table with a negative number.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t escaped = 0;
  for (size_t i = 0; i < n; ++i)
    escaped += !s_unreserved.keep[p[i]];
  // An escaped byte grows from one to three: "a b" has n = 3 and escaped = 1, so "a%20b" gets 5.
  std::string out(n + 2 * escaped, '\0');
  char* o = &out[0];
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    if (s_unreserved.keep[c]) {
      *o++ = static_cast<char>(c);
    } else {
      o[0] = '%';
      o[1] = s_hex[c >> 4];
      o[2] = s_hex[c & 15];
      o += 3;
    }
  }
  return out;
}

std::string url_decode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
      ++i;
    } else if (c == '%') {
      char digits[3] = {0, 0, 0};
      // Stops at the end of the text: a final "%4" reads as "4".
      for (size_t k = 0; k < 2 && i + 1 + k < n; ++k)
        digits[k] = text[i + 1 + k];
      unsigned value = 0;
      if (std::sscanf(digits, "%x", &value) == 1)
        out += static_cast<char>(value & 0xFF);
      else
        out += '%';
      i += 3;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

} // namespace tvrq
