// JSON-literal text: the reading rules (strict JSON plus bare keys and
// words, comments, ";" or no separator, a repeated key's first place and last
// value, undefined for text that does not parse), the nesting bound, the
// SDK JSON reader's accepted documents, and written text reading back equal.

#include "UIValue/TextConvert.h"
#include "UIValue/Value.h"

#include "Exception/Exception.h"
#include "JSON/Entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

namespace fs = std::filesystem;
using sciter::value;

namespace {

// Reads literal text into values and checks them mostly by writing them out again and comparing
// the text, which makes kind, key order and escaping visible at once. The small helpers convert
// between UTF-8 test strings and the UTF-16 the reader and writer work on. Separate tests look at
// what text cannot show, such as number kinds, lifetime and the nesting bound. The last part turns
// the SDK reader's tree into a value, so that both readers can be compared on the same documents.
// The nesting bound is process-wide state, so a test that changes it has to put it back.
value parse(const std::u16string& text) {
  return sciter::parse_json_literal(text);
}
// The length is passed along, so a zero character inside the text does not cut it short.
value parse8(const std::string& text) {
  return parse(aux::utf2w(text.c_str(), text.size()));
}
std::string json(const value& v) {
  return aux::w2utf(v.to_string(sciter::ConvertJsonLiteral));
}

// The expected text is the writer's form, not the input's: bare keys come back quoted, comments
// vanish, and a float with a whole value gains ".0".
struct ReadCase {
  const char* text;
  const char* expected; // JSON text of the result; null: undefined
};

TEST(JsonLiteral, ReadingRules) {
  // Some results follow from the number range: 2147483648 no longer fits a 32-bit int and becomes
  // a float, 1e-400 underflows to 0.0, and 1e400, which no double can hold, stays a string.
  const ReadCase cases[] = {
      // strict JSON
      {"{\"a\":1,\"b\":[true,false,null],\"c\":\"x\"}",
       "{\"a\":1,\"b\":[true,false,null],\"c\":\"x\"}"},
      {"[]", "[]"},
      {"{}", "{}"},
      {" \t\r\n[1] \n", "[1]"},
      {"\"top\"", "\"top\""},
      {"12", "12"},
      // bare keys
      {"{first_run:true, $x:1, _y:2}", "{\"first_run\":true,\"$x\":1,\"_y\":2}"},
      {"{10:\"a\", z:1}", "{\"10\":\"a\",\"z\":1}"},
      // separators: comma, semicolon, nothing; one trailing separator
      {"{a:1;b:2 c:3}", "{\"a\":1,\"b\":2,\"c\":3}"},
      {"{a:{x:1}b:[1]c:\"s\"d:2}", "{\"a\":{\"x\":1},\"b\":[1],\"c\":\"s\",\"d\":2}"},
      {"[1;2 3,\"x\"\"y\"[4]{}]", "[1,2,3,\"x\",\"y\",[4],{}]"},
      {"[1,]", "[1]"},
      {"{a:1,}", "{\"a\":1}"},
      // comments
      {"// head\n{a:1, // tail\n b:/* inline */2}/* end */", "{\"a\":1,\"b\":2}"},
      {"[1/**/2]", "[1,2]"},
      {"{a:1}//no newline", "{\"a\":1}"},
      // bare words
      {"[true,false,null,undefined]", "[true,false,null,undefined]"},
      {"[yes, no, en-US, a.b]", "[\"yes\",\"no\",\"en-US\",\"a.b\"]"},
      {"{lang:de}", "{\"lang\":\"de\"}"},
      {"[12px, 1.2.3, .5, Infinity]", "[\"12px\",\"1.2.3\",\".5\",\"Infinity\"]"},
      {"{a:undefined, b:1}", "{\"b\":1}"},
      // repeated key: first place, last value
      {"{a:1,b:2,a:3}", "{\"a\":3,\"b\":2}"},
      {"{a:{x:1},b:0,a:{y:2}}", "{\"a\":{\"y\":2},\"b\":0}"},
      {"{a:1,b:2,a:undefined}", "{\"b\":2}"},
      // numbers
      {"[2147483647,-2147483648]", "[2147483647,-2147483648]"},
      {"[2147483648,-2147483649]", "[2147483648.0,-2147483649.0]"},
      {"[1.0,1e2,-0,0.5,+3]", "[1.0,100.0,-0.0,0.5,3]"},
      {"[1e-400,-1e-400,1e400]", "[0.0,-0.0,\"1e400\"]"},
      // strings
      {"[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]", "[\"\\\"\\\\/\\b\\f\\n\\r\\t\"]"},
      {"[\"\\u00e9\\uD83D\\uDE00\"]", "[\"\xC3\xA9\xF0\x9F\x98\x80\"]"},
      {"[\"\\q\"]", "[\"q\"]"},
      // text that does not parse
      {"", nullptr},
      {"   ", nullptr},
      {"// only a comment", nullptr},
      {"{a:1", nullptr},
      {"[1,,2]", nullptr},
      {"[,1]", nullptr},
      {"{,}", nullptr},
      {"{\"a\" 1}", nullptr},
      {"{a 1}", nullptr},
      {"{a:}", nullptr},
      {"/* open", nullptr},
      {"[1] /* open", nullptr},
      {"\"abc", nullptr},
      {"[\"\\u12\"]", nullptr},
      {"[\"\\u12G4\"]", nullptr},
      {"}", nullptr},
      {"{a:1} x", nullptr},
      {"[1] [2]", nullptr},
      {"['single']", nullptr},
      {"{a:1}}", nullptr},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.text);
    value v = parse8(c.text);
    // Undefined is checked on the value itself, because the writer also has a text for undefined.
    if (!c.expected) {
      EXPECT_TRUE(v.is_undefined()) << json(v);
      continue;
    }
    ASSERT_FALSE(v.is_undefined());
    EXPECT_EQ(json(v), c.expected);
  }
}

