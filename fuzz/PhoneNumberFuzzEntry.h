#pragma once

// The work of the phone-number fuzz target, shared with the test that
// replays its seed corpus: a number as a user types it or the bridge reports
// it, through every helper. phoneNumberFuzzOne() returns false when an
// invariant broke (a bound, a character class, a code not in the table).

#include "proxies/PhoneNumberUtils.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace vxfuzz {

inline bool phoneNumberFuzzOne(const uint8_t* data, size_t size) {
  if (size > 4096) return true;
  using P = tvrq::PhoneNumberUtils;
  const std::string number(reinterpret_cast<const char*>(data), size);

  const unsigned flags = P::validatePhoneNumber(number);
  if (flags > 15 || (number.size() < 4 && flags)) return false;

  for (int keep = 0; keep < 4; ++keep) {
    int dialPos = 7;
    const std::string parsed = P::parsePhoneNumber(number, keep & 1, keep & 2, &dialPos);
    if (parsed.size() > P::kMaxLength) return false;
    if (dialPos < -1 || (dialPos >= 0 && size_t(dialPos) >= parsed.size())) return false;
    if (dialPos >= 0 && !std::strchr("*#N,;", parsed[dialPos])) return false;
    for (size_t i = 0; i < parsed.size(); ++i) {
      const char c = parsed[i];
      if (c == '+' && (i != 0 || !(keep & 1))) return false;
      if (c != '+' && !(c >= '0' && c <= '9') && !(keep & 2 && std::strchr("*#N,;", c)))
        return false;
    }
    for (int limit : {-1, 0, 1, 3, 1000}) {
      const tvrq::CountryCallingCode* cc =
          P::extractCountryCallingCodeFromParsedPhoneNumber(parsed, limit);
      if (cc && P::findCountryCallingCode(cc->code) == nullptr) return false;
      if (cc && !P::isParsedPhoneNumberContainsCallingCode(parsed, limit)) return false;
    }
  }
  const tvrq::CountryCallingCode* cc = P::extractCountryCallingCode(number);
  if (cc && !P::isPhoneNumberContainsCallingCode(number)) return false;

  for (bool drop : {false, true}) {
    const std::string formatted = P::formatPhoneNumber(number, drop);
    if (formatted != number && formatted.size() > P::kMaxLength) return false;
  }
  if (P::formatPhoneNumberByPattern(number, "(xxx) xxx-xxxx").size() > P::kMaxLength) return false;
  unsigned pos = static_cast<unsigned>(size / 2);
  const unsigned before = pos;
  if (P::searchCharInPhoneNumber(size ? number[size - 1] : '(', number, &pos) &&
      (pos <= before || pos > number.size()))
    return false;
  if (number.size() == 2 || number.size() == 3) {
    P::findCountryCallingCodeByIso2(number);
    P::findCountryCallingCodeByIso3(number);
  }
  return true;
}

} // namespace vxfuzz
