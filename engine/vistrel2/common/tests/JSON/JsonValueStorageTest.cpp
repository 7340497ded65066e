// Where a tree keeps its values: texts in the node pool, an object's and an
// array's values inside the container's own block. What callers hold stays
// valid while the tree changes, and every way a value leaves a tree (replaced,
// repeated, the tree freed) frees it once.

#include "Exception/Exception.h"
#include "Log/LogCapture.h"
#include "JSON/Entry.h"
#include "JSON/Writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string storageDump(const JSON::Entry& e) {
  std::string out;
  JSON::appendEntry(out, e);
  return out;
}

// Texts of every length class: inside a caller's value (up to 7 bytes), in
// pool memory of its own, in a container's block, and past the pool's node
// limit (heap) and its mapped size (pages of their own).
const size_t kTextLengths[] = {0, 1, 7, 8, 15, 16, 100, 2000, 2048, 5000, 40000};

TEST(JsonValueStorage, TextsOfEveryLengthReadBackWhereverTheyLie) {
  for (size_t n : kTextLengths) {
    SCOPED_TRACE(n);
    std::string text(n, 'x');
    for (size_t i = 0; i < n; ++i)
      text[i] = static_cast<char>('a' + i % 26);
    // Made by a caller, on the stack and on the heap.
    JSON::Value onStack(JSON::EntryString, Utils::EString(text));
    EXPECT_EQ(onStack.text.size(), n);
    EXPECT_EQ(onStack.text.str(), text);
    EXPECT_EQ(std::string(onStack.text.c_str()), text); // NUL-terminated
    EXPECT_TRUE(onStack.text == text);
    EXPECT_TRUE(onStack.text == Utils::EString(text));
    EXPECT_EQ(onStack.text.empty(), n == 0);
    std::unique_ptr<JSON::Value> made(new JSON::Value(JSON::EntryNumber, Utils::EString(text)));
    EXPECT_EQ(made->text.view(), Utils::EString(text));
    // Read into a tree: as an object's member, an array's element, and both
    // after escapes (decoded texts take another way in).
    const std::string doc = "{\"m\":\"" + text + "\",\"a\":[\"" + text + "\",\"\\u0041" + text +
                            "\"],\"e\":\"\\t" + text + "\"}";
    JSON::Object o;
    ASSERT_TRUE(o.parse(Utils::EString(doc)));
    EXPECT_EQ(o.string("m"), text);
    EXPECT_EQ(o.string("e"), "\t" + text);
    const JSON::Array* a = o.array("a");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->size(), 2u);
    EXPECT_EQ(static_cast<const JSON::Value*>((*a)[0])->text, text);
    EXPECT_EQ(static_cast<const JSON::Value*>((*a)[1])->text, "A" + text);
    EXPECT_EQ(std::string(static_cast<const JSON::Value*>((*a)[1])->text.c_str()), "A" + text);
    EXPECT_EQ(storageDump(o), "{\"a\":[\"" + text + "\",\"A" + text + "\"],\"e\":\"\\t" + text +
                                  "\",\"m\":\"" + text + "\"}");
  }
}

TEST(JsonValueStorage, TextsCompareAndPrintLikeStrings) {
  JSON::Value v(JSON::EntryString, Utils::EString("two words"));
  EXPECT_TRUE(v.text == "two words");
  EXPECT_TRUE("two words" == v.text);
  EXPECT_TRUE(v.text != "two");
  EXPECT_TRUE(std::string("x") != v.text);
  EXPECT_FALSE(v.text == "two words and more");
  std::ostringstream out;
  out << v.text;
  EXPECT_EQ(out.str(), "two words");
  // Bytes after a NUL are text too.
  const char withNul[] = {'a', '\0', 'b'};
  JSON::Value nul(JSON::EntryString, Utils::EString(withNul, 3));
  EXPECT_EQ(nul.text.size(), 3u);
  EXPECT_EQ(nul.text.str(), std::string(withNul, 3));
}

TEST(JsonValueStorage, StringWithAStringDefaultIsAViewOfTheTextOrTheDefault) {
  JSON::Object o;
  ASSERT_TRUE(o.parse(Utils::EString(R"({"s":"kept in the tree","n":5,"z":null})")));
  const std::string def = "default";
  const Utils::EString s = o.string("s", def);
  EXPECT_EQ(s, "kept in the tree");
  // The view points into the tree: no copy was made.
  EXPECT_EQ(s.data(), o.value("s")->text.data());
  EXPECT_EQ(o.string("n", def), "5");
  EXPECT_EQ(o.string("z", def).data(), def.data());
  EXPECT_EQ(o.string("missing", def).data(), def.data());
}

