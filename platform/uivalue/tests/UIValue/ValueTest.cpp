// Values: each kind and its readings, strings versus symbols, dates, bytes,
// shared maps and arrays, map rules, and the value operations.

#include "UIValue/Value.h"
#include "UIValue/TextConvert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using sciter::value;

namespace {

// One row of the table below. intReading is compared only where intReads is true, so the 0 in the
// other rows carries no meaning.
struct KindCase {
  const char* name;
  value v;
  uint32_t kind;
  bool intReads; // ValueIntData succeeds
  int intReading;
  const char16_t* simple; // the simple text form
};

TEST(Value, EachKindAndItsReadings) {
  const uint8_t raw[] = {1, 2, 0, 255};
  const KindCase cases[] = {
      {"undefined", value(), sciter::KindUndefined, false, 0, u""},
      {"null", value::null(), sciter::KindNull, false, 0, u"null"},
      {"true", value(true), sciter::KindBool, true, 1, u"true"},
      {"false", value(false), sciter::KindBool, true, 0, u"false"},
      {"int", value(-42), sciter::KindInt, true, -42, u"-42"},
      {"float", value(2.5), sciter::KindFloat, false, 0, u"2.5"},
      {"string", value(u"text"), sciter::KindString, false, 0, u"text"},
      {"symbol", value("name"), sciter::KindString, false, 0, u"name"},
      {"date", value::date(0), sciter::KindDate, false, 0, u"1601-01-01T00:00:00.000Z"},
      {"bytes", value::bytes(raw, sizeof raw), sciter::KindBytes, false, 0, u"[bytes]"},
      {"array", value::make_array(2), sciter::KindArray, false, 0, u"[undefined,undefined]"},
      {"map", value::make_map(), sciter::KindMap, false, 0, u"{}"},
      {"object", value::make_object(), sciter::KindObject, false, 0, u"null"},
      {"function", value::make_function(nullptr), sciter::KindFunction, false, 0, u"[function]"},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t kind = 99, unit = 99;
    ASSERT_EQ(ValueType(&c.v, &kind, &unit), sciter::ResultOk);
    EXPECT_EQ(kind, c.kind);
    // No row has 7 as its reading, so a call that reports success without writing the number fails
    // the comparison below.
    int i = 7;
    int r = ValueIntData(&c.v, &i);
    // Checked in both directions: true, false and the integer must be readable, and the other
    // kinds, the float among them, must be refused.
    EXPECT_EQ(r == sciter::ResultOk, c.intReads);
    if (c.intReads) {
      EXPECT_EQ(i, c.intReading);
    }
    EXPECT_EQ(c.v.to_string(), std::u16string(c.simple));
    // A copy is equal to its source.
    value copy = c.v;
    EXPECT_TRUE(copy == c.v);
    // ValueCompare reports equality as ResultTrue; plain ResultOk means the comparison worked and
    // the values differ.
    EXPECT_EQ(ValueCompare(&copy, &c.v), sciter::ResultTrue);
  }
}

TEST(Value, BoolIsNotIntYetIntReadingTakesBoth) {
  value b(true), i(1);
  EXPECT_TRUE(b.is_bool());
  EXPECT_FALSE(b.is_int());
  EXPECT_TRUE(i.is_int());
  EXPECT_FALSE(i.is_bool());
  // Both read as 1, yet equality looks at the kind too.
  EXPECT_FALSE(b == i);
  // ResultOk is the answer for two different values here, so a caller must not take it for a
  // match.
  EXPECT_EQ(ValueCompare(&b, &i), sciter::ResultOk);
  int n = 0;
  EXPECT_EQ(ValueIntData(&b, &n), sciter::ResultOk);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(ValueIntData(&i, &n), sciter::ResultOk);
  EXPECT_EQ(n, 1);
  value f(1.0);
  // A float is refused even when it holds a whole number such as 1.0, so no rounding can slip in.
  EXPECT_EQ(ValueIntData(&f, &n), sciter::ResultIncompatible);
  // The type of the default picks the reading: an int default reads the bool as a number, and the
  // bool default on the next line reads the integer as a truth value.
  EXPECT_EQ(b.get(0), 1);
  EXPECT_TRUE(i.get(false));
  EXPECT_TRUE(value().get(true));   // no integer content: the default
  EXPECT_FALSE(value(0).get(true)); // integer 0
  // ValueIntDataSet with kind 3 makes an integer, kind 2 a bool.
  value set;
  // The last two arguments are the kind and the unit. The same number 5 is stored twice, and the
  // kind alone decides whether it stays 5 or becomes true.
  ValueIntDataSet(&set, 5, 3, 0);
  EXPECT_TRUE(set.is_int());
  EXPECT_EQ(set.get(0), 5);
  ValueIntDataSet(&set, 5, sciter::KindBool, 0);
  EXPECT_TRUE(set.is_bool());
  EXPECT_TRUE(set.get(false));
}

TEST(Value, StringAndSymbolDifferByUnitOnly) {
  value s;
  ValueStringDataSet(&s, u"abc", 3, 0);
  value y;
  ValueStringDataSet(&y, u"abc", 3, 0xFFFF);
  // The unit starts at 1, which is neither of the two expected values, so both 0 and 0xFFFF must
  // really have been written.
  uint32_t kind = 0, unit = 1;
  ValueType(&s, &kind, &unit);
  EXPECT_EQ(kind, sciter::KindString);
  EXPECT_EQ(unit, 0u);
  ValueType(&y, &kind, &unit);
  EXPECT_EQ(kind, sciter::KindString);
  EXPECT_EQ(unit, 0xFFFFu);
  EXPECT_TRUE(y.is_symbol());
  EXPECT_FALSE(s.is_symbol());
  // Equality includes the unit, although the characters are the same.
  EXPECT_FALSE(s == y);
  EXPECT_EQ(s.get_chars(), y.get_chars());
  // UTF-8 constructors make symbols; UTF-16 ones plain strings.
  EXPECT_EQ(value("x").unit(), 0xFFFFu);
  EXPECT_EQ(value(std::string("x")).unit(), 0xFFFFu);
  EXPECT_EQ(value(u"x").unit(), 0u);
  EXPECT_EQ(value(std::u16string(u"x")).unit(), 0u);
  // As map keys they are the same key.
  value m = value::make_map();
  m.set_item(s, value(1));
  m.set_item(y, value(2));
  // Key look-up compares the text and leaves out the unit, so the second store replaced the first:
  // one entry, holding 2.
  EXPECT_EQ(m.length(), 1u);
  EXPECT_EQ(m.get_item(s).get(0), 2);
  // Text with embedded NUL and non-ASCII survives.
  const char16_t odd[] = {u'a', 0, 0x20AC, 0xD83D, 0xDE00};
  // Five UTF-16 units: a letter, a NUL, one non-ASCII character and a surrogate pair. The length
  // has to be passed, because a search for the end would stop at the NUL after one unit.
  value t = value::string(odd, 5);
  const char16_t* chars = nullptr;
  uint32_t len = 0;
  ASSERT_EQ(ValueStringData(&t, &chars, &len), sciter::ResultOk);
  ASSERT_EQ(len, 5u);
  // Compares the bytes of the whole array, so the units after the NUL are covered as well.
  EXPECT_EQ(std::memcmp(chars, odd, sizeof odd), 0);
}

TEST(Value, MapWithRoomIsAnEmptyMapThatGrowsPastIt) {
  // The room is a hint for the storage and not a size or a limit. The 20 insertions below go past
  // the largest value tried, 16, so growth is exercised for each of the four.
  for (size_t room : {0u, 1u, 3u, 16u}) {
    SCOPED_TRACE(room);
    value m = value::make_map(room);
    EXPECT_TRUE(m.is_map());
    EXPECT_EQ(m.length(), 0u);
    EXPECT_EQ(m.to_string(sciter::ConvertJsonLiteral), u"{}");
    // Within the room and beyond it: insertion order, look-up, removal.
    for (int i = 0; i < 20; ++i)
      m.set_item(value(std::u16string(1, static_cast<char16_t>(u'a' + i))), value(i));
    ASSERT_EQ(m.length(), 20u);
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(m.key(static_cast<size_t>(i)).get_chars(),
                std::u16string(1, static_cast<char16_t>(u'a' + i)));
      EXPECT_EQ(m.get_item(std::u16string(1, static_cast<char16_t>(u'a' + i))).get(-1), i);
    }
    // Storing undefined removes the entry, and the later ones move up: u"b" stood at place 1, so
    // u"c" is found there afterwards and 19 entries are left.
    m.set_item(u"b", value());
    EXPECT_EQ(m.length(), 19u);
    EXPECT_EQ(m.key(1).get_chars(), u"c");
    // The copy is made after growth and a removal, so it shows that isolate() carries over the
    // current entries.
    EXPECT_TRUE(m.equals(m.isolate()));
  }
}

