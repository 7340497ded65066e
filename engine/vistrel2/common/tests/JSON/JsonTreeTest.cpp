/*
 * Parses documents into JSON::Object and JSON::Array trees, then checks them through the getters,
 * by iteration, or by writing them back with dump(). A tree is filled by its own parse(), by a
 * SimpleParser that has it as listener, or by addEntry, and the routes have to agree. Complaints
 * about keys and numbers go to the log instead of the caller, so a ScopedCapture has to be in
 * place before the call whose messages are compared. The last tests cover repeated parsing into
 * one tree and freeing trees on a thread other than the one that built them.
 */
#include "Exception/Exception.h"
#include "Log/LogCapture.h"
#include "JSON/Entry.h"
#include "JSON/Writer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Members come out in name order whatever order they arrived in, so one string comparison covers a
// whole tree.
std::string dump(const JSON::Entry& e) {
  std::string out;
  JSON::appendEntry(out, e);
  return out;
}

TEST(JsonTree, ParsesIntoItself) {
  JSON::Object o;
  ASSERT_TRUE(o.parse(Utils::EString(
      R"({"name":"Ann","n":42,"ok":true,"z":null,"w":undefined,"sub":{"k":"v"},"list":[1,"two",{"x":1},[]]})")));
  EXPECT_EQ(o.type, JSON::EntryObject);
  EXPECT_EQ(o.size(), 7u);
  EXPECT_EQ(o.string("name", "def"), "Ann");
  // string() returns the text of any scalar except null, so numbers and booleans come back as they
  // were written.
  EXPECT_EQ(o.string("n", "def"), "42");
  EXPECT_EQ(o.string("ok", "def"), "true");
  EXPECT_EQ(o.string("missing", "def"), "def");
  EXPECT_EQ(o.string("missing"), "");
  ASSERT_NE(o.object("sub"), nullptr);
  EXPECT_EQ(o.object("sub")->string("k", ""), "v");
  // Asking for the wrong kind gives a null pointer, just as for a missing member, so callers have
  // to test the result.
  EXPECT_EQ(o.object("list"), nullptr);
  JSON::Array* list = o.array("list");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[0]->type, JSON::EntryNumber);
  EXPECT_EQ(static_cast<JSON::Value*>(list->elements[1])->text, "two");
  EXPECT_EQ(list->elements[2]->type, JSON::EntryObject);
  EXPECT_EQ(static_cast<JSON::Object*>(list->elements[2])->u32("x", 0), 1u);
  EXPECT_EQ(list->elements[3]->type, JSON::EntryArray);
  EXPECT_EQ(o.array("sub"), nullptr);
}

TEST(JsonTree, NullMembersAndWords) {
  JSON::Object o;
  o.parse(Utils::EString(R"({"z":null,"w":someword,"s":"str"})"));
  // A null member is an entry and a value, but not a string.
  ASSERT_NE(o.entry("z"), nullptr);
  ASSERT_NE(o.value("z"), nullptr);
  EXPECT_EQ(o.value("z")->type, JSON::EntryNull);
  EXPECT_EQ(o.string("z", "d"), "d");
  // A bare word is stored, but neither a value nor a string.
  ASSERT_NE(o.entry("w"), nullptr);
  EXPECT_EQ(o.entry("w")->type, JSON::EntryWord);
  EXPECT_EQ(o.value("w"), nullptr);
  EXPECT_EQ(o.string("w", "d"), "d");
  EXPECT_EQ(o.value("s")->text, "str");
  EXPECT_EQ(o.entry("nope"), nullptr);
}

TEST(JsonTree, Booleans) {
  JSON::Object o;
  o.parse(Utils::EString(R"({"t":true,"f":false,"one":1,"st":"true","o":{}})"));
  EXPECT_TRUE(o.boolean("t", false));
  EXPECT_FALSE(o.boolean("f", true));
  // A present scalar that is not "true" is false, not the default.
  EXPECT_FALSE(o.boolean("one", true));
  // The text decides and not the type: the string "true" counts as true.
  EXPECT_TRUE(o.boolean("st", false));
  // A container is no scalar, so here the default is returned.
  EXPECT_TRUE(o.boolean("o", true));
  EXPECT_TRUE(o.boolean("missing", true));
}

