/*
 * Checks the text that the streaming object and array writers append to a caller's string, and
 * that the parser reads it back. A writer finishes its object or array on close() or when it goes
 * out of scope, so the string is compared only after that point. The later tests go from bytes or
 * trees to text and back again.
 */
#include "Utils/EString.h"
#include "JSON/Entry.h"
#include "JSON/Writer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonWriter, MembersWithoutSpaces) {
  std::string out;
  {
    JSON::ObjectWriter w(out);
    w.addValue(Utils::EString("a"), "b");
    w.addValue(Utils::EString("c"), std::string("\""));
  }
  EXPECT_EQ(out, "{\"a\":\"b\",\"c\":\"\\\"\"}");
  out.clear();
  {
    // The second close() must add nothing, and neither may the destructor that runs after it.
    JSON::ObjectWriter w(out);
    w.close();
    w.close();
  }
  EXPECT_EQ(out, "{}");
}

TEST(JsonWriter, ValueForms) {
  std::string out;
  JSON::ObjectWriter w(out);
  // The explicit length 3 keeps the NUL and the y, which a plain literal would lose.
  std::string withNul("x\0y", 3);
  w.addValue(Utils::EString("cstr"), withNul.c_str());         // up to the NUL
  w.addValue(Utils::EString("str"), withNul);                  // full length
  w.addValue(Utils::EString("view"), Utils::EString(withNul)); // full length
  w.addValue(Utils::EString("null"), static_cast<const char*>(nullptr));
  // addKey leaves the value to the caller, who appends it raw; that is how 12 gets in without
  // quotes.
  w.addKey(Utils::EString("num"));
  out += "12";
  w.close();
  EXPECT_EQ(out, "{\"cstr\":\"x\",\"str\":\"x\\u0000y\",\"view\":\"x\\u0000y\",\"null\":\"\","
                 "\"num\":12}");
}

TEST(JsonWriter, NestedArraysAndObjects) {
  std::string out;
  {
    JSON::ObjectWriter root(out);
    root.addValue(Utils::EString("k\"ey"), "v");
    {
      // Nested writers share one output string, so an inner one must be finished before its parent
      // writes again. The block scopes give that order.
      JSON::ArrayWriter list(root, Utils::EString("list"));
      {
        JSON::ObjectWriter first(list);
        first.addValue(Utils::EString("i"), "1");
      }
      { JSON::ObjectWriter second(list); }
      list.addValue(Utils::EString("s"));
      // Supplies the comma before the raw 3.
      list.nextElement();
      out += "3";
    }
    root.addKey(Utils::EString("obj"));
    {
      JSON::ObjectWriter inner(out);
      inner.addValue(Utils::EString("x"), "y");
    }
  }
  EXPECT_EQ(out, "{\"k\\\"ey\":\"v\",\"list\":[{\"i\":\"1\"},{},\"s\",3],\"obj\":{\"x\":\"y\"}}");
  // What the writers produce parses back.
  JSON::Object o;
  ASSERT_TRUE(o.parse(Utils::EString(out)));
  EXPECT_EQ(o.string("k\"ey", ""), "v");
  EXPECT_EQ(o.array("list")->size(), 4u);
  EXPECT_EQ(o.object("obj")->string("x", ""), "y");
}

TEST(JsonWriter, Escapes) {
  std::string out;
  // The length 14 includes the final space. Slash, 0x7f and the two UTF-8 bytes pass unchanged.
  std::string text("\b\t\n\f\r\"\\/\x01\x1f\x7f\xC3\xA9 ", 14);
  JSON::appendEscapeString(out, Utils::EString(text));
  EXPECT_EQ(out, "\\b\\t\\n\\f\\r\\\"\\\\/\\u0001\\u001f\x7f\xC3\xA9 ");
}

TEST(JsonWriter, EveryByteRoundTrips) {
  std::string all;
  for (int c = 0; c < 256; ++c)
    all += static_cast<char>(c);
  std::string doc;
  {
    JSON::ObjectWriter w(doc);
    // Used as key and value, so both paths meet NUL and bytes that are not valid UTF-8.
    w.addValue(Utils::EString(all), all);
  }
  JSON::Object o;
  ASSERT_TRUE(o.parse(Utils::EString(doc)));
  EXPECT_EQ(o.string(all, "missing"), all);
}

TEST(JsonWriter, TreeOutputReparsesToTheSameTree) {
  const char* docs[] = {
      R"({"b":[1,-2.5,"x\ny",true,false,null,word,{"q":[[],{}]}],"a":{"":"\u00e9\ud83d\ude00"}})",
      R"([{"k":1},{"k":2},[["deep"]],"",0])",
      "{}",
      "[]",
  };
  for (const char* d : docs) {
    std::string first, second;
    if (d[0] == '{') {
      JSON::Object a, b;
      ASSERT_TRUE(a.parse(Utils::EString(d)));
      JSON::appendEntry(first, a);
      ASSERT_TRUE(b.parse(Utils::EString(first)));
      JSON::appendEntry(second, b);
    } else {
      JSON::Array a, b;
      ASSERT_TRUE(a.parse(Utils::EString(d)));
      JSON::appendEntry(first, a);
      ASSERT_TRUE(b.parse(Utils::EString(first)));
      JSON::appendEntry(second, b);
    }
    // Compared with the first output, not with the source, whose member order and escapes may
    // differ.
    EXPECT_EQ(first, second) << d;
  }
  JSON::Object o;
  o.parse(Utils::EString(docs[0]));
  std::string out;
  JSON::appendEntry(out, o);
  // Members come out sorted, a before b, and the surrogate pair becomes one four-byte UTF-8
  // character.
  EXPECT_EQ(out, "{\"a\":{\"\":\"\xC3\xA9\xF0\x9F\x98\x80\"},"
                 "\"b\":[1,-2.5,\"x\\ny\",true,false,null,word,{\"q\":[[],{}]}]}");
}

} // namespace
