// The text helpers the notification handlers use: split at a whole
// delimiter (with and without all pieces, keeping or dropping empty ones),
// trims, and lower-casing.

#include "TextHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Pieces = std::vector<std::string>;

struct SplitCase {
  const char* name;
  const char* text;
  const char* delimiter;
  bool keepEmpty;
  bool all;
  Pieces expected;
};

class ConferenceDescriptorSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(ConferenceDescriptorSplit, Pieces) {
  const SplitCase& c = GetParam();
  EXPECT_EQ(c.expected, tvrq::split(c.text, c.delimiter, c.keepEmpty, c.all));
}

const SplitCase kSplit[] = {
    {"TrailingDelimiterAll", "a,b,", ",", false, true, {"a", "b"}},
    {"TrailingDelimiterAllKeepEmpty", "a,b,", ",", true, true, {"a", "b"}},
    {"OnceAtFirst", "a,b,", ",", false, false, {"a", "b,"}},
    {"LeadingDelimiterAll", ",a", ",", false, true, {"a"}},
    {"LeadingDelimiterAllKeepEmpty", ",a", ",", true, true, {"", "a"}},
    {"OnceSecondPieceKeepsDelimiters", "x=y=z", "=", false, false, {"x", "y=z"}},
    {"OnceDelimiterAtEndKeepEmpty", "x=", "=", true, false, {"x", ""}},
    {"OnceDelimiterAtEnd", "x=", "=", false, false, {"x"}},
    {"NoDelimiter", "plain text", ",", false, true, {"plain text"}},
    {"NoDelimiterOnce", "plain", ",", true, false, {"plain"}},
    {"EmptyText", "", ",", true, true, {}},
    {"EmptyTextOnce", "", ",", true, false, {}},
    {"OnlyDelimiter", ",", ",", true, true, {""}},
    {"DoubleDelimiterKeepEmpty", "a,,b", ",", true, true, {"a", "", "b"}},
    {"DoubleDelimiterDropEmpty", "a,,b", ",", false, true, {"a", "b"}},
    {"WholeStringDelimiter", "a\r\nb\nc\r\n", "\r\n", false, true, {"a", "b\nc"}},
    {"DelimiterIsNotASet", "a-b_c", "-_", false, true, {"a-b_c"}},
    {"EmptyDelimiterGivesWholeText", "abc", "", false, true, {"abc"}},
    {"Blanks", "NOTIFY-JOIN 12 \"A B\"", " ", false, true, {"NOTIFY-JOIN", "12", "\"A", "B\""}},
};

INSTANTIATE_TEST_SUITE_P(Table, ConferenceDescriptorSplit, ::testing::ValuesIn(kSplit),
                         [](const ::testing::TestParamInfo<SplitCase>& i) { return i.param.name; });

struct TrimCase {
  const char* name;
  const char* text;
  const char* set;
  const char* left;
  const char* right;
  const char* both;
};

class ConferenceDescriptorTrim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(ConferenceDescriptorTrim, Trims) {
  const TrimCase& c = GetParam();
  std::string l = c.text, r = c.text, b = c.text;
  EXPECT_EQ(c.left, tvrq::ltrim(l, c.set));
  EXPECT_EQ(c.right, tvrq::rtrim(r, c.set));
  EXPECT_EQ(c.both, tvrq::trim(b, c.set));
  EXPECT_EQ(c.both, b); // in place
}

const TrimCase kTrim[] = {
    {"Blanks", "  a b  ", " ", "a b  ", "  a b", "a b"},
    {"OnlySetCharacters", " \t \t", " \t", "", "", ""},
    {"Empty", "", " ", "", "", ""},
    {"SetOfSeveral", "xyaxyx", "xy", "axyx", "xya", "a"},
    {"NothingToTrim", "abc", " ", "abc", "abc", "abc"},
    {"EmptySet", " a ", "", " a ", " a ", " a "},
};

INSTANTIATE_TEST_SUITE_P(Table, ConferenceDescriptorTrim, ::testing::ValuesIn(kTrim),
                         [](const ::testing::TestParamInfo<TrimCase>& i) { return i.param.name; });

TEST(ConferenceDescriptorText, TrimVectorLeavesInnerSpaces) {
  Pieces p = {" a b ", "\t\n\v\f\rc\r\n", "", "   ", "d"};
  tvrq::trim(p);
  EXPECT_EQ(Pieces({"a b", "c", "", "", "d"}), p);
}

TEST(ConferenceDescriptorText, ToLower) {
  EXPECT_EQ("confmax", tvrq::tolower("CONFMAX"));
  EXPECT_EQ("wait 12-x", tvrq::tolower("WaIt 12-X"));
  EXPECT_EQ("", tvrq::tolower(""));
  const std::string high("\xC4\xD6", 2); // bytes outside ASCII pass through the C locale
  EXPECT_EQ(high, tvrq::tolower(high));
}

} // namespace
