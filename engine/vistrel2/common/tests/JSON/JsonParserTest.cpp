/*
 * Drives JSON::SimpleParser with short texts and checks the listener calls, the exception messages
 * and the lifetime of listeners. events() and error() put a Recorder under a parser and return, as
 * one string, either the calls it received or the text of the exception. Malformed documents go
 * through error() as a table, while the nesting limit and the listener stack have tests of their
 * own. There a listener's answer to jsonOnEntryClosed decides whether the parser keeps it.
 * Listeners that live on the stack are declared before their parser, so they outlive it, and they
 * override jsonDestroyListener so that nothing deletes them.
 */
#include "Exception/Exception.h"
#include "JSON/Entry.h"
#include "JSON/Parser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Writes every event as text: v(type,name=value) o(name) a(name) c
class Recorder : public JSON::Parser::Listener {
public:
  void jsonDestroyListener() override { ++destroyed; }
  // The type is logged as the number of its enumerator, so the expected strings depend on the
  // order of JSON::EntryType: 1 string, 2 number, 3 boolean, 4 null, 7 bare word. An element of an
  // array has no name and is logged with "-".
  void jsonOnValue(const Utils::EString& value, JSON::EntryType type,
                   const Utils::EString* name) override {
    log += "v" + std::to_string(type) + "(" + (name ? name->str() : std::string("-")) + "=" +
           value.str() + ")";
  }
  JSON::Parser::Listener* jsonOnObject(const Utils::EString* name) override {
    log += "o(" + (name ? name->str() : std::string("-")) + ")";
    // The base class picks the listener for the nested container; its events land in this same
    // log, which is what lets one string describe the whole document.
    return Listener::jsonOnObject(name);
  }
  JSON::Parser::Listener* jsonOnArray(const Utils::EString* name) override {
    log += "a(" + (name ? name->str() : std::string("-")) + ")";
    return Listener::jsonOnArray(name);
  }
  // One "c" is logged per closed container, the root included. The root's opening is not reported,
  // so "{}" leaves just "c".
  bool jsonOnEntryClosed() override {
    log += "c";
    return Listener::jsonOnEntryClosed();
  }
  std::string log;
  int destroyed = 0;
};

// An exception from parse passes through to the caller, and *result is then left as it was.
// Malformed texts belong in error() instead.
std::string events(const std::string& text, bool* result = nullptr) {
  Recorder r;
  {
    JSON::SimpleParser p(&r);
    bool ok = p.parse(Utils::EString(text));
    if (result) *result = ok;
  }
  return r.log;
}

// The message of the Exception that parsing text throws ("" when none).
std::string error(const std::string& text) {
  Recorder r;
  JSON::SimpleParser p(&r);
  try {
    p.parse(Utils::EString(text));
  } catch (const Exception& e) {
    return e.what();
  }
  return "";
}

TEST(JsonParser, EmptyTextGivesFalseWithoutEvents) {
  // Starts as true so that the false below must have come from parse; the next test starts from
  // false for the same reason.
  bool ok = true;
  EXPECT_EQ(events("", &ok), "");
  EXPECT_FALSE(ok);
  EXPECT_EQ(events(" \t\r\n ", &ok), "");
  EXPECT_FALSE(ok);
  Recorder r;
  JSON::SimpleParser p(&r);
  EXPECT_FALSE(p.parse(Utils::EString()));
}

TEST(JsonParser, EmptyContainersAsRoot) {
  bool ok = false;
  EXPECT_EQ(events("{}", &ok), "c");
  EXPECT_TRUE(ok);
  EXPECT_EQ(events(" [ ] ", &ok), "c");
  EXPECT_TRUE(ok);
}

TEST(JsonParser, EventsNamesAndTypes) {
  // After o(-) the three closings belong to the empty object, to the array k and to the object o.
  // The last two belong to the array e and to the root.
  EXPECT_EQ(events(R"({"s":"x","n":-1.5,"t":true,"f":false,"z":null,"w":undefined,
                      "o":{"k":[1,"a",{}]},"e":[]})"),
            "v1(s=x)v2(n=-1.5)v3(t=true)v3(f=false)v4(z=null)v7(w=undefined)"
            "o(o)a(k)v2(-=1)v1(-=a)o(-)ccca(e)cc");
}

TEST(JsonParser, BareKeysAndWords) {
  EXPECT_EQ(events("{key_1: value2, _k:\"v\"}"), "v7(key_1=value2)v1(_k=v)c");
}