TEST(JsonTree, RepeatedKeyKeepsTheLastAndLogsOnce) {
  // Opened before the parse, because the message is logged while the document is read.
  LogTest::ScopedCapture cap(Log::PNC);
  JSON::Object o;
  o.parse(Utils::EString(R"({"a":1,"b":2,"a":{"x":3}})"));
  ASSERT_NE(o.object("a"), nullptr);
  // The later value replaces the earlier one even when its kind differs, here a number by an
  // object.
  EXPECT_EQ(o.object("a")->u32("x"), 3u);
  EXPECT_EQ(o.size(), 2u);
  EXPECT_EQ(cap->texts(), (std::vector<std::string>{"JSON::Object key [a] already defined"}));
}

TEST(JsonTree, ObjectGivenAnArrayDocument) {
  LogTest::ScopedCapture cap(Log::PNC);
  JSON::Object o;
  EXPECT_TRUE(o.parse(Utils::EString("[1,2,3]")));
  // Array elements carry no name, so all three are stored under the empty name and each replaces
  // the one before. Only the last, 3, is left, and parse still returns true.
  EXPECT_EQ(o.size(), 1u);
  EXPECT_EQ(o.string("", "d"), "3");
  std::vector<std::string> texts = cap->texts();
  ASSERT_FALSE(texts.empty());
  // Only the first message is compared; the replaced elements may add others after it.
  EXPECT_EQ(texts.front(), "NULL key for JSON::Object value");
}

TEST(JsonTree, ArrayRoot) {
  JSON::Array a;
  EXPECT_TRUE(a.parse(Utils::EString("[\"x\", {\"k\": [true]}, null]")));
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[2]->type, JSON::EntryNull);
  EXPECT_EQ(dump(a), "[\"x\",{\"k\":[true]},null]");
}

TEST(JsonTree, FailedParseKeepsWhatWasRead) {
  JSON::Object o;
  EXPECT_THROW(o.parse(Utils::EString(R"({"a":"1","b":{"c":2,"d":)")), Exception);
  EXPECT_EQ(o.string("a", ""), "1");
  // b was still open when the text ended, yet it hangs in the tree with the members read so far. A
  // caller that catches the exception therefore holds a partly filled object and not an empty one.
  ASSERT_NE(o.object("b"), nullptr);
  EXPECT_EQ(o.object("b")->u32("c"), 2u);
  // What the exception says for callers that catch std::exception.
  try {
    JSON::Object bad;
    bad.parse(Utils::EString("{x"));
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("JSON error:", 0), 0u) << e.what();
  }
}

TEST(JsonTree, AddEntry) {
  LogTest::ScopedCapture cap(Log::PNC);
  JSON::Object o;
  Utils::EString b("b"), a("a");
  // The entry belongs to the object from here on, and nothing in this test deletes it.
  o.addEntry(&b, new JSON::Value(JSON::EntryString, Utils::EString("1")));
  o.addEntry(&a, new JSON::Value(JSON::EntryNumber, Utils::EString("2")));
  o.addEntry(&b, new JSON::Value(JSON::EntryString, Utils::EString("3")));
  // A null name is stored as the empty name and logged. It sorts first, ahead of a and b, in the
  // dump below.
  o.addEntry(nullptr, new JSON::Array);
  EXPECT_EQ(dump(o), "{\"\":[],\"a\":2,\"b\":\"3\"}");
  EXPECT_EQ(cap->texts(), (std::vector<std::string>{"JSON::Object key [b] already defined",
                                                    "NULL key for JSON::Object value"}));
}