TEST(JsonLiteral, RepeatedKeysInEveryMapShape) {
  // Long keys (not shared between maps), maps past the hashed-index size,
  // escaped keys, and keys repeated across maps.
  std::string longKey(40, 'k');
  std::string big = "{";
  for (int i = 0; i < 20; ++i)
    big += "k" + std::to_string(i) + ":" + std::to_string(i) + ",";
  big += "k3:33, k19:undefined, \"k\\u0031\":11}";
  // The 40-character key appears once bare and once quoted. Both spellings are one key, so two
  // entries remain, with the long key still first and holding 3.
  value first = parse8("{" + longKey + ":1, b:2, \"" + longKey + "\":3}");
  ASSERT_EQ(first.length(), 2u);
  EXPECT_EQ(aux::w2utf(first.key(0).get_chars()), longKey);
  EXPECT_EQ(first.get_item(0).get(0), 3);
  value second = parse8(big);
  // Twenty keys go in. The repeated k3 and the escaped spelling of k1 replace values in place, and
  // k19 set to undefined is dropped, which leaves 19 with k1 and k3 at their old positions.
  ASSERT_EQ(second.length(), 19u);
  EXPECT_EQ(second.get_item(u"k3").get(0), 33);
  EXPECT_EQ(second.key(3).get_chars(), u"k3");
  EXPECT_EQ(second.get_item(u"k1").get(0), 11);
  EXPECT_EQ(second.key(1).get_chars(), u"k1");
  EXPECT_TRUE(second.get_item(u"k19").is_undefined());
  // The same keys in many maps, some repeated.
  value many = parse(u"[{a:1,b:2,a:3},{b:1,a:2},{a:{a:1,a:2},a:undefined,b:0}]");
  // In the third map the inner object is read first and then thrown away, as the later undefined
  // removes the outer a; b alone remains.
  EXPECT_EQ(json(many), "[{\"a\":3,\"b\":2},{\"b\":1,\"a\":2},{\"b\":0}]");
}

