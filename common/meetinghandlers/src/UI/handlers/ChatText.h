#pragma once

// What a meeting chat message shows, on its own so that the chat fuzz
// target can drive it without a session: a storage-file object's text
// unchanged (read with the JSON-literal reader only, never run), any other
// text as escaped markup whose addresses are links.

#include "UI/handlers/UIUtil.h"
#include "UIValue/TextConvert.h"
#include "UIValue/Value.h"

#include <string>

namespace chattext {

// A JSON object whose "type", as text, is the storage-file marker.
inline bool isStorageFile(const std::u16string& text) {
  if (text.empty()) return false;
  sciter::value parsed;
  ValueFromString(&parsed, text.data(), static_cast<uint32_t>(text.size()),
                  sciter::ConvertJsonLiteral);
  if (!parsed.has_keys()) return false;
  const sciter::value type = parsed.get_item("type");
  return !type.is_undefined() && json::to_string(type) == "TARVEX.STORAGE.FILE";
}

inline std::u16string displayText(const std::string& text) {
  std::u16string wide = aux::utf2w_n(text.data(), text.size());
  if (isStorageFile(wide)) return wide;
  std::string markup = text;
  Util::makeLink(markup);
  return aux::utf2w_n(markup.data(), markup.size());
}

} // namespace chattext