// A tick is 100 nanoseconds, so a millisecond is 10000 ticks. The third row adds 10000 * 1500
// ticks to the start of 1970 and lands on 00:00:01.500. The last row is negative: ten million
// ticks are one second, which gives the last second of 1600.
TEST(Value, DatesAreTicksSince1601) {
  struct {
    int64_t ticks;
    const char16_t* text;
  } cases[] = {
      {0, u"1601-01-01T00:00:00.000Z"},
      {116444736000000000LL, u"1970-01-01T00:00:00.000Z"},
      {116444736000000000LL + 10000LL * 1500, u"1970-01-01T00:00:01.500Z"},
      {132539328000000000LL, u"2021-01-01T00:00:00.000Z"},
      {-10000000LL, u"1600-12-31T23:59:59.000Z"},
  };
  for (const auto& c : cases) {
    value d = value::date(c.ticks);
    int64_t back = 0;
    ASSERT_EQ(ValueInt64Data(&d, &back), sciter::ResultOk);
    EXPECT_EQ(back, c.ticks);
    EXPECT_EQ(d.to_string(), std::u16string(c.text));
    // JSON has no date type, so the literal form is the same text in quotes.
    EXPECT_EQ(d.to_string(sciter::ConvertJsonLiteral), u"\"" + std::u16string(c.text) + u"\"");
  }
  value set;
  ASSERT_EQ(ValueInt64DataSet(&set, 123, sciter::KindDate, 0), sciter::ResultOk);
  EXPECT_TRUE(set.is_date());
  EXPECT_EQ(set.get_date(), 123);
  value notDate(5);
  int64_t out = 0;
  // The 64-bit reading is refused for a plain integer, though its number would fit.
  EXPECT_EQ(ValueInt64Data(&notDate, &out), sciter::ResultIncompatible);
}