TEST(JsonLiteral, ReadValuesOutliveTheirDocument) {
  // Strings of every size (small ones share blocks, large ones do not), kept
  // after the document is gone, and released on another thread.
  std::u16string text = u"[";
  std::vector<std::u16string> expected;
  // Lengths run from 0 to 4947 in steps of 97, which makes 52 strings. Each is followed by a small
  // map whose key length varies too, so strings land at even indexes and maps at odd ones.
  for (size_t n = 0; n < 5000; n += 97) {
    expected.emplace_back(n, static_cast<char16_t>(u'a' + n % 26));
    text += u"\"" + expected.back() + u"\",{k" + std::u16string(n % 50, u'x') + u":[1]},";
  }
  // The closing 0 takes up the place after the last comma.
  text += u"0]";
  value doc = parse(text);
  ASSERT_TRUE(doc.is_array());
  std::vector<value> kept;
  for (size_t i = 0; i < expected.size(); ++i)
    kept.push_back(doc.get_item(2 * i));
  // With 52 strings this is index 103, the last map.
  value lastMap = doc.get_item(2 * expected.size() - 1);
  // From here on the kept values and lastMap have to hold their own data alive.
  doc.clear();
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(kept[i].get_chars(), std::u16string_view(expected[i])) << i;
  EXPECT_EQ(lastMap.length(), 1u);
  // The vector is moved into the thread, so the strings are released there while lastMap from the
  // same document is still held here and read afterwards.
  std::thread other([moved = std::move(kept)]() mutable { moved.clear(); });
  other.join();
  EXPECT_EQ(lastMap.get_item(0).length(), 1u);
}

TEST(JsonLiteral, KindsOfNumbers) {
  value v = parse(u"[2147483647, 2147483648, -0, 1.5, 4294967296]");
  EXPECT_TRUE(v.get_item(0).is_int());
  EXPECT_TRUE(v.get_item(1).is_float());
  EXPECT_EQ(v.get_item(1).get(0.0), 2147483648.0);
  EXPECT_TRUE(v.get_item(2).is_float());
  // Comparing with 0.0 would not tell -0 from 0, so the sign bit is tested; an int could not carry
  // it.
  EXPECT_TRUE(std::signbit(v.get_item(2).get(1.0)));
  EXPECT_TRUE(v.get_item(3).is_float());
  // 4294967296 is 2 to the power of 32 and would turn into 0 if cut to 32 bits.
  EXPECT_TRUE(v.get_item(4).is_float());
  // Parsed strings are plain strings, keys too.
  value m = parse(u"{k:\"v\", w: bare}");
  EXPECT_EQ(m.key(0).unit(), 0u);
  EXPECT_EQ(m.get_item(u"k").unit(), 0u);
  EXPECT_EQ(m.get_item(u"w").get_chars(), u"bare");
}

TEST(JsonLiteral, NestingIsBounded) {
  auto nested = [](unsigned depth, char16_t open, char16_t close) {
    return std::u16string(depth, open) + std::u16string(depth, close);
  };
  // 512 levels are accepted and 513 refused, for arrays and objects alike. The whole value becomes
  // undefined; it is not cut off at the bound.
  EXPECT_EQ(sciter::maxParseDepth(), 512u);
  EXPECT_TRUE(parse(nested(512, u'[', u']')).is_array());
  EXPECT_TRUE(parse(nested(513, u'[', u']')).is_undefined());
  std::u16string objects;
  for (int i = 0; i < 513; ++i)
    objects += u"{a:";
  objects += u"1" + std::u16string(513, u'}');
  EXPECT_TRUE(parse(objects).is_undefined());
  // Deep garbage does not exhaust the stack either.
  EXPECT_TRUE(parse(std::u16string(200000, u'[')).is_undefined());
  // The bound applies to the process, so it is set back to 512 further down; otherwise later tests
  // would refuse ordinary documents.
  sciter::setMaxParseDepth(3);
  EXPECT_TRUE(parse(u"[[[1]]]").is_array());
  EXPECT_TRUE(parse(u"[[[[1]]]]").is_undefined());
  uint32_t left = 0;
  value v;
  // The text is 14 units long and four levels deep. Under a bound of 3 the return value is 14, the
  // full length, and under 512 it is 0.
  left = ValueFromString(&v, u"{a:{b:{c:{}}}}", 14, sciter::ConvertJsonLiteral);
  EXPECT_TRUE(v.is_undefined());
  EXPECT_EQ(left, 14u);
  sciter::setMaxParseDepth(512);
  left = ValueFromString(&v, u"{a:{b:{c:{}}}}", 14, sciter::ConvertJsonLiteral);
  EXPECT_TRUE(v.is_map());
  EXPECT_EQ(left, 0u);
}

