/*
 * Checks the splitting of a text buffer into lines, once by a parser that calls addLine for each
 * line and once by an iterator that is asked for the next. The two differ on empty lines: the
 * parser reports them, the iterator skips them except at the very start. The break search and the
 * test for a closing empty line are also checked alone.
 */
#include "Utils/LbLParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class Collector : public Utils::LbLParser {
public:
  // Copies the text, so the collected lines don't depend on the buffer after parsing.
  void addLine(Utils::EString& line) override { lines.push_back(line.str()); }
  std::vector<std::string> lines;
};

} // namespace

TEST(LbLParserTest, LoadData) {
  struct Case {
    std::string data;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\rb", {"a", "", "b"}},
      {"a\n\rb", {"a", "b"}}, // LF CR is one break
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\r\n\r\n", {"a", ""}},
      {"\r\nx", {"", "x"}},
      {"tail", {"tail"}},
      {"", {}},
      {"\n", {""}},
      {"a\r\n\n", {"a", ""}},
  };
  for (const Case& c : cases) {
    Collector p;
    p.loadData(c.data.data(), unsigned(c.data.size()));
    EXPECT_EQ(c.lines, p.lines) << testing::PrintToString(c.data);
  }
}

// Breaks found sixteen and eight bytes at a time: every position and start
// in blocks, words and their tails, with bytes that differ from CR or LF in
// one bit only.
TEST(LbLParserTest, FindBreakAtEveryPosition) {
  const char fillers[] = {'a', '\x8d', '\x8a', '\x0c', '\x0b', '\x0e', '\x2d', '\x1a', '\0'};
  for (char fill : fillers)
    for (char brk : {'\r', '\n'})
      for (unsigned len = 0; len <= 56; ++len)
        for (unsigned at = 0; at <= len; ++at) {
          std::string text(len, fill);
          if (at < len) text[at] = brk;
          for (unsigned from = 0; from <= len; ++from) {
            // A search that starts behind the break, or a text without one, must return len; a
            // start on the break itself returns that position.
            const unsigned want = from <= at ? at : len;
            ASSERT_EQ(want, Utils::LbLParser::findBreak(text.data(), from, len))
                << testing::PrintToString(text) << " from " << from;
          }
        }
  EXPECT_EQ(0u, Utils::LbLParser::findBreak(nullptr, 0, 0));
}

TEST(LbLParserTest, IsEndWithEmptyLine) {
  struct Case {
    std::string data;
    bool expected;
  };
  // Two breaks in a row must close the data. CR LF counts as one, so "\r\n" alone fails while
  // "\r\n\n" passes.
  const Case cases[] = {
      {"x\r\n\r\n", true}, {"\n\n", true},  {"x\r\n", false}, {"\r\r", true},
      {"\r\n", false},     {"\n", false},   {"", false},      {"x\n\r\n", true},
      {"ab", false},       {"a\n\n", true}, {"\r\n\n", true}, {"x\nx", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected,
              Utils::LbLParser::isEndWithEmptyLine(c.data.data(), unsigned(c.data.size())))
        << testing::PrintToString(c.data);
}

TEST(LbLParserTest, Iterator) {
  struct Case {
    std::string data;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a\r\n\r\nb\n", {"a", "b"}}, // empty lines are skipped
      {"\r\na\nb", {"", "a", "b"}}, // except at the very start
      {"one", {"one"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    Utils::LbLIterator it(c.data.data(), int(c.data.size()));
    std::vector<std::string> got;
    Utils::EString line;
    while (it.next(line))
      got.push_back(line.str());
    EXPECT_EQ(c.lines, got) << testing::PrintToString(c.data);
    // Once the lines are used up, a further call must give null and not repeat the last line.
    EXPECT_TRUE(it.next().isNull());
  }
}