TEST(JsonValueStorage, EntriesHeldByACallerStayWhileTheirObjectGrows) {
  // A parsed object's values lie in its member block; adding members moves
  // the members to a larger block, not the values.
  JSON::Object o;
  ASSERT_TRUE(o.parse(Utils::EString(R"({"a":"first","b":2,"c":[1],"d":"fourth"})")));
  const JSON::Entry* a = o.entry("a");
  const JSON::Entry* d = o.entry("d");
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 200; ++i) {
    const std::string name = "added" + std::to_string(i);
    const Utils::EString n(name);
    o.addEntry(&n, new JSON::Value(JSON::EntryNumber, Utils::EString(std::to_string(i))));
  }
  EXPECT_EQ(o.entry("a"), a);
  EXPECT_EQ(o.entry("d"), d);
  EXPECT_EQ(static_cast<const JSON::Value*>(a)->text, "first");
  EXPECT_EQ(o.string("d"), "fourth");
  EXPECT_EQ(o.u32("added150"), 150u);
  EXPECT_EQ(o.size(), 204u);
  // Parsing more into it gives the new values nodes of their own.
  ASSERT_TRUE(o.parse(Utils::EString(R"({"e":"fifth","a":"replaced"})")));
  EXPECT_EQ(o.string("e"), "fifth");
  EXPECT_EQ(o.string("a"), "replaced");
  EXPECT_EQ(o.entry("d"), d);
}

TEST(JsonValueStorage, ReplacedAndRepeatedValuesAreFreedOnce) {
  LogTest::ScopedCapture cap(Log::PNC);
  JSON::Object o;
  // Repeats resolved at the first look-up: the earlier values (inside the
  // block) are dropped, the last kept.
  ASSERT_TRUE(o.parse(Utils::EString(R"({"k":"one","k":"two","x":1,"k":{"deep":"three"}})")));
  ASSERT_NE(o.object("k"), nullptr);
  EXPECT_EQ(o.object("k")->string("deep"), "three");
  EXPECT_EQ(o.size(), 2u);
  // Replacing a value read with the object, then one added later.
  const Utils::EString x("x");
  o.addEntry(&x, new JSON::Value(JSON::EntryString, Utils::EString("a longer replacement text")));
  EXPECT_EQ(o.string("x"), "a longer replacement text");
  o.addEntry(&x, new JSON::Array);
  ASSERT_NE(o.array("x"), nullptr);
  const Utils::EString k("k");
  o.addEntry(&k, new JSON::Value(JSON::EntryNumber, Utils::EString("4")));
  EXPECT_EQ(storageDump(o), R"({"k":4,"x":[]})");
  EXPECT_EQ(cap->texts().size(), 5u); // two repeats of k, three replacements
}

TEST(JsonValueStorage, ArraysKeepTheirValuesAndTakeEntriesAdded) {
  JSON::Array a;
  ASSERT_TRUE(a.parse(Utils::EString(R"(["s", 1, true, null, word, {"o":"v"}, [2, "t"]])")));
  ASSERT_EQ(a.size(), 7u);
  const JSON::Entry* first = a[0];
  // Entries a caller adds are the array's too.
  a.elements.push_back(new JSON::Value(JSON::EntryString, Utils::EString("added by a caller")));
  a.elements.push_back(new JSON::Object);
  // A second parse appends, its values as nodes of their own.
  ASSERT_TRUE(a.parse(Utils::EString(R"(["more", 3])")));
  EXPECT_EQ(a[0], first);
  EXPECT_EQ(storageDump(a),
            R"(["s",1,true,null,word,{"o":"v"},[2,"t"],"added by a caller",{},"more",3])");
  // An element taken out of the list and deleted frees nothing twice.
  JSON::Entry* taken = a.elements[1];
  a.elements.erase(a.elements.begin() + 1);
  delete taken;
  EXPECT_EQ(a.size(), 10u);
  EXPECT_EQ(static_cast<const JSON::Value*>(a[0])->text, "s");
}

TEST(JsonValueStorage, ATreeReadAfterAnErrorKeepsItsValues) {
  JSON::Object o;
  EXPECT_THROW(o.parse(Utils::EString(R"({"a":"1","b":["x","y\n",{"c":"z")")), Exception);
  EXPECT_EQ(o.string("a"), "1");
  const JSON::Array* b = o.array("b");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->size(), 3u);
  EXPECT_EQ(static_cast<const JSON::Value*>((*b)[1])->text, "y\n");
  EXPECT_EQ(static_cast<const JSON::Object*>((*b)[2])->string("c"), "z");
}

} // namespace
