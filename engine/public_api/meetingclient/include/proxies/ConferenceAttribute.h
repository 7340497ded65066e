#pragma once

// The conference attribute catalogue: the attribute types with their wire
// names, the converters between a wire text and its integer value, and the
// value the meeting client caches and hands to the application. The bridge
// exchanges attributes as name=value texts.
//
// Pure data and conversion: the tables are built once on first use (safely
// under concurrent first calls) and never change; every function may run on
// any thread.

#include "proxies/MeetingTypes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tvrq {
namespace meeting {

class Attribute {
public:
  // parsedValue when the attribute carries only text.
  static constexpr uint32_t kTextOnly = 0xFFFFFFFFu;

  // The invalid attribute: type 0, value 0, no text (what a session that is
  // gone answers).
  Attribute() : type(types::ConferenceAttributeType::None), parsedValue(0) {}
  Attribute(const Attribute& other) = default;
  Attribute& operator=(const Attribute& other) = default;
  // Text only: parsedValue is kTextOnly and the text is kept unchanged.
  Attribute(types::ConferenceAttributeType type, const std::string& text);
  // The text is rendered from the value (empty when the type has no text
  // for it).
  Attribute(types::ConferenceAttributeType type, unsigned int value);

  explicit operator bool() const { return isValid(); }
  bool isValid() const { return type != types::ConferenceAttributeType::None; }
  // Type and text; parsedValue does not take part.
  bool operator==(const Attribute& o) const { return type == o.type && value == o.value; }
  bool operator!=(const Attribute& o) const { return !(*this == o); }

  const std::string& getValue() const { return value; }
  std::string getName() const;

  // From the wire: see details::create.
  static Attribute create(const std::string& name, const std::string& text);

  types::ConferenceAttributeType type;
  uint32_t parsedValue;
  std::string value;
};

namespace details {
// The wire name, or empty for a type without one.
std::string getName(types::ConferenceAttributeType type);
// The type of a wire name (exact, case-sensitive), or None.
types::ConferenceAttributeType getId(const std::string& name);
// The wire text of a value, or empty when the type has no renderer.
std::string getValue(types::ConferenceAttributeType type, unsigned int value);
// The value of a wire text; nothing (after a warning) when the type has no
// parser. A type that has one always yields a value.
std::optional<uint32_t> getParsedValue(types::ConferenceAttributeType type,
                                       const std::string& text);
// A known name whose text parses gives the attribute of that value (its text
// rendered again, in canonical form); a known name without a parser keeps the
// raw text; an unknown name gives an invalid attribute with the raw text.
Attribute create(const std::string& name, const std::string& text);

// How many of the four lookup tables have been built so far (each once).
unsigned tableBuildCount();
} // namespace details

// The same for the application.
namespace attribute {
std::string getName(types::ConferenceAttributeType type);
std::string getValue(types::ConferenceAttributeType type, unsigned int value);
Attribute create(const std::string& name, const std::string& text);
} // namespace attribute

} // namespace meeting
} // namespace tvrq