TEST(Value, BytesKeepTheirContent) {
  // The leading zero and the 0xFF would expose code that stops at a NUL or treats the bytes as
  // text.
  const uint8_t raw[] = {0, 1, 2, 0xFF};
  value b;
  ASSERT_EQ(ValueBinaryDataSet(&b, raw, 4, sciter::KindBytes, 0), sciter::ResultOk);
  const uint8_t* p = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(ValueBinaryData(&b, &p, &n), sciter::ResultOk);
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(std::memcmp(p, raw, 4), 0);
  EXPECT_TRUE(b == value::bytes(raw, 4));
  // The shorter value is a prefix of the longer one, so the length must take part in the
  // comparison.
  EXPECT_FALSE(b == value::bytes(raw, 3));
  // Bytes have no JSON form and become null there; the simple form is u"[bytes]".
  EXPECT_EQ(b.to_string(sciter::ConvertJsonLiteral), u"null");
}

TEST(Value, CopiesShareMapsAndArraysIsolateSeparates) {
  value m = value::make_map();
  m.set_item("a", value(1));
  value alias = m;
  alias.set_item("b", value(2));
  EXPECT_EQ(m.length(), 2u); // shared
  value arr = value::make_array();
  arr.append(m);
  value arrAlias = arr;
  // Appending through the alias changes the one array that both values refer to, so arr now holds
  // the map and 3.
  arrAlias.append(value(3));
  EXPECT_EQ(arr.length(), 2u);

  value iso = arr.isolate();
  iso.append(value(4));
  // A handle to the map inside the copy. The key set through it must show up in iso, which then
  // has a, b and c, while m keeps a and b.
  value inner = iso.get_item(0);
  inner.set_item("c", value(5));
  EXPECT_EQ(arr.length(), 2u);
  EXPECT_EQ(m.length(), 2u); // the map inside the original is untouched
  EXPECT_EQ(iso.get_item(0).length(), 3u);

  // ValueIsolate does the same in place.
  value viaApi = m;
  // Here the value itself is switched to a separate copy. It shared m's map until this call, so
  // the key added next would otherwise show in m too.
  ASSERT_EQ(ValueIsolate(&viaApi), sciter::ResultOk);
  viaApi.set_item("z", value(0));
  EXPECT_EQ(m.length(), 2u);
  EXPECT_EQ(viaApi.length(), 3u);

  // Shared parts stay shared, and a cycle stays a cycle.
  value twice = value::make_array();
  twice.append(m);
  twice.append(m);
  value twiceIso = twice.isolate();
  value first = twiceIso.get_item(0);
  first.set_item("q", value(1));
  // The map was added twice, so its copy must also be one map in two places. The key set through
  // the first place is seen through the second: a, b and q make 3.
  EXPECT_EQ(twiceIso.get_item(1).length(), 3u);
  value cyc = value::make_map();
  // The map now holds itself. A copy that followed references without remembering what it had
  // already copied would not end.
  cyc.set_item("self", cyc);
  value cycIso = cyc.isolate();
  // The copy's entry must lead to the copy. Leading back to the original would leave the two tied
  // together.
  EXPECT_EQ(cycIso.get_item("self").node(), cycIso.node());
  // The writer puts null where a map comes up again inside itself, which keeps the output finite.
  EXPECT_EQ(cyc.to_string(sciter::ConvertJsonLiteral), u"{\"self\":null}");
  cyc.set_item("self", value()); // break the cycles so both are freed
  cycIso.set_item("self", value());
}