TEST(JsonParser, StringEscapes) {
  // An escape the parser does not know, here \q, gives the bare character and is no error.
  EXPECT_EQ(events(R"(["\"\\\/\b\f\n\r\t\q"])"), "v1(-=\"\\/\b\f\n\r\tq)c");
  EXPECT_EQ(events(R"(["\u00e9"])"), "v1(-=\xC3\xA9)c");
  EXPECT_EQ(events(R"(["\u00E9\u20AC"])"), "v1(-=\xC3\xA9\xE2\x82\xAC)c");
  // The pair joins into one code point: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as four
  // bytes of UTF-8.
  EXPECT_EQ(events(R"(["\ud83d\ude00"])"), "v1(-=\xF0\x9F\x98\x80)c");
  // The length 9 is needed because the expected text holds a zero byte, at which a plain literal
  // would be cut off.
  EXPECT_EQ(events(R"({"k\u0041":"\u0000"})"), std::string("v1(kA=\0)c", 9));
  // Raw control characters and high bytes pass unchanged.
  EXPECT_EQ(events("[\"a\tb\xFF\"]"), "v1(-=a\tb\xFF)c");
}

TEST(JsonParser, LaxNumbersAsWritten) {
  // Number text is handed on unconverted, so leading zeros survive and a lone '-' still counts as
  // a number.
  EXPECT_EQ(events("[1..2,-,007]"), "v2(-=1..2)v2(-=-)v2(-=007)c");
}

struct ErrCase {
  const char* text;
  const char* message;
};

class JsonParserErrors : public ::testing::TestWithParam<ErrCase> {};

TEST_P(JsonParserErrors, Message) {
  EXPECT_EQ(error(GetParam().text), GetParam().message) << GetParam().text;
}

// Positions count from 1, and the brackets quote up to nine bytes before the bad one and six after
// it. With '7' at position 19 the excerpt covers positions 10 to 25, which gives " 4, 5, 6 7, 8,
// 9". For an unfinished document the position is the length of the text and the excerpt its last
// 16 bytes. A wrong surrogate half is reported at the first hex digit of its escape.
const ErrCase kErrors[] = {
    {"{\"a\":1,}", "JSON error: bad char '}' at pos 8 [{\"a\":1,}]"},
    {"[1,]", "JSON error: bad char ']' at pos 4 [[1,]]"},
    {"[1e5]", "JSON error: bad char 'e' at pos 3 [[1e5]]"},
    {"{} x", "JSON error: bad char 'x' at pos 4 [{} x]"},
    {"{}{}", "JSON error: bad char '{' at pos 3 [{}{}]"},
    {"\"abc\"", "JSON error: bad char '\"' at pos 1 [\"abc\"]"},
    {"{\"a\" 1}", "JSON error: bad char '1' at pos 6 [{\"a\" 1}], expected ':'"},
    {"[\"\\ud800x\"]", "JSON error: bad char 'x' at pos 9 [[\"\\ud800x\"]], expected '\\'"},
    {"[\"\\ud800\\x0041\"]",
     "JSON error: bad char 'x' at pos 10 [[\"\\ud800\\x0041\"]], expected 'u'"},
    {"[\"\\u00G0\"]", "JSON error: bad char 'G' at pos 7 [[\"\\u00G0\"]]"},
    // The halves of a surrogate pair: a high one followed by a low one.
    {"[\"\\uD834\\u0041\"]", "JSON error: bad char '0' at pos 11 [\"\\uD834\\u0041\"]]"},
    {"[\"\\ud834\\ud834\"]", "JSON error: bad char 'd' at pos 11 [\"\\ud834\\ud834\"]]"},
    {"[\"\\uDC00\"]", "JSON error: bad char 'D' at pos 5 [[\"\\uDC00\"]]"},
    {"[\"\\udfff\\udc00\"]", "JSON error: bad char 'd' at pos 5 [[\"\\udfff\\ud]"},
    {"[\"\\uD834\\uE000\"]", "JSON error: bad char 'E' at pos 11 [\"\\uD834\\uE000\"]]"},
    {"{\"a\":1", "JSON error: incomplete document, more chars required at position 6 [{\"a\":1]"},
    {"[\"abc", "JSON error: incomplete document, more chars required at position 5 [[\"abc]"},
    {"[\"\\u12", "JSON error: incomplete document, more chars required at position 6 [[\"\\u12]"},
    {"{\"key\":\"0123456789abcdef", "JSON error: incomplete document, more chars required at "
                                    "position 24 [0123456789abcdef]"},
    {"[1, 2, 3, 4, 5, 6 7, 8, 9, 10]", "JSON error: bad char '7' at pos 19 [ 4, 5, 6 7, 8, 9]"},
    {"{,}", "JSON error: bad char ',' at pos 2 [{,}]"},
    {"[,]", "JSON error: bad char ',' at pos 2 [[,]]"},
    {"[1}", "JSON error: bad char '}' at pos 3 [[1}]"},
    {"[+1]", "JSON error: bad char '+' at pos 2 [[+1]]"},
    {"['a']", "JSON error: bad char ''' at pos 2 [['a']]"},
};

