#pragma once

// Helpers for the phone numbers users type and the bridge reports for
// telephone attendees: validate, reduce to the dialable characters, find the
// country calling code, format for display. Pure functions over a constant
// table built before main; any thread may call them. Every result is bounded
// (250 characters for built texts) and no helper reads past its input.

#include <cstddef>
#include <string>

namespace tvrq {

struct CountryCallingCode {
  CountryCallingCode(const char* iso2_, const char* iso3_, unsigned code_)
      : iso2(iso2_), iso3(iso3_), code(code_) {}

  std::string iso2; // ISO 3166 alpha-2
  std::string iso3; // alpha-3
  unsigned code;
};

class PhoneNumberUtils {
public:
  // Bits of validatePhoneNumber (0: invalid).
  enum Validity : unsigned {
    LeadingPlus = 1,   // a plus sign before any digits group or dial part
    FourDigits = 2,    // at least four digits before the dial part
    HasSeparators = 4, // one of "/.()- "
    HasDialPart = 8,   // one of "*#N,;": dialled after the connection
  };
  // The longest text the helpers build.
  static constexpr size_t kMaxLength = 250;

  static unsigned validatePhoneNumber(const std::string& number);
  // The dialable form: digits, a leading plus sign when kept, and from the
  // first dial character on the dial part when kept (its output position in
  // *dialPos, -1 when none). A national trunk prefix written "(0)" is dropped.
  static std::string parsePhoneNumber(const std::string& number, bool keepPlus, bool keepDialPart,
                                      int* dialPos);
  static std::string extractPhoneNumberDigits(const std::string& number, bool keepPlus);

  // limit: how much of the parsed text counts (-1: all of it).
  static bool isParsedPhoneNumberContainsCallingCode(const std::string& parsed, int limit);
  static const CountryCallingCode*
  extractCountryCallingCodeFromParsedPhoneNumber(const std::string& parsed, int limit);
  static bool isPhoneNumberContainsCallingCode(const std::string& number);
  static const CountryCallingCode* extractCountryCallingCode(const std::string& number);

  static const CountryCallingCode* findCountryCallingCode(unsigned code);
  static const CountryCallingCode* findCountryCallingCodeByIso2(const std::string& iso2);
  static const CountryCallingCode* findCountryCallingCodeByIso3(const std::string& iso3);
  static unsigned getCallingCodeLength(unsigned code);

  // From *position, skips blanks; if c comes next, moves *position past it.
  static bool searchCharInPhoneNumber(char c, const std::string& number, unsigned* position);
  // Each "x" of the pattern takes the next parsed character, other pattern
  // characters are copied; the rest of the parsed text follows the pattern.
  static std::string formatPhoneNumberByPattern(const std::string& parsed, const char* pattern);
  static std::string formatPhoneNumber(const std::string& number, bool dropDialPart);

  // The table, in ascending order of code (the United States first of code 1).
  static const CountryCallingCode* countryCallingCodes();
  static size_t countryCallingCodeCount();
};

} // namespace tvrq
