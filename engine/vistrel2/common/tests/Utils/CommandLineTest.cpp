/*
 * Runs one table of command lines through both forms of parseCommandLine: the one that cuts up a
 * writable, NUL-terminated buffer in place, and the one that takes a view and must leave the text
 * unchanged. Both have to produce the same tokens.
 */
#include "Utils/CommandLine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<std::string> tokens(const Utils::CommandLineArgs& v) {
  std::vector<std::string> out;
  for (const Utils::EString& t : v)
    out.push_back(t.str());
  return out;
}

struct Case {
  const char* line;
  std::vector<std::string> tokens;
};

// Spaces and tabs separate tokens, and either kind of quote groups them. An escaped quote does not
// close its group, an unclosed group runs to the end, and outside quotes a backslash is an
// ordinary character.
const Case kCases[] = {
    {"", {}},
    {"   \t ", {}},
    {"help", {"help"}},
    {"  log  mask\t0x10  ", {"log", "mask", "0x10"}},
    {"say \"hello world\" x", {"say", "hello world", "x"}},
    {"say 'single quoted' x", {"say", "single quoted", "x"}},
    {"a \"\" b", {"a", "", "b"}},
    {"a '' b", {"a", "", "b"}},
    {"q \"a\\\"b\" c", {"q", "a\\\"b", "c"}}, // the backslash stays
    {"q \"\\\"x\"", {"q", "\\\"x"}},          // escape as the first character too
    {"q 'it\\'s' z", {"q", "it\\'s", "z"}},
    {"q \"unterminated to end", {"q", "unterminated to end"}},
    {"q \"mixed 'quotes'\"", {"q", "mixed 'quotes'"}},
    {"q \"ends with\\", {"q", "ends with\\"}},
    {"plain\\ token", {"plain\\", "token"}},
};

} // namespace

TEST(CommandLineTest, TokenisesInPlace) {
  for (const Case& c : kCases) {
    // A writable copy including the terminator, since the parser writes NULs into it. The tokens
    // point into this copy, so it must outlive them.
    std::vector<char> buf(c.line, c.line + std::strlen(c.line) + 1);
    Utils::CommandLineArgs out;
    out.push_back(Utils::EString("stale")); // emptied first
    Utils::parseCommandLine(buf.data(), out);
    EXPECT_EQ(c.tokens, tokens(out)) << c.line;
    // Every token is NUL-terminated in place.
    for (const Utils::EString& t : out) {
      EXPECT_GE(t.data(), buf.data());
      EXPECT_EQ('\0', t.data()[t.length()]) << c.line;
    }
  }
  Utils::CommandLineArgs out;
  // The cast selects the char* form; a null line gives no tokens.
  Utils::parseCommandLine(static_cast<char*>(nullptr), out);
  EXPECT_EQ(0u, out.size());
}

TEST(CommandLineTest, TokenisesAView) {
  for (const Case& c : kCases) {
    const std::string original = c.line;
    std::string text = original;
    Utils::CommandLineArgs out;
    Utils::parseCommandLine(Utils::EString(text), out);
    EXPECT_EQ(c.tokens, tokens(out)) << c.line;
    EXPECT_EQ(original, text); // not written into
  }
  // Only the view is tokenised, not the text after it.
  std::string text = "a b c d";
  Utils::CommandLineArgs out;
  Utils::parseCommandLine(Utils::EString(text.data(), 3), out);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), tokens(out));
  // The view covers only the quote, 'o' and 'p', so the unclosed group ends at the view's end and
  // gives "op".
  Utils::parseCommandLine(Utils::EString("\"open", 3), out);
  EXPECT_EQ((std::vector<std::string>{"op"}), tokens(out));
}