TEST(JsonTree, MemberNamesAreKeptWithTheMembers) {
  JSON::Object o;
  // Escaped names are decoded; an empty name is a name.
  ASSERT_TRUE(
      o.parse(Utils::EString(R"({"k\u00e9y":1,"":2,"a long member name, past sixteen":3})")));
  std::vector<std::string> names;
  for (const JSON::Object::Member& m : o) {
    names.push_back(m.nameStr());
    EXPECT_EQ(m.name(), m.nameStr());
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"", "a long member name, past sixteen", "k\xC3\xA9y"}));
  EXPECT_EQ(o.u32("k\xC3\xA9y"), 1u);
  EXPECT_EQ(o.u32(""), 2u);

  // Members added one by one (the listener path and addEntry) move their
  // names as the member block grows; a name viewed inside the block itself
  // is copied first.
  LogTest::ScopedCapture cap(Log::PNC);
  // Names arrive in falling number order, m299 with value 0 down to m0 with value 299, so members
  // cannot simply be appended in sorted order. The final m7 replaces the one that held 292, and
  // the size stays at 300.
  JSON::Object grown;
  {
    JSON::SimpleParser p(&grown);
    std::string doc = "{";
    for (int i = 0; i < 300; ++i)
      doc += (i ? ",\"m" : "\"m") + std::to_string(299 - i) + "\":" + std::to_string(i);
    ASSERT_TRUE(p.parse(Utils::EString(doc + ",\"m7\":\"again\"}")));
  }
  EXPECT_EQ(grown.size(), 300u);
  EXPECT_EQ(grown.u32("m0"), 299u);
  EXPECT_EQ(grown.string("m7", ""), "again");
  // A parsed object's block is full (sized when it closed), and one this
  // large comes from the heap, so that a view into it would not outlive it.
  JSON::Object full;
  {
    std::string doc = "{";
    for (int i = 0; i < 100; ++i)
      doc += (i ? ",\"member" : "\"member") + std::to_string(i) + "\":" + std::to_string(i);
    ASSERT_TRUE(full.parse(Utils::EString(doc + "}")));
  }
  // Members are sorted, so the first is member0 and its first three bytes spell "mem".
  Utils::EString part = full.begin()->name();
  part.set(part.data(), 3); // "mem", inside the member block
  // The new name points into the block this call has to enlarge. If it were read after the old
  // block was released, the key would be garbage.
  full.addEntry(&part, new JSON::Value(JSON::EntryNumber, Utils::EString("5")));
  EXPECT_EQ(full.size(), 101u);
  EXPECT_EQ(full.u32("mem"), 5u);
  EXPECT_EQ(full.u32("member99"), 99u);
  // "mem" is a prefix of "member0" and sorts before it, so it is now the first member and its
  // first byte gives "m".
  part = full.begin()->name();
  part.set(part.data(), 1); // "m", now inside the new block
  grown.addEntry(&part, new JSON::Value(JSON::EntryNumber, Utils::EString("5")));
  for (int i = 0; i < 100; ++i) {
    std::string n = "added" + std::to_string(i);
    Utils::EString name(n);
    grown.addEntry(&name, new JSON::Value(JSON::EntryNumber, name));
  }
  // 300 parsed members, then "m", then the hundred added ones.
  EXPECT_EQ(grown.size(), 401u);
  EXPECT_EQ(grown.u32("m"), 5u);
  EXPECT_EQ(grown.string("added42", ""), "added42");
  EXPECT_EQ(grown.u32("m299"), 0u);
  std::string previous;
  bool first = true;
  for (const JSON::Object::Member& m : grown) {
    // Strictly less, so this proves the sort order and also that no name is stored twice.
    if (!first) EXPECT_LT(previous, m.nameStr());
    previous = m.nameStr();
    first = false;
  }
  // A repeat among names already in order is found as well.
  JSON::Object ordered;
  // The equal names are neighbours here, so a check that merely looks for names out of order would
  // miss the repeat.
  ordered.parse(Utils::EString(R"({"a":1,"b":2,"b":3,"c":4})"));
  EXPECT_EQ(dump(ordered), R"({"a":1,"b":3,"c":4})");
  // The exact list also shows that adding "mem", "m" and the hundred others was not taken for a
  // repeat.
  EXPECT_EQ(cap->texts(), (std::vector<std::string>{"JSON::Object key [m7] already defined",
                                                    "JSON::Object key [b] already defined"}));
}

// ---- typed getters ----

