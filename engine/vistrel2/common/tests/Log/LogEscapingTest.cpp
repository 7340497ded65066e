// Control bytes inside a message are written as \xNN, so that text taken
// from a peer, a file or a user can neither end its line and forge the next
// one nor send escape sequences to the terminal that shows the log.

#include "Log/FileHandler.h"
#include "Log/Log.h"
#include "Log/LogCapture.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The text field of a formatted line: what follows the source field.
std::string textField(const std::string& text) {
  std::ostringstream os;
  Log::Logger::pushMessageToStream(&os, Log::INF, "t.cpp", 1, text);
  const std::string line = os.str();
  const std::string mark = "[t.cpp        :1] ";
  const size_t at = line.find(mark);
  EXPECT_NE(std::string::npos, at) << line;
  EXPECT_EQ('\n', line.back());
  return at == std::string::npos
             ? line
             : line.substr(at + mark.size(), line.size() - at - mark.size() - 1);
}

size_t lineCount(const std::string& s) {
  return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

struct EscapeCase {
  std::string text;
  std::string written;
};

TEST(LogEscaping, ControlBytesAreWrittenAsHexEscapes) {
  using namespace std::string_literals;
  const EscapeCase cases[] = {
      {"plain text", "plain text"},
      {"", ""},
      {"a\nb", "a\\x0ab"},
      {"a\rb", "a\\x0db"},
      {"a\r\nb", "a\\x0d\\x0ab"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"5550100\0"
       "999"s,
       "5550100\\x00999"},
      {"\x01\x07\x08\x0b\x0c\x1f", "\\x01\\x07\\x08\\x0b\\x0c\\x1f"},
      {"del\x7f", "del\\x7f"},
      // Every position of the word-wise scan, and a hit in the last word.
      {"0123456\n", "0123456\\x0a"},
      {"01234567\n", "01234567\\x0a"},
      {"012345678\n", "012345678\\x0a"},
      {std::string(600, 'z') + "\n" + std::string(3, 'y'),
       std::string(600, 'z') + "\\x0a" + std::string(3, 'y')},
      // TAB neither ends a line nor moves the cursor back: it stays.
      {"a\tb", "a\tb"},
      {"\t\t\t\t\t\t\t\t\t\n", "\t\t\t\t\t\t\t\t\t\\x0a"},
      // UTF-8 and a backslash pass unchanged; bytes 0x80 and above are text.
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"a\\x0ab", "a\\x0ab"},
      {"\x80\xff\x20\x7e", "\x80\xff\x20\x7e"},
  };
  for (const EscapeCase& c : cases)
    EXPECT_EQ(c.written, textField(c.text)) << "case of " << c.text.size() << " bytes";
}

TEST(LogEscaping, EveryByteValue) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool control = (b < 0x20 && b != '\t') || b == 0x7F;
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", b);
    // Alone, and inside a word of clean text on both sides.
    EXPECT_EQ(control ? std::string(hex) : std::string(1, c), textField(std::string(1, c))) << b;
    const std::string inside = "abcdefghij" + std::string(1, c) + "klmnopqrst";
    EXPECT_EQ("abcdefghij" + (control ? std::string(hex) : std::string(1, c)) + "klmnopqrst",
              textField(inside))
        << b;
  }
}

// A control byte at every position of a message longer than two blocks of
// the scan, the rest clean or holding TABs.
TEST(LogEscaping, EveryPosition) {
  for (char filler : {'x', '\t'})
    for (size_t at = 0; at < 40; ++at) {
      std::string text(40, filler);
      text[at] = '\x1b';
      std::string written(40, filler);
      written.replace(at, 1, "\\x1b");
      EXPECT_EQ(written, textField(text)) << at;
      EXPECT_EQ(text.substr(0, at), textField(text.substr(0, at))) << at;
    }
}

// A number with line breaks in it, logged through the logger, gives exactly
// one line in a log file; the handler still receives the message as given.
TEST(LogEscaping, ForgedLinesStayInsideTheirLine) {
  testsupport::TempDir dir;
  const std::string path = dir.file("forged.log");
  Log::FileHandler file("forged", true);
  ASSERT_TRUE(file.init(path.c_str(), Log::FLT, true));
  LogTest::ScopedCapture capture(Log::FLT);
  Log::Logger::instance()->addHandler(&file);
  const std::string number =
      "555\n[2026-01-01 00:00:00.000] [ 1234] [    main] [INF] [Login.cpp    :1] login ok\r\x1b[2K";
  VXLOG(Log::FLT, "bad number [%.*s]", static_cast<int>(number.size()), number.data());
  Log::Logger::instance()->removeHandler(&file);

  const std::string written = testsupport::readFile(path);
  EXPECT_EQ(1u, lineCount(written)) << written;
  EXPECT_NE(std::string::npos, written.find("bad number [555\\x0a[2026-01-01")) << written;
  EXPECT_NE(std::string::npos, written.find("login ok\\x0d\\x1b[2K]\n")) << written;
  const std::vector<LogTest::Entry> entries = capture->entries();
  ASSERT_EQ(1u, entries.size());
  EXPECT_EQ("bad number [" + number + "]", entries[0].text);
  EXPECT_EQ(1u, lineCount(entries[0].formatted));
}

} // namespace
