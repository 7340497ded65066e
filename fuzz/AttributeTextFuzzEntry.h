#pragma once

// The work of the attribute-text fuzz target, shared with the test that
// replays its seed corpus: a conference attribute's name=value text (as the
// bridge's attribute notifications carry it) made into an attribute, its text
// rendered again and read back. attributeTextFuzzOne() returns false when an
// invariant broke.

#include "proxies/ConferenceAttribute.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vxfuzz {

inline bool attributeTextFuzzOne(const uint8_t* data, size_t size) {
  if (size > 4096) return true;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t eq = text.find('=');
  const std::string name = text.substr(0, eq);
  const std::string value = eq == std::string::npos ? std::string() : text.substr(eq + 1);

  using tvrq::meeting::Attribute;
  namespace details = tvrq::meeting::details;
  const Attribute a = Attribute::create(name, value);
  // Valid exactly for a known wire name, and then named by it.
  if (a.isValid() != (details::getId(name) != tvrq::types::ConferenceAttributeType::None))
    return false;
  if (a.isValid() && a.getName() != name) return false;
  if (!a.isValid() && a.value != value) return false;
  const bool parses = details::getParsedValue(a.type, value).has_value();
  // A parsed attribute's text is the rendering of its value; a raw one keeps
  // the text.
  if (parses && a.value != details::getValue(a.type, a.parsedValue)) return false;
  if (!parses && (a.parsedValue != Attribute::kTextOnly || a.value != value)) return false;
  // Rendered texts are short and settle after one more round.
  if (parses && a.value.size() > 16) return false;
  const Attribute b = Attribute::create(name, a.value);
  const Attribute c = Attribute::create(name, b.value);
  if (!(b == c) || b.parsedValue != c.parsedValue) return false;
  return true;
}

} // namespace vxfuzz