struct NumCase {
  const char* json; // the member "v"
  unsigned u32;     // default 7
  // The table holds 18446744073709551615, so this relies on unsigned long being 64 bits wide.
  unsigned long u64;
  int i32;
  // Whether each getter logs a warning; needed next to the values because 007 gives 7, the same as
  // the default.
  bool warns32, warns64, warnsI;
};

// Rows sit on both sides of each limit. 4294967296 is one too large for u32, which warns and gives
// 7, while u64 reads it and i32 warns as well. Digits inside a string are accepted, but blanks, a
// plus sign, a fraction or trailing letters are not. The smallest int is written as -2147483647 -
// 1 because 2147483648 alone does not fit an int.
const NumCase kNumbers[] = {
    {"0", 0, 0, 0, false, false, false},
    {"42", 42, 42, 42, false, false, false},
    {"\"42\"", 42, 42, 42, false, false, false},
    {"007", 7, 7, 7, false, false, false},
    {"-1", 7, 7, -1, true, true, false},
    {"1.5", 7, 7, 7, true, true, true},
    {"\"12ab\"", 7, 7, 7, true, true, true},
    {"\"\"", 7, 7, 7, true, true, true},
    {"\" 5\"", 7, 7, 7, true, true, true},
    {"\"+5\"", 7, 7, 7, true, true, true},
    {"true", 7, 7, 7, true, true, true},
    {"4294967295", 4294967295u, 4294967295ul, 7, false, false, true},
    {"4294967296", 7, 4294967296ul, 7, true, false, true},
    {"2147483647", 2147483647u, 2147483647ul, 2147483647, false, false, false},
    {"-2147483648", 7, 7, -2147483647 - 1, true, true, false},
    {"-2147483649", 7, 7, 7, true, true, true},
    {"18446744073709551615", 7, 18446744073709551615ul, 7, true, false, true},
    {"18446744073709551616", 7, 7, 7, true, true, true},
    {"-", 7, 7, 7, true, true, true},
    {"1..2", 7, 7, 7, true, true, true},
};

class JsonTypedGetters : public ::testing::TestWithParam<NumCase> {};

TEST_P(JsonTypedGetters, ValidateOrDefaultWithWarning) {
  const NumCase& c = GetParam();
  JSON::Object o;
  ASSERT_TRUE(o.parse(Utils::EString(std::string("{\"v\":") + c.json + "}")));
  // Opened after the parse so that only the getters are counted, and cleared between them so that
  // each count belongs to a single call.
  LogTest::ScopedCapture cap(Log::WRN);
  EXPECT_EQ(o.u32("v", 7), c.u32);
  EXPECT_EQ(cap->texts().size(), c.warns32 ? 1u : 0u);
  cap->clear();
  EXPECT_EQ(o.u64("v", 7), c.u64);
  EXPECT_EQ(cap->texts().size(), c.warns64 ? 1u : 0u);
  cap->clear();
  EXPECT_EQ(o.i32("v", 7), c.i32);
  EXPECT_EQ(cap->texts().size(), c.warnsI ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, JsonTypedGetters, ::testing::ValuesIn(kNumbers));

TEST(JsonTree, GetterWarningNamesMemberAndValue) {
  JSON::Object o;
  o.parse(Utils::EString(R"({"port":"12ab","long":"0123456789012345678901234567890"})"));
  LogTest::ScopedCapture cap(Log::WRN);
  EXPECT_EQ(o.u32("port", 80), 80u);
  EXPECT_EQ(o.u32("long", 1), 1u);
  // A long value is cut to 24 characters plus "..." in the message, which keeps log lines short
  // for the 31-digit input; 12ab is shown whole.
  EXPECT_EQ(cap->texts(),
            (std::vector<std::string>{
                "JSON::Object member [port] value [12ab] is not an unsigned 32-bit number, the "
                "default is used",
                "JSON::Object member [long] value [012345678901234567890123...] is not an "
                "unsigned 32-bit number, the default is used"}));
}

TEST(JsonTree, WrongKindsGiveTheDefaultSilently) {
  JSON::Object o;
  o.parse(Utils::EString(R"({"o":{},"a":[],"n":null,"w":word})"));
  LogTest::ScopedCapture cap(Log::WRN);
  // None of these holds a scalar to convert: containers, null, bare words and missing members
  // count as absent. A boolean, in contrast, warns in the table above.
  for (const char* k : {"o", "a", "n", "w", "missing"}) {
    EXPECT_EQ(o.u32(k, 9), 9u) << k;
    EXPECT_EQ(o.u64(k, 9), 9u) << k;
    EXPECT_EQ(o.i32(k, -9), -9) << k;
  }
  EXPECT_TRUE(cap->texts().empty());
}

} // namespace

