#include "UIEngine/Cesu.h"

namespace sciter {
namespace engine {

void appendCesu8(std::string& out, std::u16string_view text) {
  out.reserve(out.size() + text.size());
  for (char16_t u : text) {
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
}

void appendUtf16(std::u16string& out, const char* bytes, size_t length) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  const unsigned char* end = p + length;
  out.reserve(out.size() + length);
  auto cont = [&](const unsigned char* q) { return q < end && (*q & 0xC0) == 0x80; };
  while (p < end) {
    unsigned c = *p;
    if (c < 0x80) {
      out.push_back(static_cast<char16_t>(c));
      ++p;
    } else if ((c & 0xE0) == 0xC0 && cont(p + 1)) {
      out.push_back(static_cast<char16_t>(((c & 0x1F) << 6) | (p[1] & 0x3F)));
      p += 2;
    } else if ((c & 0xF0) == 0xE0 && cont(p + 1) && cont(p + 2)) {
      out.push_back(
          static_cast<char16_t>(((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)));
      p += 3;
    } else if ((c & 0xF8) == 0xF0 && cont(p + 1) && cont(p + 2) && cont(p + 3)) {
      unsigned cp =
          ((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
      if (cp >= 0x10000 && cp <= 0x10FFFF) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 | (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
      } else {
        out.push_back(u'\xFFFD');
      }
      p += 4;
    } else {
      out.push_back(u'\xFFFD');
      ++p;
    }
  }
}

} // namespace engine
} // namespace sciter
