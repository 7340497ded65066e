#pragma once

// The work of the attendee identity fuzz target, shared with the test that
// replays its seed corpus: a name and a calling number as the bridge reports
// them (first byte: the origin; then the name, a line feed, the number),
// classified and decorated. attendeeIdentityFuzzOne() returns false when an
// invariant broke.

#include "MeetingAttendee.h"
#include "NetworkIdentifier.h"
#include "proxies/PhoneNumberUtils.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vxfuzz {

inline bool identifierHolds(const tvrq::NetworkIdentifier& id) {
  const std::string& s = id.getIdentifier();
  switch (id.getType()) {
  case tvrq::NetworkIdentifier::Unknown:
    return s.empty();
  case tvrq::NetworkIdentifier::Phone:
    if (s.size() > tvrq::PhoneNumberUtils::kMaxLength) return false;
    for (size_t i = 0; i < s.size(); ++i)
      if (!(std::isdigit(static_cast<unsigned char>(s[i])) || (i == 0 && s[i] == '+')))
        return false;
    return true;
  case tvrq::NetworkIdentifier::Email:
    if (s.find('@') == std::string::npos) return false;
    for (char c : s)
      if (std::isupper(static_cast<unsigned char>(c))) return false;
    return true;
  default:
    return false;
  }
}

inline bool attendeeIdentityFuzzOne(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return true;
  const auto origin = static_cast<tvrq::types::CallOrigin>(data[0] % 4 == 3 ? -1 : data[0] % 4);
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t lf = rest.find('\n');
  const std::string name = rest.substr(0, lf);
  const std::string number = lf == std::string::npos ? std::string() : rest.substr(lf + 1);

  for (const std::string* t : {&name, &number}) {
    const tvrq::NetworkIdentifier id(*t);
    if (id.getUnparsedIdentifier() != *t || !identifierHolds(id)) return false;
  }
  tvrq::MeetingAttendee a(7, name, tvrq::types::CallRole::Speaker, 0, origin, 1, number, "", 0,
                          false, tvrq::types::MutePolicy::Off, tvrq::types::MutePolicy::Off,
                          tvrq::types::MutePolicy::Off, 0);
  const tvrq::AttendeeDecorator d(a);
  const std::string primary = d.getPrimaryIdentifier();
  const std::string display = d.getDisplayName();
  // Someone is always shown, led by the primary identifier.
  if (primary.empty() || display.compare(0, primary.size(), primary) != 0) return false;
  if (display != primary && display != primary + " - " + d.getSecondaryIdentifier()) return false;
  return a.getDisplayName() == display;
}

} // namespace vxfuzz
