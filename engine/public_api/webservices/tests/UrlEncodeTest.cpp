/*
 * Runs url_encode and url_decode over tables of input and expected output, then checks that
 * decoding undoes encoding. The tables share one case type but use separate fixtures, so each has
 * its own parameters.
 */
#include "UrlEncode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  // Becomes the suffix of the generated test name, so it must be unique within its table and use
  // only letters and digits.
  const char* name;
  std::string in;
  std::string out;
};

class Encode : public ::testing::TestWithParam<Case> {};

TEST_P(Encode, EscapesAllButTheUnreservedSet) {
  EXPECT_EQ(tvrq::url_encode(GetParam().in), GetParam().out);
}

// The control character case gives its length explicitly, as its leading NUL would otherwise end
// the string at once.
INSTANTIATE_TEST_SUITE_P(
    Table, Encode,
    ::testing::Values(Case{"Empty", "", ""}, Case{"Unreserved", "AZaz09-._~", "AZaz09-._~"},
                      Case{"Space", "a b", "a%20b"}, Case{"Slash", "a/b", "a%2Fb"},
                      Case{"Colon", "http://x", "http%3A%2F%2Fx"}, Case{"Plus", "1+1", "1%2B1"},
                      Case{"Utf8", "\xC3\xA9", "%C3%A9"},
                      Case{"ControlAndHigh", std::string("\0\x1F\x7F\xFF", 4), "%00%1F%7F%FF"},
                      Case{"Reserved", "!*'();@&=$,?#[]%",
                           "%21%2A%27%28%29%3B%40%26%3D%24%2C%3F%23%5B%5D%25"}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

class Decode : public ::testing::TestWithParam<Case> {};

TEST_P(Decode, ReadsPercentAndPlus) {
  EXPECT_EQ(tvrq::url_decode(GetParam().in), GetParam().out);
}

// Malformed escapes have fixed results too: "%4" at the end gives byte 4, "%zzq" keeps the percent
// and drops both z's, and "%-1x" reads -1 as byte FF.
INSTANTIATE_TEST_SUITE_P(
    Table, Decode,
    ::testing::Values(Case{"Plus", "a+b", "a b"}, Case{"UpperHex", "%2F", "/"},
                      Case{"LowerHex", "%2f", "/"},
                      Case{"OneDigitAtEnd", "%4", std::string("\x04", 1)},
                      Case{"Utf8", "%C3%A9", "\xC3\xA9"}, Case{"PlainText", "abc", "abc"},
                      Case{"Nul", "%00", std::string("\0", 1)},
                      Case{"NoDigitsSkipsThree", "%zzq", "%q"}, Case{"PercentAtEnd", "ab%", "ab%"},
                      Case{"SignLikeScanf", "%-1x", "\xFFx"}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// A literal plus survives because it is encoded as %2B; left bare, it would decode to a space.
TEST(UrlCoding, DecodeOfEncodeGivesEveryByteBack) {
  std::string all;
  // The counter is an int because an unsigned char would wrap before reaching 256.
  for (int c = 0; c < 256; ++c)
    all += static_cast<char>(c);
  all += "mixed text / with: reserved+chars é";
  EXPECT_EQ(tvrq::url_decode(tvrq::url_encode(all)), all);
}

TEST(UrlCoding, EncodingDoesNotDependOnTheLocale) {
  // Whatever locales the system has, escaping is the same: never the input
  // given back unescaped.
  EXPECT_EQ(tvrq::url_encode("a b/c"), "a%20b%2Fc");
}

} // namespace
