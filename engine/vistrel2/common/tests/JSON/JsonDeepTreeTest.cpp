// Trees far deeper than the parser's default limit, built by calls (or parsed
// with a raised limit): writing and freeing them takes no stack per level.

#include "JSON/Entry.h"
#include "JSON/Writer.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>

namespace {

// depth levels, alternating {"a": ...} and [ ... ], around the word null.
JSON::Entry* deepTree(unsigned depth, std::string* text) {
  JSON::Entry* root = nullptr;
  JSON::Entry* cur = nullptr;
  std::string open, close;
  const Utils::EString a("a");
  for (unsigned i = 0; i < depth; ++i) {
    JSON::Entry* next;
    if (i % 2 == 0) {
      next = new JSON::Object;
      open += "{\"a\":";
      close += '}';
    } else {
      next = new JSON::Array;
      open += '[';
      close += ']';
    }
    if (!root)
      root = next;
    else if (cur->type == JSON::EntryObject)
      static_cast<JSON::Object*>(cur)->addEntry(&a, next);
    else
      static_cast<JSON::Array*>(cur)->elements.push_back(next);
    cur = next;
  }
  JSON::Entry* leaf = new JSON::Value(JSON::EntryNull, Utils::EString("null"));
  if (cur->type == JSON::EntryObject)
    static_cast<JSON::Object*>(cur)->addEntry(&a, leaf);
  else
    static_cast<JSON::Array*>(cur)->elements.push_back(leaf);
  if (text) *text = open + "null" + std::string(close.rbegin(), close.rend());
  return root;
}

TEST(JsonDeepTree, WritesAndFreesWithoutRecursion) {
  const unsigned depth = 200000;
  std::string expected;
  JSON::Entry* root = deepTree(depth, &expected);
  std::string out;
  JSON::appendEntry(out, *root);
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected);
  delete root;
}

// A thread with a 256 KiB stack: neither writing nor freeing depends on it.
struct SmallStackRun {
  std::string out, expected;
  static void* run(void* arg) {
    SmallStackRun* r = static_cast<SmallStackRun*>(arg);
    JSON::Entry* root = deepTree(50000, &r->expected);
    JSON::appendEntry(r->out, *root);
    delete root;
    return nullptr;
  }
};

TEST(JsonDeepTree, SmallStackThread) {
  SmallStackRun r;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &attr, &SmallStackRun::run, &r), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_FALSE(r.out.empty());
  EXPECT_TRUE(r.out == r.expected);
}

// The writer keeps the layout of a tree: members in name order, commas
// between members and elements only, containers empty or not.
TEST(JsonDeepTree, WriterLayout) {
  const char* cases[][2] = {
      {"{\"b\":[1,{\"d\":2,\"c\":[]}],\"a\":null}", "{\"a\":null,\"b\":[1,{\"c\":[],\"d\":2}]}"},
      {"[]", "[]"},
      {"{}", "{}"},
      {"[[],{},[[]],\"s\\\"\"]", "[[],{},[[]],\"s\\\"\"]"},
      {"{\"k\":{\"k\":{\"k\":[true,false,word,-1.5]}}}",
       "{\"k\":{\"k\":{\"k\":[true,false,word,-1.5]}}}"},
  };
  for (const auto& c : cases) {
    std::string out;
    if (c[0][0] == '{') {
      JSON::Object o;
      ASSERT_TRUE(o.parse(Utils::EString(c[0])));
      JSON::appendEntry(out, o);
    } else {
      JSON::Array a;
      ASSERT_TRUE(a.parse(Utils::EString(c[0])));
      JSON::appendEntry(out, a);
    }
    EXPECT_EQ(out, c[1]) << c[0];
  }
  std::string out;
  JSON::Value v(JSON::EntryString, Utils::EString("q\""));
  JSON::appendEntry(out, v);
  EXPECT_EQ(out, "\"q\\\"\"");
}

} // namespace
