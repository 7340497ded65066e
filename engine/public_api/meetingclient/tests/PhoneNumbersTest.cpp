// Phone-number helpers: validation bits, the dialable form, calling codes
// from numbers and from ISO codes, the pattern formatter and the display
// format, with their bounds.

#include "proxies/PhoneNumberUtils.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using tvrq::CountryCallingCode;
using P = tvrq::PhoneNumberUtils;

// The expected flags add up: 1 for a leading plus, 2 for at least four digits, 4 for separators, 8
// for dial characters. Zero stands both for a text with none of these and for one holding a
// character that is not accepted.
struct ValidateCase {
  const char* name;
  const char* number;
  unsigned flags;
};

class PhoneNumbersValidate : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(PhoneNumbersValidate, Flags) {
  EXPECT_EQ(GetParam().flags, P::validatePhoneNumber(GetParam().number)) << GetParam().number;
}

// Digits and separators count up to the first dial character: "123,4567" has three digits before
// the comma, so bit 2 stays clear and the result is 8. "1234N5" has four before the N, which gives
// 2 + 8. One character outside the accepted set clears everything, so "1234" is 2 but the same
// digits with a tab are 0.
const ValidateCase kValidate[] = {
    {"ThreeCharacters", "123", 0},
    {"Empty", "", 0},
    {"FourDigits", "1234", 2},
    {"ThreeDigitsAndSeparator", "123-", 4},
    {"PlusBlankHyphen", "+1 800-5550100", 1 | 2 | 4},
    {"Letters", "1800FLOWERS", 0},
    {"LetterN", "1234N5", 2 | 8},
    {"OnlySeparators", "/.()- ", 4},
    {"PlusAfterDigits", "1234+5", 2},
    {"PlusAfterDialPart", "12,+34", 8},
    {"PlusThenPlus", "++12", 1},
    {"DigitsAfterDialDoNotCount", "123,4567", 8},
    {"DialCharacters", "1234*#N,;", 2 | 8},
    {"Tab", "1234\t", 0},
};

// The lambda takes each test's suffix from the row's name. GoogleTest wants these suffixes unique
// within the suite and made of letters, digits and underscores, so a new row needs such a name.
INSTANTIATE_TEST_SUITE_P(Table, PhoneNumbersValidate, ::testing::ValuesIn(kValidate),
                         [](const ::testing::TestParamInfo<ValidateCase>& i) {
                           return i.param.name;
                         });

TEST(PhoneNumbers, ValidateSeesEmbeddedNul) {
  // The length is given so that the string really holds the NUL; built from the bare literal it
  // would end after "1234" and yield 2, like the FourDigits row. The NUL counts as a character
  // that is not accepted.
  EXPECT_EQ(0u, P::validatePhoneNumber(std::string("1234\0", 5)));
}

// dialPos is the zero-based position of the first dial character, or -1 when there is none or when
// keepDial is false and the dial part has been cut off.
struct NumberParseCase {
  const char* name;
  const char* number;
  bool keepPlus, keepDial;
  const char* parsed;
  int dialPos;
};

class PhoneNumbersParse : public ::testing::TestWithParam<NumberParseCase> {};

TEST_P(PhoneNumbersParse, DialableForm) {
  const NumberParseCase& c = GetParam();
  // No row expects 1234, so a call that leaves the output untouched fails, also where the expected
  // value is -1.
  int dialPos = 1234;
  EXPECT_EQ(c.parsed, P::parsePhoneNumber(c.number, c.keepPlus, c.keepDial, &dialPos));
  EXPECT_EQ(c.dialPos, dialPos);
  // The position is optional: a null pointer must give the same text.
  EXPECT_EQ(c.parsed, P::parsePhoneNumber(c.number, c.keepPlus, c.keepDial, nullptr));
}

