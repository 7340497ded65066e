#include "UIValue/TextConvert.h"

#include "UIValue/Nodes.h"

#include <cstring>

namespace aux {

namespace {

// Texts that cross between native code and the scripts are mostly ASCII:
// that part is copied in a plain loop before anything is decoded.
size_t asciiPrefix(const unsigned char* p, size_t n) {
  size_t i = 0;
  for (uint64_t w; i + 8 <= n; i += 8) {
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ull) break;
  }
  while (i < n && p[i] < 0x80)
    ++i;
  return i;
}

size_t asciiPrefix(std::u16string_view t) {
  const char16_t* p = t.data();
  const size_t n = t.size();
  size_t i = 0;
  for (uint64_t w; i + 4 <= n; i += 4) {
    std::memcpy(&w, p + i, 8);
    if (w & 0xFF80FF80FF80FF80ull) break;
  }
  while (i < n && p[i] < 0x80)
    ++i;
  return i;
}

bool startsWithBom(const char* s, size_t n) {
  return n >= 3 && static_cast<unsigned char>(s[0]) == 0xEF &&
         static_cast<unsigned char>(s[1]) == 0xBB && static_cast<unsigned char>(s[2]) == 0xBF;
}

// Decodes UTF-8 by utf2w's rules, handing each unit to `put`: the one
// decoder behind both the counting and the writing form. `textStart` says
// whether s is the start of the text (where a byte-order mark is dropped).
template <class Put> void decodeUtf8(const char* s, size_t n, bool textStart, Put&& put) {
  size_t i = textStart && startsWithBom(s, n) ? 3 : 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      put(c);
      ++i;
      continue;
    }
    unsigned len = c >= 0xC2 && c < 0xE0   ? 2
                   : c >= 0xE0 && c < 0xF0 ? 3
                   : c >= 0xF0 && c < 0xF5 ? 4
                                           : 0;
    if (len == 0) {
      put(u'?');
      ++i;
      continue;
    }
    uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    unsigned k = 1;
    for (; k < len && i + k < n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) break;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (k < len) {
      put(u'?');
      if (i + k >= n) break; // cut off by the end: the text ends here
      i += k;                // broken by a byte that starts something else
      continue;
    }
    bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp < 0xE000) || cp > 0x10FFFF) {
      put(u'?');
    } else if (cp >= 0x10000) {
      cp -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (cp >> 10)));
      put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      put(static_cast<char16_t>(cp));
    }
    i += len;
  }
}

// The code point at t[i] (a pair read whole, an unpaired surrogate as
// U+FFFD) and how many units it took.
uint32_t codePointAt(std::u16string_view t, size_t i, size_t& units) {
  uint32_t cp = t[i];
  units = 1;
  if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] < 0xE000) {
    cp = 0x10000 + ((cp - 0xD800) << 10) + (t[i + 1] - 0xDC00);
    units = 2;
  } else if (cp >= 0xD800 && cp < 0xE000) {
    cp = 0xFFFD;
  }
  return cp;
}

size_t utf8Length(std::u16string_view t) {
  size_t n = asciiPrefix(t);
  for (size_t i = n; i < t.size();) {
    size_t units;
    const uint32_t cp = codePointAt(t, i, units);
    n += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    i += units;
  }
  return n;
}

char* writeUtf8(char* out, uint32_t cp) {
  if (cp < 0x80) {
    *out++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out++ = static_cast<char>(0xC0 | (cp >> 6));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (cp >> 12));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (cp >> 18));
    *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

} // namespace

size_t utf16_length(const char* s, size_t n) {
  if (!startsWithBom(s, n)) {
    const size_t ascii = asciiPrefix(reinterpret_cast<const unsigned char*>(s), n);
    if (ascii == n) return n;
  }
  size_t count = 0;
  decodeUtf8(s, n, true, [&count](char16_t) { ++count; });
  return count;
}

void write_utf16(char16_t* out, const char* s, size_t n) {
  size_t ascii = 0;
  if (!startsWithBom(s, n)) {
    ascii = asciiPrefix(reinterpret_cast<const unsigned char*>(s), n);
    for (size_t i = 0; i < ascii; ++i)
      out[i] = static_cast<unsigned char>(s[i]);
    out += ascii;
  }
  decodeUtf8(s + ascii, n - ascii, ascii == 0, [&out](char16_t u) { *out++ = u; });
}

std::u16string utf2w_n(const char* s, size_t n) {
  std::u16string out(utf16_length(s, n), u'\0');
  write_utf16(out.data(), s, n);
  return out;
}

std::u16string utf2w(const char* text, size_t length) {
  if (!text) return std::u16string();
  return utf2w_n(text, length ? length : std::strlen(text));
}

sciter::value utf8_value(const char* text, size_t length, uint32_t unit) {
  char16_t* chars = nullptr;
  sciter::value v = sciter::detail::stringOfLength(utf16_length(text, length), chars, unit);
  write_utf16(chars, text, length);
  return v;
}

void append_utf8(std::string& out, uint32_t cp) {
  char room[4];
  out.append(room, static_cast<size_t>(writeUtf8(room, cp) - room));
}

void append_w2utf(std::string& out, std::u16string_view t) {
  const size_t at = out.size();
  out.resize(at + utf8Length(t));
  char* p = &out[at];
  const size_t ascii = asciiPrefix(t);
  for (size_t i = 0; i < ascii; ++i)
    p[i] = static_cast<char>(t[i]);
  p += ascii;
  for (size_t i = ascii; i < t.size();) {
    size_t units;
    p = writeUtf8(p, codePointAt(t, i, units));
    i += units;
  }
}

std::string w2utf(std::u16string_view t) {
  std::string out;
  append_w2utf(out, t);
  return out;
}

std::u16string widen_bytes(const char* bytes, size_t length) {
  std::u16string out(length, u'\0');
  for (size_t i = 0; i < length; ++i)
    out[i] = static_cast<unsigned char>(bytes[i]);
  return out;
}

} // namespace aux

namespace json {

std::string to_string(const sciter::value& v) {
  // A string's characters are read in place, without a UTF-16 copy.
  if (v.is_string()) return aux::w2utf(v.get_chars());
  return aux::w2utf(v.to_string(sciter::ConvertSimple));
}

sciter::value to_val(const std::string& text) {
  // Up to the first NUL, as the C string reads.
  return aux::utf8_value(text.c_str(), std::strlen(text.c_str()));
}

} // namespace json
