#pragma once

// The work of the JSON-literal fuzz target, shared with the test that
// replays its seed corpus. The input is read twice: each byte as one UTF-16
// unit, and byte pairs as units (little-endian), so that both the grammar and
// every code unit are reached. Whatever parses must write text that parses
// to an equal value, and writing that value again must give the same text.

#include "UIValue/Value.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vxfuzz {

inline bool uiJsonStable(const std::u16string& text) {
  sciter::value v = sciter::parse_json_literal(text);
  if (v.is_undefined()) return true;
  std::u16string first = v.to_string(sciter::ConvertJsonLiteral);
  sciter::value again = sciter::parse_json_literal(first);
  if (again.is_undefined() || !(again == v)) return false;
  if (again.to_string(sciter::ConvertJsonLiteral) != first) return false;
  // The simple form and an isolated copy never fail either.
  v.to_string(sciter::ConvertSimple);
  return v.isolate() == v;
}

inline bool uiJsonFuzzOne(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return true;
  std::u16string bytes(size, u'\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = data[i];
  if (!uiJsonStable(bytes)) return false;
  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i + 1 < size; i += 2)
    units[i / 2] = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  return uiJsonStable(units);
}

} // namespace vxfuzz