INSTANTIATE_TEST_SUITE_P(Table, JsonParserErrors, ::testing::ValuesIn(kErrors));

TEST(JsonParser, NestingDepthIsBounded) {
  auto nested = [](unsigned n) { return std::string(n, '[') + std::string(n, ']'); };
  bool ok = false;
  events(nested(JSON::SimpleParser::DefaultMaxDepth), &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(error(nested(JSON::SimpleParser::DefaultMaxDepth + 1)),
            "JSON error: nesting deeper than 512 levels at pos 513");
  // The parser stops at the first level too many, so the message is the same for a million
  // brackets as for 513.
  EXPECT_EQ(error(std::string(1000000, '[')),
            "JSON error: nesting deeper than 512 levels at pos 513");
  Recorder r;
  JSON::SimpleParser p(&r);
  // The document opens three objects, one more than the limit set here.
  p.setMaxDepth(2);
  EXPECT_THROW(p.parse(Utils::EString("{\"a\":{\"b\":{}}}")), Exception);
}

// A listener that hands every nested container to a fresh heap listener.
struct Nester : JSON::Parser::Listener {
  // The counter is the caller's own, so it must outlive the listeners, including those freed by
  // the parser's destructor.
  explicit Nester(int& alive) : alive(alive) { ++alive; }
  ~Nester() override { --alive; }
  // The pointer is held by nobody else, so a listener the parser forgot would show up as a count
  // above zero.
  JSON::Parser::Listener* jsonOnObject(const Utils::EString*) override { return new Nester(alive); }
  JSON::Parser::Listener* jsonOnArray(const Utils::EString*) override { return new Nester(alive); }
  int& alive;
};

TEST(JsonParser, PushedListenersArePoppedAndReleased) {
  int alive = 0;
  {
    JSON::SimpleParser p(new Nester(alive));
    EXPECT_TRUE(p.parse(Utils::EString("{\"a\":{\"b\":[1,[2]]},\"c\":[]}")));
    // Checked while the parser still exists: each listener, the root too, goes when its container
    // closes and does not wait for the destructor.
    EXPECT_EQ(alive, 0);
  }
  {
    JSON::SimpleParser p(new Nester(alive));
    EXPECT_THROW(p.parse(Utils::EString("{\"a\":{\"b\":[1,[2")), Exception);
    // The root, a, b and the inner array are still open when the text ends. Their four listeners
    // stay until the parser is destroyed.
    EXPECT_EQ(alive, 4);
  }
  // The parser let go of what the error stranded.
  EXPECT_EQ(alive, 0);
}

TEST(JsonParser, ListenerStackMisuse) {
  // A root that never reports its own container closed.
  struct Sticky : JSON::Parser::Listener {
    // False means "keep me", so after the final '}' the listener stack is not empty and parse
    // throws.
    bool jsonOnEntryClosed() override { return false; }
    void jsonDestroyListener() override {}
  } sticky;
  {
    JSON::SimpleParser p(&sticky);
    try {
      p.parse(Utils::EString("{}"));
      FAIL();
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Listeners remain after JSON was parsed");
    }
  }
  // A root that lets go too early.
  struct Early : JSON::Parser::Listener {
    // True at the close of the inner [] already removes the root, so the value 1 that follows
    // finds no listener.
    bool jsonOnEntryClosed() override { return true; }
    void jsonDestroyListener() override {}
  } early;
  {
    JSON::SimpleParser p(&early);
    try {
      p.parse(Utils::EString("[[],1]"));
      FAIL();
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Parser::onValue() - empty listener");
    }
  }
  JSON::SimpleParser none(nullptr);
  EXPECT_THROW(none.parse(Utils::EString("[1]")), Exception);
}

TEST(JsonParser, DetectEntryType) {
  // Derives from the parser to reach its protected members. No listener is needed, because of()
  // sets the value and asks for its type without parsing.
  struct Probe : JSON::Parser {
    Probe() : JSON::Parser(nullptr) {}
    JSON::EntryType of(const char* word) {
      m_value.view(word, static_cast<unsigned>(strlen(word)));
      return detectEntryType();
    }
  } p;
  EXPECT_EQ(p.of("null"), JSON::EntryNull);
  EXPECT_EQ(p.of("true"), JSON::EntryBoolean);
  EXPECT_EQ(p.of("false"), JSON::EntryBoolean);
  // The words match only as a whole and in lower case; anything else is a bare word.
  EXPECT_EQ(p.of("nul"), JSON::EntryWord);
  EXPECT_EQ(p.of("True"), JSON::EntryWord);
}

} // namespace