namespace {

TEST(JsonTree, SameTreeWhenDrivenByAnOwnParser) {
  const char* doc = R"({"b":[1,{"x":[2,3]},[]],"a":{"k":"v","j":null},"c":"s"})";
  JSON::Object viaEntry;
  viaEntry.parse(Utils::EString(doc));
  JSON::Object viaParser;
  {
    JSON::SimpleParser p(&viaParser);
    EXPECT_TRUE(p.parse(Utils::EString(doc)));
  }
  EXPECT_EQ(dump(viaParser), dump(viaEntry));
  // Pins the tree itself, since the comparison before it would also pass if both routes went wrong
  // in the same way.
  EXPECT_EQ(dump(viaEntry), R"({"a":{"j":null,"k":"v"},"b":[1,{"x":[2,3]},[]],"c":"s"})");
}

TEST(JsonTree, ParsingIntoANonEmptyTreeAdds) {
  JSON::Object o;
  o.parse(Utils::EString(R"({"a":1})"));
  // parse() does not clear the object first; a caller that wants a fresh tree needs a new one.
  o.parse(Utils::EString(R"({"b":2})"));
  EXPECT_EQ(dump(o), R"({"a":1,"b":2})");
  JSON::Array a;
  a.parse(Utils::EString("[1]"));
  a.parse(Utils::EString("[2,3]"));
  EXPECT_EQ(dump(a), "[1,2,3]");
}

TEST(JsonTree, TreesMayBeFreedOnAnotherThread) {
  // Nodes come from per-thread blocks; a block outlives the thread that
  // carved it until its last node goes.
  std::vector<JSON::Object*> trees;
  std::string doc = "{\"list\":[";
  for (int i = 0; i < 1000; ++i)
    doc += (i ? ",{\"i\":" : "{\"i\":") + std::to_string(i) + "}";
  doc += "]}";
  // The join before the next thread starts is what lets both use the vector without a lock. It
  // also means the thread that made the nodes has ended before the first one is freed.
  std::thread maker([&] {
    for (int i = 0; i < 4; ++i) {
      trees.push_back(new JSON::Object);
      trees.back()->parse(Utils::EString(doc));
    }
  });
  maker.join();
  std::thread freer([&] {
    for (JSON::Object* t : trees) {
      // Reads the tree before freeing it, to show that its nodes are still intact after their
      // maker is gone.
      EXPECT_EQ(t->array("list")->size(), 1000u);
      delete t;
    }
  });
  freer.join();
  // Nodes larger than the pool's limit come from the heap, and arrays of
  // several thousand elements get pages of their own.
  struct Big : JSON::Object {
    char payload[4096] = {};
  };
  // Held and deleted through the base pointer, so the destructor must be virtual and the node must
  // be given back at its full size, payload included.
  JSON::Entry* big = new Big;
  big->parse(Utils::EString("{\"a\":1}"));
  delete big;
  // The leading 0 and the numbers 1 to 4999 make 5000 elements.
  std::string wide = "[0";
  for (int i = 1; i < 5000; ++i)
    wide += "," + std::to_string(i);
  wide += "]";
  JSON::Array* arr = new JSON::Array;
  arr->parse(Utils::EString(wide));
  EXPECT_EQ(arr->size(), 5000u);
  // The pointer is captured by value and the thread joined at once, so the array is gone before
  // the test ends.
  std::thread([arr] { delete arr; }).join();
}

} // namespace
