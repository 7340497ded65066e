#pragma once

// The work of the handlers' utility fuzz target, shared with the test that
// replays its seed corpus: chat text through the linkifier, bytes through
// both text converters, and the text as a meeting id.
// uiUtilFuzzOne() returns false when an invariant broke.

#include "UI/handlers/UIUtil.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace vxfuzz {

inline bool uiUtilFuzzOne(const uint8_t* data, size_t size) {
  if (size > (1u << 16)) return true;
  const std::string in(reinterpret_cast<const char*>(data), size);

  // Linkified text holds no markup of its own: every "<" starts one of the
  // linkifier's own tags, and no raw quote survives outside them.
  std::string html = in;
  Util::makeLink(html);
  for (size_t p = html.find('<'); p != std::string::npos; p = html.find('<', p + 1)) {
    if (html.compare(p, 4, "<br>") != 0 && html.compare(p, 9, "<a href='") != 0 &&
        html.compare(p, 4, "</a>") != 0)
      return false;
  }
  if (memchr(in.data(), '"', in.size()) == nullptr && html.find('"') != std::string::npos)
    return false;

  // UTF-8 to UTF-16 and back reaches a fixed point after one round: what
  // the first decode kept is well-formed.
  const std::u16string units = aux::conv_utf2u(in);
  const std::string utf8 = aux::conv_u2utf(units);
  if (aux::conv_utf2u(utf8) != units) return false;
  if (utf8.size() > in.size()) return false;
  // Any units (also lone surrogates) give UTF-8 that decodes without loss.
  std::u16string raw(size / 2, u'\0');
  if (!raw.empty()) memcpy(&raw[0], data, raw.size() * 2);
  const std::string rawUtf8 = aux::conv_u2utf(raw);
  if (aux::conv_u2utf(aux::conv_utf2u(rawUtf8)) != rawUtf8) return false;
  if (aux::conv_w2u(aux::conv_u2w(raw)) != raw) return false;

  // Meeting ids: only dashes are ever added or removed.
  const std::wstring id(in.begin(), in.end());
  const std::wstring smart = SmartFormatMeetingId(id);
  std::wstring a, b;
  for (wchar_t c : id)
    if (c != L'-') a.push_back(c);
  for (wchar_t c : smart)
    if (c != L'-') b.push_back(c);
  if (a != b) return false;
  return FormatMeetingId(id).size() <= id.size() + 2;
}

} // namespace vxfuzz
