// Values nested far deeper than any text reader allows, built by code: the
// copy (isolate), the comparison and the release walk them without one call
// level per nesting level, so none of them exhausts the stack.

#include "UIValue/Value.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

using sciter::value;

namespace {

constexpr int Depth = 10000;

// A chain of containers, `depth` levels, innermost holding `leaf`; each level
// is made by `wrap` around the level below.
value chain(int depth, const value& leaf, const std::function<value(value)>& wrap) {
  value v = leaf;
  for (int i = 0; i < depth; ++i)
    v = wrap(std::move(v));
  return v;
}

value inArray(value inner) {
  value a = value::make_array();
  a.append(value(1));
  a.append(inner);
  return a;
}

value inMap(value inner) {
  value m = value::make_map();
  m.set_item("k", inner);
  m.set_item("n", value(2));
  return m;
}

value inObject(value inner) {
  value o = value::make_object();
  o.set_item("o", inner);
  return o;
}

// Arrays, maps and script objects in turn, by the kind of the level below.
value inMixed(value inner) {
  if (inner.is_array()) return inMap(std::move(inner));
  if (inner.is_map()) return inObject(std::move(inner));
  return inArray(std::move(inner));
}

struct DeepCase {
  const char* name;
  std::function<value(value)> wrap;
};

const DeepCase deepCases[] = {
    {"arrays", inArray},
    {"maps", inMap},
    {"script objects", inObject},
    {"mixed", inMixed},
};

TEST(DeepValue, CopyCompareAndFree) {
  for (const DeepCase& c : deepCases) {
    SCOPED_TRACE(c.name);
    value a = chain(Depth, value(u"bottom"), c.wrap);
    value b = chain(Depth, value(u"bottom"), c.wrap);
    value other = chain(Depth, value(u"Bottom"), c.wrap);
    value shallower = chain(Depth - 1, value(u"bottom"), c.wrap);

    EXPECT_TRUE(a.equals(b));
    EXPECT_TRUE(b == a);
    EXPECT_FALSE(a.equals(other)); // differs only at the bottom
    EXPECT_FALSE(a.equals(shallower));

    value copy = a.isolate();
    EXPECT_NE(a.raw_data(), copy.raw_data());
    // Script objects become maps in the copy, so compare with a copy of b.
    EXPECT_TRUE(copy.equals(b.isolate()));
    EXPECT_FALSE(copy.equals(other.isolate()));

    // The copy is separate: changing its outermost level leaves a alone.
    copy.set_item("added", value(7)); // an array becomes a map: still separate
    EXPECT_TRUE(a.equals(b));

    // Released last reference first and last reference last.
    a.clear();
    copy.clear();
    other = value();
    shallower = value();
    EXPECT_TRUE(a.is_undefined());
  }
}

// The value operations of the engine's API take the same ways.
TEST(DeepValue, ValueApiIsolateCompareAndClear) {
  value a = chain(Depth, value(3), inMixed);
  value b;
  ValueInit(&b);
  ASSERT_EQ(sciter::ResultOk, ValueCopy(&b, &a));
  EXPECT_EQ(sciter::ResultTrue, ValueCompare(&a, &b)); // shared: one node
  ASSERT_EQ(sciter::ResultOk, ValueIsolate(&b));
  EXPECT_NE(a.raw_data(), b.raw_data());
  value c = chain(Depth, value(4), inMixed);
  EXPECT_EQ(sciter::ResultOk, ValueCompare(&a, &c));
  EXPECT_EQ(sciter::ResultOk, ValueClear(&a));
  EXPECT_EQ(sciter::ResultOk, ValueClear(&b));
  EXPECT_EQ(sciter::ResultOk, ValueClear(&c));
}

// A deep value shared by two parents is copied once and stays shared in the
// copy; the release of the last parent frees it once.
TEST(DeepValue, SharedDeepPartStaysShared) {
  value deep = chain(Depth, value(1), inMap);
  value pair = value::make_array();
  pair.append(deep);
  pair.append(deep);
  value copy = pair.isolate();
  EXPECT_EQ(copy.get_item(0).raw_data(), copy.get_item(1).raw_data());
  EXPECT_NE(deep.raw_data(), copy.get_item(0).raw_data());
  EXPECT_TRUE(copy.equals(pair));
  deep = value();
  pair = value();
  EXPECT_TRUE(copy.get_item(1).equals(copy.get_item(0)));
}

// Two separate cycles of the same shape compare equal, and the comparison
// ends; different leaves in them compare unequal.
TEST(DeepValue, ComparingTwoCyclesEnds) {
  auto ring = [](int length, int leaf) {
    value first = value::make_map();
    value at = first;
    for (int i = 1; i < length; ++i) {
      value next = value::make_map();
      at.set_item("leaf", value(leaf));
      at.set_item("next", next);
      at = next;
    }
    at.set_item("leaf", value(leaf));
    at.set_item("next", first);
    return first;
  };
  struct Case {
    int lengthA, lengthB, leafA, leafB;
    bool equal;
  } cases[] = {
      {1, 1, 5, 5, true},      {3, 3, 5, 5, true}, {300, 300, 5, 5, true},
      {300, 300, 5, 6, false}, {2, 3, 5, 5, true}, // unrolled, the same infinite value
  };
  for (const Case& c : cases) {
    value a = ring(c.lengthA, c.leafA);
    value b = ring(c.lengthB, c.leafB);
    EXPECT_EQ(c.equal, a.equals(b)) << c.lengthA << " " << c.lengthB;
    // Break the rings so that they are freed.
    for (value v : {a, b}) {
      value at = v;
      for (int i = 0; i < 1000 && at.has_keys(); ++i) {
        value next = at.get_item("next");
        at.set_item("next", value());
        at = next;
      }
    }
  }
}

// Freeing takes no stack per level either: values five times deeper are
// released, on the thread that made them and on another one.
TEST(DeepValue, FreeTakesNoStackPerLevel) {
  constexpr int FreeDepth = 5 * Depth;
  for (const DeepCase& c : deepCases) {
    SCOPED_TRACE(c.name);
    value here = chain(FreeDepth, value(1), c.wrap);
    here.clear();
    value there = chain(FreeDepth, value(1), c.wrap);
    std::thread t([v = std::move(there)]() mutable { v.clear(); });
    t.join();
    EXPECT_TRUE(there.is_undefined());
  }
}

} // namespace
