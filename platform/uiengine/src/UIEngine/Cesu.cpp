/*
 * Converts text between UTF-16 units and bytes in which each unit is encoded by itself. Each
 * direction has a counting pass and a writing pass, and the append functions run the first to size
 * the string and the second to fill it. The writers check no bounds, so both passes must agree on
 * every input. All of them take the leading ASCII run through a fast path and convert unit by unit
 * from there.
 */
#include "UIEngine/Cesu.h"

#include <cstdint>
#include <cstring>

namespace sciter {
namespace engine {

namespace {

// Units below U+0080 are one byte each, and most texts are all such units:
// they are copied in a plain loop before anything is decoded.
size_t asciiPrefix(std::u16string_view text) {
  const char16_t* p = text.data();
  const size_t n = text.size();
  size_t i = 0;
  for (uint64_t w; i + 4 <= n; i += 4) {
    std::memcpy(&w, p + i, 8);
    // The mask tests four units at once for a value of 0x80 or more. The loop after this one finds
    // the exact end: for "abcde" followed by U+00E9, one block passes and the prefix is 5.
    if (w & 0xFF80FF80FF80FF80ull) break;
  }
  while (i < n && p[i] < 0x80)
    ++i;
  return i;
}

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

// Decodes the bytes, handing each unit to `put`; the one decoder behind both
// the counting and the writing form, so that they cannot disagree.
template <class Put> void decode(const unsigned char* p, const unsigned char* end, Put&& put) {
  // Tests the bound before reading, so a sequence cut off by the end falls through to the last
  // branch.
  auto cont = [&](const unsigned char* q) { return q < end && (*q & 0xC0) == 0x80; };
  while (p < end) {
    unsigned c = *p;
    if (c < 0x80) {
      put(static_cast<char16_t>(c));
      ++p;
    } else if ((c & 0xE0) == 0xC0 && cont(p + 1)) {
      put(static_cast<char16_t>(((c & 0x1F) << 6) | (p[1] & 0x3F)));
      p += 2;
    } else if ((c & 0xF0) == 0xE0 && cont(p + 1) && cont(p + 2)) {
      // Surrogates pass through unchanged: ED A0 BD gives 0xD83D.
      put(static_cast<char16_t>(((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)));
      p += 3;
    } else if ((c & 0xF8) == 0xF0 && cont(p + 1) && cont(p + 2) && cont(p + 3)) {
      unsigned cp =
          ((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        // For U+1F600 this leaves 0xF600, which splits into 0xD83D and 0xDE00.
        cp -= 0x10000;
        put(static_cast<char16_t>(0xD800 | (cp >> 10)));
        put(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
      } else {
        put(u'\xFFFD');
      }
      p += 4;
    } else {
      // Only one byte is skipped, so E2 82 cut short gives two U+FFFD.
      put(u'\xFFFD');
      ++p;
    }
  }
}

} // namespace

size_t cesu8Length(std::u16string_view text) {
  // Starts at one byte per unit; U+00E9 then adds one and U+20AC adds two.
  size_t n = text.size();
  for (size_t i = asciiPrefix(text); i < text.size(); ++i)
    n += (text[i] >= 0x80) + (text[i] >= 0x800);
  return n;
}

char* writeCesu8(char* out, std::u16string_view text) {
  const size_t ascii = asciiPrefix(text);
  for (size_t i = 0; i < ascii; ++i)
    out[i] = static_cast<char>(text[i]);
  out += ascii;
  for (size_t i = ascii; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u < 0x80) {
      *out++ = static_cast<char>(u);
    } else if (u < 0x800) {
      *out++ = static_cast<char>(0xC0 | (u >> 6));
      *out++ = static_cast<char>(0x80 | (u & 0x3F));
    } else {
      *out++ = static_cast<char>(0xE0 | (u >> 12));
      *out++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

// text must not view out itself, as resizing may move the buffer.
void appendCesu8(std::string& out, std::u16string_view text) {
  const size_t at = out.size();
  out.resize(at + cesu8Length(text));
  writeCesu8(&out[at], text);
}

size_t utf16Length(const char* bytes, size_t length) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  const size_t ascii = asciiPrefix(p, length);
  // Pure ASCII has one unit per byte, so nothing needs decoding.
  if (ascii == length) return length;
  size_t n = ascii;
  decode(p + ascii, p + length, [&n](char16_t) { ++n; });
  return n;
}

void writeUtf16(char16_t* out, const char* bytes, size_t length) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  const size_t ascii = asciiPrefix(p, length);
  for (size_t i = 0; i < ascii; ++i)
    out[i] = p[i];
  out += ascii;
  decode(p + ascii, p + length, [&out](char16_t u) { *out++ = u; });
}

void appendUtf16(std::u16string& out, const char* bytes, size_t length) {
  const size_t at = out.size();
  out.resize(at + utf16Length(bytes, length));
  writeUtf16(&out[at], bytes, length);
}

} // namespace engine
} // namespace sciter
