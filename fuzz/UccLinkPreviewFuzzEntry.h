#pragma once

// The work of the fuzz target over the link-preview scanner, shared with
// the test that replays its seed corpus: the bytes are scanned as a page's
// head, and each of their halves is decoded as a text with character
// references. Whatever comes in, what comes out is valid UTF-8 and nothing
// escapes.

#include "UCC/UI/LinkPreview.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vxfuzz {

struct LinkPreviewFuzzResult {
  bool ok = true;
  std::string pageTitle, title, description, image;
};

inline bool linkPreviewValidUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80             ? 1
                 : (c & 0xE0) == 0xC0 ? 2
                 : (c & 0xF0) == 0xE0 ? 3
                 : (c & 0xF8) == 0xF0 ? 4
                                      : 0;
    if (!len || s.size() - i < len) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

inline LinkPreviewFuzzResult linkPreviewFuzzOne(const uint8_t* data, size_t size) {
  LinkPreviewFuzzResult r;
  const char* p = reinterpret_cast<const char*>(data);
  try {
    UCC::UI::OGPageInfo info;
    UCC::UI::scanOGPage(p, size, "http://fuzz", info);
    std::string decoded;
    UCC::UI::appendOGText(p, size / 2, decoded, "http://fuzz", "title");
    UCC::UI::appendOGText(p + size / 2, size - size / 2, decoded, "http://fuzz", "og:title");
    for (const std::string* s :
         {&info.pageTitle, &info.title, &info.description, &info.image, &decoded})
      if (!linkPreviewValidUtf8(*s)) r.ok = false;
    r.pageTitle = info.pageTitle;
    r.title = info.title;
    r.description = info.description;
    r.image = info.image;
  } catch (...) {
    r.ok = false;
  }
  return r;
}

} // namespace vxfuzz