TEST(Value, IsolateMakesScriptObjectsPlainMaps) {
  value obj = value::make_object();
  value inner = value::make_object();
  inner.set_item("x", value(1));
  obj.set_item("inner", inner);
  value iso = obj.isolate();
  EXPECT_TRUE(iso.is_map());
  // The conversion goes all the way down: the nested object turns into a map as well.
  EXPECT_TRUE(iso.get_item("inner").is_map());
  EXPECT_EQ(iso.get_item("inner").get_item("x"), value(1));
  EXPECT_TRUE(obj.is_object()); // the original is left as it is
}

TEST(Value, StoringUndefinedRemovesTheKey) {
  value m = value::make_map();
  m.set_item("a", value(1));
  m.set_item("b", value(2));
  m.set_item("a", value());
  EXPECT_EQ(m.length(), 1u);
  EXPECT_TRUE(m.get_item("a").is_undefined());
  // The remaining entry moves up to place 0, so a position remembered from before a removal may
  // point to something else.
  EXPECT_EQ(m.key(0).get_chars(), u"b");
  // Through the value operation as well, and on a big map with its index.
  for (int i = 0; i < 40; ++i)
    m.set_item(value(u"k" + std::u16string(1, static_cast<char16_t>(u'A' + i))), value(i));
  // The loop made the keys from kA on, with values counting up from 0, so kC holds 2. An undefined
  // second operand removes it, just as set_item does.
  value key(u"kC"), undef;
  ASSERT_EQ(ValueSetValueToKey(&m, &key, &undef), sciter::ResultOk);
  // One entry was left from before and 40 were added, so removing one of the 41 leaves 40.
  EXPECT_EQ(m.length(), 40u);
  EXPECT_TRUE(m.get_item(u"kC").is_undefined());
  // Keys after the removed one must still lead to their own values: kD was the fourth added and
  // holds 3, kZ the 26th and holds 25. An index that was not adjusted would be off by one here.
  EXPECT_EQ(m.get_item(u"kD").get(-1), 3);
  EXPECT_EQ(m.get_item(u"kZ").get(-1), 25);
}