// A zero alone in parentheses is dropped together with them, blanks inside included, so "+44 (0)
// 20" loses the zero. Without the closing parenthesis the zero is an ordinary digit, as in "+44 (0
// 20", which becomes "+44020". A plus survives only ahead of the first digit: " - +49" keeps it,
// "1+800+" does not. Behind a dial character the zero group has no special meaning, so "555,(0)1"
// becomes "555,01".
const NumberParseCase kParse[] = {
    {"TrunkPrefixDropped", "+44 (0) 20 7946 0958", true, false, "+442079460958", -1},
    {"TrunkPrefixWithoutBlanks", "+44(0)2079460958", true, false, "+442079460958", -1},
    {"TrunkPrefixBlanksInside", "+44 ( 0 ) 20", true, false, "+4420", -1},
    {"ParenthesesOfAnAreaCode", "(800) 555-0100", true, false, "8005550100", -1},
    {"ZeroNotClosed", "+44 (0 20", true, false, "+44020", -1},
    {"OpenAtTheEnd", "12(", true, false, "12", -1},
    {"OpenZeroAtTheEnd", "12( 0", true, false, "120", -1},
    {"PlusDropped", "+1800", false, false, "1800", -1},
    {"PlusBetweenDigits", "1+800+", true, false, "1800", -1},
    {"PlusAfterSeparatorFirst", " - +49", true, false, "+49", -1},
    {"DialPartDropped", "5550100,,123#", true, false, "5550100", -1},
    {"DialPartKept", "5550100,,123#", true, true, "5550100,,123#", 7},
    {"DialPartParenthesisIsOrdinary", "555,(0)1", true, true, "555,01", 3},
    {"DialAtStart", "*72", true, true, "*72", 0},
    {"LettersDropped", "1-800-FLOWERS", true, false, "1800", -1},
    {"LetterNIsDial", "12N34", true, true, "12N34", 2},
};

INSTANTIATE_TEST_SUITE_P(Table, PhoneNumbersParse, ::testing::ValuesIn(kParse),
                         [](const ::testing::TestParamInfo<NumberParseCase>& i) {
                           return i.param.name;
                         });

TEST(PhoneNumbers, ParsedTextsStopAt250Characters) {
  const std::string digits(300, '7');
  EXPECT_EQ(std::string(250, '7'), P::parsePhoneNumber(digits, true, true, nullptr));
  // The pattern has one placeholder for 300 digits; the rest is appended as it is, and that tail
  // has to respect the bound too.
  EXPECT_EQ(std::string(250, '7'), P::formatPhoneNumberByPattern(digits, "x"));
  EXPECT_EQ(250u, P::formatPhoneNumber(digits, false).size());
  // The bound holds wherever a trunk group would end.
  const std::string tricky = std::string(249, '1') + "(0";
  // The group never closes, so its zero counts as a digit. After 249 ones it is the 250th
  // character, exactly the last one that fits.
  EXPECT_EQ(std::string(249, '1') + "0", P::parsePhoneNumber(tricky, true, true, nullptr));
}

// The flag decides whether a leading plus stays in the result; separators go either way, and the
// extension after the comma or semicolon is never part of the digits.
TEST(PhoneNumbers, ExtractDigitsStopsAtTheFirstDialCharacter) {
  EXPECT_EQ("18005550100", P::extractPhoneNumberDigits("1 (800) 555-0100,,4321", false));
  EXPECT_EQ("+18005550100", P::extractPhoneNumberDigits("+1 (800) 555-0100;4321", true));
  EXPECT_EQ("18005550100", P::extractPhoneNumberDigits("+1 (800) 555-0100;4321", false));
}

// An empty iso2 means that no entry may be found; the code of such a row is not looked at.
struct CodeCase {
  const char* name;
  const char* number;
  const char* iso2; // "" for none
  unsigned code;
};

class PhoneNumbersCallingCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(PhoneNumbersCallingCode, FromNumber) {
  const CountryCallingCode* e = P::extractCountryCallingCode(GetParam().number);
  // Rows without a country must end here, since the checks below dereference the entry.
  if (!*GetParam().iso2) {
    EXPECT_EQ(nullptr, e);
    return;
  }
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(GetParam().iso2, e->iso2);
  EXPECT_EQ(GetParam().code, e->code);
  EXPECT_TRUE(P::isPhoneNumberContainsCallingCode(GetParam().number));
}