// In simple mode the braces have no meaning: the text is taken whole as a string and nothing is
// left over.
TEST(JsonLiteral, SimpleModeMakesAString) {
  value v;
  EXPECT_EQ(ValueFromString(&v, u"{a:1}", 5, sciter::ConvertSimple), 0u);
  EXPECT_TRUE(v.is_string());
  EXPECT_EQ(v.get_chars(), u"{a:1}");
}

TEST(JsonLiteral, WriterEscapes) {
  const char16_t raw[] = {u'a',   u'"', u'\\',  0x01,   0x1F,   0x7F,   u'\n',
                          0xD800, u'x', 0xDC00, 0xD83D, 0xDE00, 0x00E9, 0};
  // The count of 13 leaves out the closing zero. The lone halves 0xD800 and 0xDC00 must be written
  // as escapes, while the pair 0xD83D 0xDE00 is written as one character.
  value s = value::string(raw, 13);
  std::u16string out = s.to_string(sciter::ConvertJsonLiteral);
  EXPECT_EQ(out, u"\"a\\\"\\\\\\u0001\\u001f\\u007f\\n\\ud800x\\udc00\U0001F600\u00E9\"");
  // Reading back restores the lone halves too, so escaping loses nothing.
  value back = parse(out);
  EXPECT_TRUE(back == s);
  // Functions, bytes and objects come out as null; so do non-finite floats.
  value m = value::make_map();
  m.set_item("f", value::make_function(nullptr));
  m.set_item("b", value::bytes(reinterpret_cast<const uint8_t*>("x"), 1));
  m.set_item("o", value::make_object());
  m.set_item("n", value(std::nan("")));
  m.set_item("i", value(HUGE_VAL));
  m.set_item("y", value("sym"));
  EXPECT_EQ(json(m), "{\"f\":null,\"b\":null,\"o\":null,\"n\":null,\"i\":null,\"y\":\"sym\"}");
}

// Collects values that are easy to lose on the way through text: floats that need many digits, the
// smallest subnormal, negative zero, a key made of digits and an empty string.
TEST(JsonLiteral, WrittenTextReadsBackEqual) {
  value doc = value::make_map();
  doc.set_item("int", value(-7));
  // 3e9 is above the 32-bit int range, so it has to stay a float.
  doc.set_item("big", value(3e9));
  const double floats[] = {0.1, 1.0 / 3, -0.0, 1e300, 5e-324, 2.0, 123456.789e10};
  value fl = value::make_array();
  for (double d : floats)
    fl.append(value(d));
  doc.set_item("floats", fl);
  doc.set_item("text", value(u"line\nnext \"q\" \u00E9"));
  doc.set_item("empty", value(u""));
  // Undefined survives as an array element, whereas the reader drops a map member that is
  // undefined, so it is tested inside an array.
  doc.set_item("undefInArray", parse(u"[undefined, null]"));
  doc.set_item(u"10", value(true));
  doc.set_item("nested", parse(u"{a:{b:{c:[1,[2,[3]]]}}}"));
  std::u16string text = doc.to_string(sciter::ConvertJsonLiteral);
  value back = parse(text);
  ASSERT_TRUE(back.is_map());
  EXPECT_TRUE(back == doc) << aux::w2utf(text);
  // Bit-equal floats.
  for (size_t i = 0; i < std::size(floats); ++i) {
    // The fallback 9.0 is not among the tested floats, so an element that is not a number would
    // show up.
    double d = back.get_item(u"floats").get_item(i).get(9.0);
    // Bytes are compared because == treats -0.0 and 0.0 as equal.
    EXPECT_EQ(std::memcmp(&d, &floats[i], sizeof d), 0) << i;
  }
  // Writing the value that was read back must give the same text, so key order is kept as well.
  EXPECT_EQ(back.to_string(sciter::ConvertJsonLiteral), text);
}