TEST(Value, KeySetOnANonMapMakesAMap) {
  const value starts[] = {value(),     value::null(),        value(3),
                          value(u"s"), value::make_array(2), value(true)};
  for (const value& s : starts) {
    value v = s;
    value key(u"k"), one(1);
    ASSERT_EQ(ValueSetValueToKey(&v, &key, &one), sciter::ResultOk);
    // The former content is dropped and not merged: even the two-element array ends as a map with
    // the one new key.
    EXPECT_TRUE(v.is_map());
    EXPECT_EQ(v.length(), 1u);
    EXPECT_EQ(v.get_item("k").get(0), 1);
  }
  // A script object keeps its kind and takes the key.
  value o = value::make_object();
  o.set_item("k", value(1));
  EXPECT_TRUE(o.is_object());
  EXPECT_EQ(o.get_item("k").get(0), 1);
  // Reading a key of a non-map gives undefined.
  value out(5), key(u"k"), num(3);
  // Not an error: the call succeeds and overwrites the 5 that the output held with undefined.
  ASSERT_EQ(ValueGetValueOfKey(&num, &key, &out), sciter::ResultOk);
  EXPECT_TRUE(out.is_undefined());
}

TEST(Value, KeyOrderIsInsertionOrder) {
  value m = value::make_map();
  // Chosen so that any sorting would show. The digit keys matter most, since a JavaScript object
  // lists those first and in numeric order; the empty string must work as a key too.
  const char16_t* keys[] = {u"z", u"10", u"a", u"2", u"", u"m"};
  for (const char16_t* k : keys)
    m.set_item(value(k), value(1));
  m.set_item(value(u"z"), value(2)); // a new value keeps the first place
  ASSERT_EQ(m.length(), 6u);
  for (size_t i = 0; i < 6; ++i)
    EXPECT_EQ(m.key(i).get_chars(), std::u16string_view(keys[i]));
  EXPECT_EQ(m.to_string(sciter::ConvertJsonLiteral),
            u"{\"z\":2,\"10\":1,\"a\":1,\"2\":1,\"\":1,\"m\":1}");
  // Enumeration gives the same order.
  std::u16string seen;
  // The callback captures nothing, so that it can be passed as a plain function; the string it
  // fills comes back to it through the pointer given last.
  ASSERT_EQ(ValueEnumElements(
                &m,
                [](void* p, const value* k, const value*) {
                  *static_cast<std::u16string*>(p) += std::u16string(k->get_chars()) + u"|";
                  // With true returned for each entry the walk reaches the last key, as the text
                  // collected below shows.
                  return true;
                },
                &seen),
            sciter::ResultOk);
  // The two bars in a row are the empty key.
  EXPECT_EQ(seen, u"z|10|a|2||m|");
  // An integer key is not the string of its digits.
  m.set_item(value(10), value(7));
  EXPECT_EQ(m.get_item(u"10").get(0), 1);
  // The kind of a key counts, although the unit of a string key does not: the text u"10" and the
  // number 10 lead to two entries.
  EXPECT_EQ(m.get_item(value(10)).get(0), 7);
}

