/*
 * Checks how raw text becomes lines, words and media types. split() cuts a text into lines and
 * drops the empty ones, and tokenize() cuts one line into words at blanks and quotes.
 * parseRawData() does both in one pass and hands each line's words to onRTMessage(), which the
 * subclasses here override to record them. Fixed cases pin the edge rules, and a random comparison
 * holds parseRawData() to the two separate functions.
 */
#include "RTParser.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kvx::RTParser;
using kvx::VoIPClient;
using Words = std::vector<std::string>;

TEST(RTParser, Split) {
  EXPECT_EQ(Words({"one", "two", "three", "four"}), RTParser::split("one\r\ntwo\n\nthree\rfour"));
  EXPECT_EQ(Words(), RTParser::split("\r\n\n\r\r\n"));
  EXPECT_EQ(Words(), RTParser::split(""));
  EXPECT_EQ(Words({"a", "b"}), RTParser::split("\n\ra\n\r\n\rb\r\n"));
}

// Leading blanks give one empty word and trailing ones give none. A quote inside a word is plain
// text, but after a closing quote a new word starts at once: "q"x gives q and x. Tabs do not
// separate.
TEST(RTParser, Tokenize) {
  const struct {
    const char* line;
    Words words;
  } cases[] = {
      {"CMD 12 \"two  spaces\" last", {"CMD", "12", "two  spaces", "last"}},
      {"  CMD 1", {"", "CMD", "1"}},
      {"", {""}},
      {"a   b", {"a", "b"}},
      {"a b  ", {"a", "b"}},
      {"a\"b c", {"a\"b", "c"}},
      {"a \"unclosed rest", {"a", "unclosed rest"}},
      {"\"\" x", {"", "x"}},
      {"tab\tseparated", {"tab\tseparated"}},
      {"\"q\"x y", {"q", "x", "y"}},
  };
  for (const auto& tc : cases)
    EXPECT_EQ(tc.words, RTParser::tokenize(tc.line)) << tc.line;
}

TEST(RTParser, Medias) {
  // The flag is set by ":p" alone. Names match in any case, the unknown "fax" is dropped, and the
  // later plain "audio" does not clear the flag already set.
  auto m = RTParser::parseMedias("audio:p,VIDEO,fax,audio");
  ASSERT_EQ(2u, m.size());
  EXPECT_TRUE(m[VoIPClient::MT_Audio]);
  EXPECT_FALSE(m[VoIPClient::MT_Video]);
  EXPECT_TRUE(RTParser::parseMedias("").empty());
  auto s = RTParser::parseMedias("screensharing:x,video:p:q");
  EXPECT_FALSE(s[VoIPClient::MT_ScreenSharing]);
  EXPECT_TRUE(s[VoIPClient::MT_Video]);
  EXPECT_EQ(VoIPClient::MT_Audio, RTParser::str2media("Audio"));
  EXPECT_EQ(VoIPClient::MT_None, RTParser::str2media("audio "));
  EXPECT_EQ("", RTParser::media2str(VoIPClient::MT_Untyped));
  EXPECT_EQ("screensharing", RTParser::media2str(VoIPClient::MT_ScreenSharing));
  EXPECT_EQ("video", RTParser::media2str(VoIPClient::MT_Video));
}

class Collect : public RTParser {
public:
  std::vector<Words> lines;
  void onRTMessage(const Words& w) override {
    // w[0] can be read unchecked because tokenize() yields at least one word, even for an empty
    // line.
    if (w[0] == "BAD") throw std::runtime_error("bad line");
    lines.push_back(w);
  }
};

TEST(RTParser, RawDataGoesOnAfterAFailingLine) {
  Collect c;
  // The exception from the second line must cost that line only; PING still arrives.
  c.parseRawData("RESPONSE 1 OK\r\nBAD 2\nPING 3\n");
  ASSERT_EQ(2u, c.lines.size());
  EXPECT_EQ(Words({"RESPONSE", "1", "OK"}), c.lines[0]);
  EXPECT_EQ(Words({"PING", "3"}), c.lines[1]);
}

} // namespace

namespace {

// Records every line's words.
class LineWords : public RTParser {
public:
  std::vector<Words> lines;
  void onRTMessage(const Words& w) override { lines.push_back(w); }
};

// parseRawData cuts a text as split() cuts it and each line as tokenize()
// does, whatever the bytes: words shorter and longer than the sixteen bytes
// read at a time, quotes, NULs, blanks and line ends anywhere.
TEST(RTParser, RawDataCutsLinesAndWordsAsSplitAndTokenize) {
  static const char* const pieces[] = {"a",
                                       "word",
                                       "sixteen-bytes-16",
                                       "a-word-of-twenty-one",
                                       " ",
                                       "   ",
                                       "\"",
                                       "\"quoted words\"",
                                       "\r",
                                       "\n",
                                       "\r\n",
                                       "\t",
                                       "x"};
  // The fixed seed gives the same texts on every run, so a failing round can be repeated.
  std::mt19937 rng(57046);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const size_t n = rng() % 30;
    for (size_t i = 0; i < n; ++i) {
      // The table has 13 pieces, so k runs from 0 to 13, and 13 stands for a NUL. That byte is
      // pushed separately because appending a C string stops at it.
      const size_t k = rng() % (sizeof pieces / sizeof pieces[0] + 1);
      if (k == sizeof pieces / sizeof pieces[0])
        text.push_back('\0');
      else
        text += pieces[k];
    }
    std::vector<Words> expected;
    for (const std::string& line : RTParser::split(text))
      expected.push_back(RTParser::tokenize(line));
    LineWords parser;
    parser.parseRawData(text);
    ASSERT_EQ(expected, parser.lines) << testing::PrintToString(text);
  }
}

} // namespace
