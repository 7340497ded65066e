/*
 * Folds UTF-8 text to lower-case code points so that a search ignores case. foldCase decodes the
 * text with next and lowers each code point through the facet from lowerFacet; containsFolded
 * folds only the text, so its needle must already have come through foldCase.
 */
#include "UI/handlers/CaseFold.h"

#include <cwctype>
#include <locale>

namespace AttendeeListUtils {

namespace {

// The lower-case mapping of the UTF-8 locale every Debian system carries,
// whatever the process's own locale is; the classic mapping without it.
const std::ctype<wchar_t>& lowerFacet() {
  static const std::locale loc = [] {
    try {
      return std::locale("C.UTF-8");
    } catch (const std::exception&) {
      return std::locale::classic();
    }
  }();
  return std::use_facet<std::ctype<wchar_t>>(loc);
}

char32_t next(const std::string& s, size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
  // A bad lead byte (n is 4) or a sequence cut off by the end of the text yields its first byte
  // alone; moving on by one byte keeps the loop in foldCase going.
  if (n == 4 || i + n >= s.size() + (n ? 0 : 1)) {
    ++i;
    return c;
  }
  char32_t cp = n == 0 ? c : n == 1 ? c & 0x1F : n == 2 ? c & 0x0F : c & 0x07;
  for (size_t k = 1; k <= n; ++k) {
    const unsigned char t = static_cast<unsigned char>(s[i + k]);
    if ((t >> 6) != 2) {
      ++i;
      return c;
    }
    cp = (cp << 6) | (t & 0x3F);
  }
  i += n + 1;
  return cp;
}

} // namespace

std::u32string foldCase(const std::string& utf8) {
  const std::ctype<wchar_t>& f = lowerFacet();
  std::u32string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();)
    out.push_back(static_cast<char32_t>(f.tolower(static_cast<wchar_t>(next(utf8, i)))));
  return out;
}

bool containsFolded(const std::string& text, const std::u32string& needle) {
  if (needle.empty()) return true;
  return foldCase(text).find(needle) != std::u32string::npos;
}

} // namespace AttendeeListUtils