TEST(Value, ElementOperations) {
  value a;
  value one(1), two(2);
  // Storing at index 2 of an undefined value turns it into an array that is long enough, so the
  // count is 3 after a single store.
  ASSERT_EQ(ValueNthElementValueSet(&a, 2, &one), sciter::ResultOk);
  int n = 0;
  ValueElementsCount(&a, &n);
  EXPECT_EQ(n, 3);
  value out;
  ValueNthElementValue(&a, 2, &out);
  EXPECT_EQ(out.get(0), 1);
  // Reading past the end is no failure for the caller to catch: the output, which held 1, becomes
  // undefined.
  ValueNthElementValue(&a, 9, &out);
  EXPECT_TRUE(out.is_undefined());
  value m = value::make_map();
  m.set_item("x", two);
  // Positions work on maps too, giving the key and the value at a place.
  ValueNthElementKey(&m, 0, &out);
  EXPECT_EQ(out.get_chars(), u"x");
  ValueNthElementValue(&m, 0, &out);
  EXPECT_EQ(out.get(0), 2);
  // An array has values but no keys, so asking for one is an error and not undefined.
  EXPECT_EQ(ValueNthElementKey(&a, 0, &out), sciter::ResultIncompatible);
  EXPECT_EQ(ValueIntData(nullptr, &n), sciter::ResultBadParameter);
  // The same operation reached through the function table must give the same answer as the direct
  // call.
  EXPECT_EQ(SAPI()->ValueCompare(&one, &one), sciter::ResultTrue);
}

TEST(Value, FloatsKeepTheirBits) {
  const double cases[] = {0.0,      -0.0,        0.1,
                          1.0 / 3,  1e300,       -2.5e-308,
                          4.9e-324, 123456789.0, std::numeric_limits<double>::max()};
  for (double d : cases) {
    value v(d);
    // Starts at 1, which is not among the cases, so a call that writes nothing is noticed.
    double back = 1;
    ASSERT_EQ(ValueFloatData(&v, &back), sciter::ResultOk);
    // Bytes are compared because == takes 0.0 and -0.0 for equal and would miss a lost sign.
    EXPECT_EQ(std::memcmp(&back, &d, sizeof d), 0);
  }
  // Value equality is stricter than that of double, where these two are equal.
  EXPECT_FALSE(value(0.0) == value(-0.0));
}

TEST(Value, ToStringReplacesTheValueByItsText) {
  value m = value::make_map();
  m.set_item("a", value(u"x\"y"));
  // Shares m's map until the conversion, which must replace this one value and leave the map
  // alone.
  value t = m;
  ASSERT_EQ(ValueToString(&t, sciter::ConvertJsonLiteral), sciter::ResultOk);
  EXPECT_TRUE(t.is_string());
  // The quote inside the text is escaped, so x"y is written with a backslash before its quote.
  EXPECT_EQ(t.get_chars(), u"{\"a\":\"x\\\"y\"}");
  EXPECT_TRUE(m.is_map()); // the map itself is untouched
  value s(u"plain");
  ValueToString(&s, sciter::ConvertSimple);
  // The simple form of a string is its own text, with no quotes added.
  EXPECT_EQ(s.get_chars(), u"plain");
  // 7 is not a conversion form, and the call says so instead of falling back to one.
  EXPECT_EQ(ValueToString(&s, 7), sciter::ResultBadParameter);
}