// The longest matching prefix wins: "+7 727" is read as 77 and not 7, while "+7 495" has no longer
// match and falls back to 7. The six digits of 441624 are still matched, but the seven of 6189162
// are not, although the table has that code, so the number is read as 61. In "+,44" the comma ends
// the number and leaves a plus alone.
INSTANTIATE_TEST_SUITE_P(
    Table, PhoneNumbersCallingCode,
    ::testing::Values(
        CodeCase{"US", "+1 800 555 0100", "US", 1}, CodeCase{"GB", "+44 20 7946 0958", "GB", 44},
        CodeCase{"Bahamas", "+1242 555 0100", "BS", 1242},
        CodeCase{"IsleOfMan", "+441624 555", "IM", 441624},
        CodeCase{"CocosIsReadAsAustralia", "+6189162 1234", "AU", 61},
        CodeCase{"LongestPrefixFirst", "+7 727 000", "KZ", 77},
        CodeCase{"KazakhstanFirst", "+76 0000", "KZ", 76},
        CodeCase{"VaticanLong", "+39066 1234", "VA", 39066},
        CodeCase{"NoPlus", "44 20 7946", "", 0}, CodeCase{"PlusAlone", "+", "", 0},
        CodeCase{"ZeroCode", "+0 000", "", 0}, CodeCase{"NoPrefixInTable", "+999 123", "", 0},
        CodeCase{"Russia", "+7 495 000", "RU", 7}, CodeCase{"DialPartDropped", "+,44", "", 0}),
    [](const ::testing::TestParamInfo<CodeCase>& i) { return i.param.name; });

// The limit counts characters from the start, the plus included, and a negative or too large one
// means the whole text. With a limit of 1 just the plus is seen: the yes-or-no check already
// accepts that, while the lookup finds no entry.
TEST(PhoneNumbers, CallingCodeWithinALimit) {
  EXPECT_TRUE(P::isParsedPhoneNumberContainsCallingCode("+44", -1));
  EXPECT_FALSE(P::isParsedPhoneNumberContainsCallingCode("+44", 0));
  EXPECT_TRUE(P::isParsedPhoneNumberContainsCallingCode("+44", 1));
  EXPECT_TRUE(P::isParsedPhoneNumberContainsCallingCode("+44", -7)); // full length
  EXPECT_TRUE(P::isParsedPhoneNumberContainsCallingCode("+44", 99));
  EXPECT_FALSE(P::isParsedPhoneNumberContainsCallingCode("", -1));
  EXPECT_FALSE(P::isParsedPhoneNumberContainsCallingCode("44", -1));
  EXPECT_EQ(nullptr, P::extractCountryCallingCodeFromParsedPhoneNumber("+44", 1));
  // Limited to two characters: "+4" has no code 4, so nothing.
  EXPECT_EQ(nullptr, P::extractCountryCallingCodeFromParsedPhoneNumber("+44", 2));
  // Three characters of "+4420" are "+44", enough for code 44.
  const CountryCallingCode* uk = P::extractCountryCallingCodeFromParsedPhoneNumber("+4420", 3);
  ASSERT_NE(nullptr, uk);
  EXPECT_EQ("GB", uk->iso2);
  // The comma ends the code, so this is read as 1 and not as 144.
  const CountryCallingCode* us = P::extractCountryCallingCodeFromParsedPhoneNumber("+1,44", -1);
  ASSERT_NE(nullptr, us);
  EXPECT_EQ("US", us->iso2);
}

TEST(PhoneNumbers, TableHas232RowsSortedByCodeUnitedStatesFirst) {
  // This has to be an ASSERT: the loop and the checks of row 231 index the table by this count and
  // would read past the end of a shorter one.
  ASSERT_EQ(232u, P::countryCallingCodeCount());
  const CountryCallingCode* t = P::countryCallingCodes();
  EXPECT_EQ("US", t[0].iso2);
  EXPECT_EQ("USA", t[0].iso3);
  EXPECT_EQ(1u, t[0].code);
  EXPECT_EQ("CA", t[1].iso2);
  std::set<unsigned> codes;
  for (size_t i = 0; i < 232; ++i) {
    // Equal neighbours are allowed because the United States and Canada share code 1; their order
    // decides which of them a search for 1 returns.
    if (i) EXPECT_LE(t[i - 1].code, t[i].code) << i;
    EXPECT_EQ(2u, t[i].iso2.size()) << i;
    EXPECT_EQ(3u, t[i].iso3.size()) << i;
    codes.insert(t[i].code);
  }
  EXPECT_EQ(231u, codes.size()); // only code 1 twice
  EXPECT_EQ("CX", t[231].iso2);
  EXPECT_EQ(6189164u, t[231].code);
}

