/*
 * Checks percent-escaping for whole strings and single path segments, and the decoding of escaped
 * text. The functions append to their output, so some tests start with text already in it and
 * expect it to stay in front.
 */
#include "Protocols/HTTP/Escape.h"
#include "Utils/EString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Protocols::HTTP::appendEscapedSegment;
using Protocols::HTTP::appendEscapedString;
using Protocols::HTTP::appendURLDecode;

struct UrlEscapeCase {
  const char* in;
  const char* out;
};

class HttpEscape : public ::testing::TestWithParam<UrlEscapeCase> {};

TEST_P(HttpEscape, EscapesOutsideSafeSet) {
  std::string out = "pre:";
  appendEscapedString(out, GetParam().in);
  EXPECT_EQ(std::string("pre:") + GetParam().out, out);
  // Both overloads agree.
  std::string viaView;
  appendEscapedString(viaView, Utils::EString(GetParam().in));
  EXPECT_EQ(GetParam().out, viaView);
}

// Bytes are escaped one by one as two uppercase hex digits, so a two-byte UTF-8 letter becomes
// "%C3%A9" and 0xFF becomes "%FF" with no sign trouble.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpEscape,
    ::testing::Values(UrlEscapeCase{"a b/c?d=\xC3\xA9", "a%20b/c%3Fd%3D%C3%A9"},
                      UrlEscapeCase{"", ""}, UrlEscapeCase{"AZaz09_$!()*,-./", "AZaz09_$!()*,-./"},
                      UrlEscapeCase{"+&%#~'\"", "%2B%26%25%23%7E%27%22"},
                      UrlEscapeCase{"\x01\x7F\xFF", "%01%7F%FF"}));

// '/' passes through appendEscapedString() but must be escaped here, or "../a b/c" would add path
// levels. Dots are left as they are.
TEST(HttpEscape, ASegmentEscapesItsSlashes) {
  std::string out = "files/";
  appendEscapedSegment(out, Utils::EString("../a b/c"));
  EXPECT_EQ("files/..%2Fa%20b%2Fc", out);
  std::string empty;
  appendEscapedSegment(empty, Utils::EString(""));
  EXPECT_EQ("", empty);
}

TEST(HttpEscape, NulInsideViewIsEscaped) {
  std::string out;
  // The length 3 is given because a plain C string would end at the NUL.
  appendEscapedString(out, Utils::EString("a\0b", 3));
  EXPECT_EQ("a%00b", out);
}

struct DecodeCase {
  const char* in;
  std::string out;
};

class HttpURLDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(HttpURLDecode, Decodes) {
  std::string out;
  appendURLDecode(out, Utils::EString(GetParam().in));
  EXPECT_EQ(GetParam().out, out);
}

// A '%' without two characters after it is copied as it stands, and '+' becomes a space. For "%1g"
// the digit value is 103 - 48 = 55, and 16 | 55 is 55, the character '7'.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpURLDecode,
    ::testing::Values(DecodeCase{"100%", "100%"}, DecodeCase{"%41%4a%4A", "AJJ"},
                      DecodeCase{"a+b%20c", "a+b c"}, DecodeCase{"%4", "%4"}, DecodeCase{"%", "%"},
                      DecodeCase{"%C3%A9", "\xC3\xA9"},
                      // Not validated: 'g' counts as digit 'g'-'0'.
                      DecodeCase{"%1g", std::string(1, char((1 << 4) | ('g' - '0')))},
                      DecodeCase{"", ""}));

} // namespace