TEST(TextConvert, Utf8ToUtf16Rules) {
  // A broken sequence becomes a single question mark, however many of its bytes were there: E2 82
  // at the end gives one mark and not two. The byte that breaks a sequence is not swallowed: in a,
  // E2, b, c the b survives. A byte order mark is dropped at the very start and kept anywhere
  // else.
  struct {
    const char* name;
    std::string in;
    std::u16string out;
  } cases[] = {
      {"ascii", "abc", u"abc"},
      {"bom dropped at start",
       "\xEF\xBB\xBF"
       "a",
       u"a"},
      {"bom kept later", "a\xEF\xBB\xBF", u"a\uFEFF"},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"astral", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"bad start byte",
       "a\x80"
       "b",
       u"a?b"},
      {"cut off at end ends", "a\xE2\x82", u"a?"},
      {"broken by ascii",
       "a\xE2"
       "bc",
       u"a?bc"},
      // ASCII is scanned eight bytes at a time: what follows a long run
      // decodes by the same rules.
      {"long ascii then two bytes", "abcdefghijklmnop\xC3\xA9", u"abcdefghijklmnop\u00E9"},
      {"long ascii then bom kept", "abcdefgh\xEF\xBB\xBF", u"abcdefgh\uFEFF"},
      {"bad byte inside a word",
       "abc\x80"
       "defghij",
       u"abc?defghij"},
      {"cut off after a long run", "abcdefghijk\xF0\x9F\x98", u"abcdefghijk?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(aux::utf2w(c.in.c_str(), c.in.size()), c.out);
    // The sized form and the string value agree with it.
    EXPECT_EQ(aux::utf16_length(c.in.data(), c.in.size()), c.out.size());
    const value plain = aux::utf8_value(c.in.data(), c.in.size());
    EXPECT_FALSE(plain.is_symbol());
    EXPECT_EQ(plain.get_chars(), c.out);
    // The same bytes through the constructor give a symbol, while utf8_value above gives a plain
    // string.
    const value symbol(c.in);
    EXPECT_TRUE(symbol.is_symbol());
    EXPECT_EQ(symbol.get_chars(), c.out);
  }
  // A C string is read up to its end.
  EXPECT_EQ(value("abcdefghij\xC3\xA9").get_chars(), u"abcdefghij\u00E9");
  // A null pointer is accepted and reads as empty text.
  EXPECT_EQ(value(static_cast<const char*>(nullptr)).get_chars(), u"");
  // The size given covers 7 bytes, yet the text ends at the NUL inside them.
  EXPECT_EQ(json::to_val(std::string("abc\0def", 7)).get_chars(), u"abc");
  // Length 0: up to the first NUL.
  EXPECT_EQ(aux::utf2w("ab\0cd", 0), u"ab");
  EXPECT_EQ(aux::w2utf(u"\u00E9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
  // Half a surrogate pair becomes U+FFFD, which is EF BF BD in UTF-8. The other direction uses a
  // question mark for broken input.
  EXPECT_EQ(aux::w2utf(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  // UTF-16 to UTF-8 after runs of ASCII of several lengths.
  for (size_t run : {0u, 3u, 4u, 7u, 8u, 17u}) {
    const std::u16string ascii(run, u'x');
    const std::string bytes(run, 'x');
    // A two-byte, a four-byte and a three-byte character follow the run, so the change from plain
    // ASCII to longer forms is tried at several offsets.
    EXPECT_EQ(aux::w2utf(ascii + u"\u00E9\U0001F600\u4E16"),
              bytes + "\xC3\xA9\xF0\x9F\x98\x80\xE4\xB8\x96")
        << run;
    // The unpaired half must not take the y after it along.
    EXPECT_EQ(aux::w2utf(ascii + std::u16string(1, char16_t(0xDC00)) + u"y"),
              bytes + "\xEF\xBF\xBDy")
        << run;
  }
  std::string appended = "ab";
  // Adds to what the string already holds instead of replacing it.
  aux::append_w2utf(appended, u"c\u00E9");
  EXPECT_EQ(appended, "abc\xC3\xA9");
}

TEST(TextConvert, JsonHelpersDoNotTouchJson) {
  // Text that looks like JSON comes out as it went in, without quotes or escapes.
  EXPECT_EQ(json::to_string(value(u"{\"a\":1}")), "{\"a\":1}");
  EXPECT_EQ(json::to_string(value("sym")), "sym");
  EXPECT_EQ(json::to_string(value(12)), "12");
  EXPECT_EQ(json::to_string(value()), "");
  // Five bytes are passed; the NUL at the fourth ends the text, so the b is left out.
  value v = json::to_val(std::string("a\xC3\xA9\0b", 5));
  EXPECT_TRUE(v.is_string());
  EXPECT_EQ(v.unit(), 0u);
  EXPECT_EQ(v.get_chars(), u"a\u00E9");
  // The brackets are not parsed: the result is the three-character text and not an array.
  EXPECT_TRUE(json::to_val("[1]").is_string());
}

} // namespace