// These searches match the whole code or the whole name, not a prefix. That is why 6189162 finds
// CC here, while a number starting with the same digits is read as Australia. Letter case does not
// matter, but the length does: "gbr" is no two-letter code and "gb" no three-letter one.
TEST(PhoneNumbers, FindByCodeAndByIsoCodes) {
  ASSERT_NE(nullptr, P::findCountryCallingCode(1));
  EXPECT_EQ("US", P::findCountryCallingCode(1)->iso2);
  ASSERT_NE(nullptr, P::findCountryCallingCode(44));
  EXPECT_EQ("GB", P::findCountryCallingCode(44)->iso2);
  ASSERT_NE(nullptr, P::findCountryCallingCode(6189162));
  EXPECT_EQ("CC", P::findCountryCallingCode(6189162)->iso2);
  EXPECT_EQ(nullptr, P::findCountryCallingCode(0));
  EXPECT_EQ(nullptr, P::findCountryCallingCode(42));
  EXPECT_EQ(nullptr, P::findCountryCallingCode(4294967295u));

  ASSERT_NE(nullptr, P::findCountryCallingCodeByIso2("gb"));
  EXPECT_EQ(44u, P::findCountryCallingCodeByIso2("gb")->code);
  // Kazakhstan is listed under both 76 and 77; the search by country gives the lower code. The
  // Vatican below likewise gives 379 and not 39066.
  EXPECT_EQ(76u, P::findCountryCallingCodeByIso2("KZ")->code);
  EXPECT_EQ(1787u, P::findCountryCallingCodeByIso2("pr")->code);
  EXPECT_EQ(379u, P::findCountryCallingCodeByIso2("Va")->code);
  EXPECT_EQ(378u, P::findCountryCallingCodeByIso2("sm")->code);
  EXPECT_EQ(nullptr, P::findCountryCallingCodeByIso2("gbr"));
  EXPECT_EQ(nullptr, P::findCountryCallingCodeByIso2(""));
  EXPECT_EQ(nullptr, P::findCountryCallingCodeByIso2("zz"));
  ASSERT_NE(nullptr, P::findCountryCallingCodeByIso3("deu"));
  EXPECT_EQ(49u, P::findCountryCallingCodeByIso3("deu")->code);
  EXPECT_EQ(1u, P::findCountryCallingCodeByIso3("usa")->code);
  EXPECT_EQ(nullptr, P::findCountryCallingCodeByIso3("gb"));
  EXPECT_EQ(nullptr, P::findCountryCallingCodeByIso3("deut"));
}

// The length is the number of decimal digits, except that 0, which is no calling code, has length
// 0. The last value is the largest 32-bit one, with ten digits.
TEST(PhoneNumbers, CallingCodeLength) {
  EXPECT_EQ(0u, P::getCallingCodeLength(0));
  EXPECT_EQ(1u, P::getCallingCodeLength(1));
  EXPECT_EQ(2u, P::getCallingCodeLength(44));
  EXPECT_EQ(7u, P::getCallingCodeLength(6189164));
  EXPECT_EQ(10u, P::getCallingCodeLength(4294967295u));
}

// Blanks are stepped over before comparing. From 0 in "  (0)" the search passes two blanks,
// matches the parenthesis at index 2 and leaves pos just behind it, at 3, ready for the next
// search. A failed search leaves pos as it was.
TEST(PhoneNumbers, SearchChar) {
  unsigned pos = 0;
  EXPECT_TRUE(P::searchCharInPhoneNumber('(', "  (0)", &pos));
  EXPECT_EQ(3u, pos);
  EXPECT_TRUE(P::searchCharInPhoneNumber('0', "  (0)", &pos));
  EXPECT_EQ(4u, pos);
  EXPECT_FALSE(P::searchCharInPhoneNumber('x', "  (0)", &pos));
  EXPECT_EQ(4u, pos);
  pos = 5;
  EXPECT_FALSE(P::searchCharInPhoneNumber(')', "  (0)", &pos)); // at the end
  EXPECT_EQ(5u, pos);
  pos = 100; // beyond the text
  EXPECT_FALSE(P::searchCharInPhoneNumber(')', "  (0)", &pos));
  EXPECT_EQ(100u, pos);
  EXPECT_FALSE(P::searchCharInPhoneNumber('(', "(", nullptr));
  pos = 0;
  // A blank can't be searched for, because the blanks are skipped first.
  EXPECT_FALSE(P::searchCharInPhoneNumber(' ', "   ", &pos));
}