// The SDK JSON reader's view of a document as a value (objects in its name
// order), so that the two readers can be compared.
value fromEntry(const JSON::Entry& e);

// Compares recursively, with map members looked up by key instead of position, since the two
// readers may order them differently. With equal lengths and no repeated keys, finding each member
// of a in b is enough.
bool sameUnordered(const value& a, const value& b) {
  if (a.is_map() && b.is_map()) {
    if (a.length() != b.length()) return false;
    for (size_t i = 0; i < a.length(); ++i)
      if (!sameUnordered(a.get_item(i), b.get_item(a.key(i)))) return false;
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.length() != b.length()) return false;
    for (size_t i = 0; i < a.length(); ++i)
      if (!sameUnordered(a.get_item(i), b.get_item(i))) return false;
    return true;
  }
  // Numbers by their float reading: the SDK reader keeps number texts.
  if ((a.is_int() || a.is_float()) && (b.is_int() || b.is_float())) return a.get(0.0) == b.get(0.0);
  return a == b;
}

// Converts the tree depth first, children before the container takes them in. Names and texts are
// passed with their length.
value fromEntry(const JSON::Entry& e) {
  switch (e.type) {
  case JSON::EntryObject: {
    value m = value::make_map();
    for (const auto& member : static_cast<const JSON::Object&>(e))
      m.set_item(value(aux::utf2w_n(member.nameData, member.nameLength)), fromEntry(*member.entry));
    return m;
  }
  case JSON::EntryArray: {
    value a = value::make_array();
    for (const JSON::Entry* item : static_cast<const JSON::Array&>(e))
      a.append(fromEntry(*item));
    return a;
  }
  case JSON::EntryNumber:
    // Numbers arrive as text and all become floats, even whole ones; sameUnordered makes up for
    // that by comparing int and float by value.
    return value(std::strtod(static_cast<const JSON::Value&>(e).text.c_str(), nullptr));
  case JSON::EntryBoolean:
    return value(static_cast<const JSON::Value&>(e).text == "true");
  case JSON::EntryNull:
    return value::null();
  // What remains is text, which is converted from UTF-8 to a string value.
  default: {
    const JSON::Text& t = static_cast<const JSON::Value&>(e).text;
    return value(aux::utf2w_n(t.data(), t.size()));
  }
  }
}

TEST(JsonLiteral, SdkReaderDocumentsReadAlike) {
  fs::path dir = fs::path(VX_SOURCE_DIR) / "engine/vistrel2/common/tests/JSON/cases/accept";
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".json" && e.path().filename().string().rfind("y_", 0) == 0)
      files.push_back(e.path());
  // Directory order is unspecified, so sorting keeps the sequence of files the same between runs.
  std::sort(files.begin(), files.end());
  // Without a minimum the loop below would pass on a folder that has no matching files.
  ASSERT_GE(files.size(), 20u);
  for (const fs::path& f : files) {
    SCOPED_TRACE(f.filename().string());
    std::ifstream in(f, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The SDK reader is started on an object of the right kind, so the first character that is not
    // blank decides between array and object.
    size_t first = text.find_first_not_of(" \t\r\n");
    std::unique_ptr<JSON::Entry> tree;
    if (first != std::string::npos && text[first] == '[')
      tree.reset(new JSON::Array);
    else
      tree.reset(new JSON::Object);
    // A document the SDK reader refuses ends the test here, because there would be no tree to
    // compare with.
    ASSERT_NO_THROW(tree->parse(Utils::EString(text)));
    value ours = parse8(text);
    ASSERT_FALSE(ours.is_undefined());
    EXPECT_TRUE(sameUnordered(ours, fromEntry(*tree))) << json(ours);
    // And our written text reads back equal.
    EXPECT_TRUE(parse(ours.to_string(sciter::ConvertJsonLiteral)) == ours);
  }
}

} // namespace