// Each x takes one character of the number and other pattern characters are copied. Output stops
// when the number runs out, so "12345" ends at "(123) 45" without a hyphen, and "abxxcd" loses its
// "cd". What is left when the pattern ends is appended unchanged, here " 99".
TEST(PhoneNumbers, PatternFormatter) {
  EXPECT_EQ("12345", P::formatPhoneNumberByPattern("12345", nullptr));
  EXPECT_EQ("(123) 45", P::formatPhoneNumberByPattern("12345", "(xxx) xxx-xxxx"));
  EXPECT_EQ("(123) 456-7890 99", P::formatPhoneNumberByPattern("1234567890 99", "(xxx) xxx-xxxx"));
  EXPECT_EQ("", P::formatPhoneNumberByPattern("", "(xxx)"));
  EXPECT_EQ("ab12", P::formatPhoneNumberByPattern("12", "abxxcd"));
}

struct FormatCase {
  const char* name;
  const char* number;
  bool dropDial;
  const char* formatted;
};

class PhoneNumbersFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PhoneNumbersFormat, Display) {
  EXPECT_EQ(GetParam().formatted, P::formatPhoneNumber(GetParam().number, GetParam().dropDial));
}

// Grouping needs ten national digits. "+44 (0) 2079460958" loses the trunk zero and the code 44,
// which leaves 2079460958 and gives "(207) 946-0958". With "+6189162 12345" the code is 61, so
// 89162 belongs to the national part: 8916212345 has ten digits and is grouped, while one digit
// fewer is just set apart from the code. Texts with under four digits before the dial part, an
// unaccepted character or an unknown code come back as they were, separators included.
const FormatCase kFormat[] = {
    {"TenDigits", "8005550100", false, "(800) 555-0100"},
    {"ElevenDigitsLeadingOne", "18005550100", false, "+1 (800) 555-0100"},
    {"ElevenDigitsOtherLead", "28005550100", false, "28005550100"},
    {"PlusOneTenDigits", "+18005550100", false, "+1 (800) 555-0100"},
    {"PlusFortyFourElevenDigits", "+44 20794609581", false, "+44 20794609581"},
    {"PlusFortyFourTenDigits", "+44 (0) 2079460958", false, "+44 (207) 946-0958"},
    {"DialPartKept", "800-555-0100,,123#", false, "(800) 555-0100,,123#"},
    {"DialPartDropped", "800-555-0100,,123#", true, "(800) 555-0100"},
    {"PlusDialPartKept", "+1 800 555 0100;77", false, "+1 (800) 555-0100;77"},
    {"FewDigits", "123", false, "123"},
    {"ThreeDigitsAndSeparators", "1-2-3", false, "1-2-3"},
    {"InvalidCharacter", "800-555-0100x", false, "800-555-0100x"},
    {"NoCallingCode", "+0 800 555 0100", false, "+0 800 555 0100"},
    {"FewNationalDigits", "+44 123", false, "+44 123"},
    {"OtherLength", "555-0100", false, "5550100"},
    {"SevenDigitCodeReadAsAustralia", "+6189162 12345", false, "+61 (891) 621-2345"},
    {"SevenDigitCodeOtherLength", "+6189162 1234", false, "+61 891621234"},
    {"DialBeforeFourDigits", "12,34567", false, "12,34567"},
};

INSTANTIATE_TEST_SUITE_P(Table, PhoneNumbersFormat, ::testing::ValuesIn(kFormat),
                         [](const ::testing::TestParamInfo<FormatCase>& i) {
                           return i.param.name;
                         });

} // namespace
