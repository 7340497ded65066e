#include "UIEngine/ScriptVM.h"

#include "UIEngine/Cesu.h"
#include "UIValue/NativeFunction.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <thread>

using sciter::value;
using namespace sciter::engine;

namespace {

// Lines pile up for the length of a test and has() looks for a part of a line, so a match may come
// from an earlier step of the same test.
struct Output : ScriptVMHost {
  std::vector<std::u16string> lines;
  void scriptOutput(unsigned, const std::u16string& text) override { lines.push_back(text); }
  bool has(const std::u16string& part) const {
    for (auto& l : lines)
      if (l.find(part) != std::u16string::npos) return true;
    return false;
  }
};

class ScriptVMTest : public ::testing::Test {
protected:
  // The script function kind asks Object.prototype.toString because typeof answers "object" alike
  // for null, arrays, dates and byte arrays.
  void SetUp() override {
    vm = createScriptVM(out);
    ASSERT_TRUE(vm->run("function id(x) { return x; }\n"
                        "function kind(x) { return Object.prototype.toString.call(x); }\n"
                        "function len(s) { return s.length; }\n"
                        "function keys(o) { return Object.keys(o).join(','); }\n",
                        "setup.js"));
  }
  // Passes the value through the script function id, so the result has been converted twice, once
  // into the VM and once out of it.
  value through(const value& v) {
    value r;
    EXPECT_TRUE(vm->call("id", 1, &v, r));
    return r;
  }
  value call(const char* name, const value& v) {
    value r;
    EXPECT_TRUE(vm->call(name, 1, &v, r));
    return r;
  }
  // Declared before vm so that it is destroyed after it: the VM holds on to this host and must not
  // outlive it.
  Output out;
  std::unique_ptr<ScriptVM> vm;
};

// Items are set in the order of the list, which the key order test relies on.
value map(std::initializer_list<std::pair<const char*, value>> items) {
  value m = value::make_map();
  for (auto& i : items)
    m.set_item(i.first, i.second);
  return m;
}

// One millisecond is 10000 ticks, and the offset is added before scaling: 0 gives
// 116444736000000000. A remainder below 10000 ticks is a part of a millisecond.
int64_t ticksOf(int64_t msSince1970) {
  return (msSince1970 + 11644473600000LL) * 10000;
}

TEST_F(ScriptVMTest, EveryKindRoundTrips) {
  value nested = value::make_array();
  nested.append(value(1));
  nested.append(map({{"x", value(u"y")}}));
  // Zero bytes at the start and the end show that the length is carried along and not found by
  // looking for a terminator.
  uint8_t raw[] = {0, 1, 2, 255, 0};
  // The cases sit on borders: both ends of int, 2 to the power of 32, a zero with a sign, halves
  // of surrogate pairs, a NUL inside a string, and a date one day and one millisecond before 1970.
  struct Case {
    const char* name;
    value v;
    const char* scriptKind;
  } cases[] = {
      {"undefined", value(), "[object Undefined]"},
      {"null", value::null(), "[object Null]"},
      {"true", value(true), "[object Boolean]"},
      {"false", value(false), "[object Boolean]"},
      {"zero", value(0), "[object Number]"},
      {"int min", value(std::numeric_limits<int>::min()), "[object Number]"},
      {"int max", value(std::numeric_limits<int>::max()), "[object Number]"},
      {"float", value(1.5), "[object Number]"},
      {"negative zero", value(-0.0), "[object Number]"},
      {"beyond 32 bits", value(4294967296.0), "[object Number]"},
      {"huge", value(1e300), "[object Number]"},
      {"string", value(u"h\u00e9llo \u4e16"), "[object String]"},
      {"empty string", value(u""), "[object String]"},
      {"surrogate pair", value(u"a\U0001F600b"), "[object String]"},
      {"unpaired high", value(u"x\xD800y"), "[object String]"},
      {"unpaired low", value(u"\xDC00"), "[object String]"},
      {"NUL inside", value::string(u"a\0b", 3), "[object String]"},
      {"date", value::date(ticksOf(1700000000123LL)), "[object Date]"},
      {"date before 1970", value::date(ticksOf(-86400001LL)), "[object Date]"},
      {"bytes", value::bytes(raw, sizeof raw), "[object Uint8Array]"},
      {"empty bytes", value::bytes(raw, 0), "[object Uint8Array]"},
      {"array", nested, "[object Array]"},
      {"map", map({{"b", value(1)}, {"1", value(2)}, {"a", value(3)}, {"0", value(4)}}),
       "[object Object]"},
      {"object", value::make_object(), "[object Object]"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    value back = through(c.v);
    // The kind is compared apart from the content, so that a map coming back as an object, or an
    // int as a float, is noticed whatever equals() accepts.
    EXPECT_EQ(back.kind(), c.v.kind());
    EXPECT_TRUE(back.equals(c.v)) << std::string(back.to_string(sciter::ConvertJsonLiteral).begin(),
                                                 back.to_string(sciter::ConvertJsonLiteral).end());
    value k = call("kind", c.v);
    // The expected names are plain ASCII, so widening them char by char gives correct UTF-16.
    EXPECT_EQ(k, value(std::u16string(c.scriptKind, c.scriptKind + std::strlen(c.scriptKind))));
  }
}

// A whole number that fits an int comes back as an int even if it went in as a float, as 2.0 does.
// Negative zero stays a float because an int would lose its sign, and 2147483648 stays one because
// it is one past the largest int.
TEST_F(ScriptVMTest, NumbersComeBackAsIntegersWhenWhole) {
  EXPECT_TRUE(through(value(2.0)).is_int());
  EXPECT_TRUE(through(value(-0.0)).is_float());
  // Negative zero compares equal to zero, so only the sign bit can tell them apart.
  EXPECT_TRUE(std::signbit(through(value(-0.0)).get(1.0)));
  EXPECT_TRUE(through(value(2147483648.0)).is_float());
  value nan = through(value(std::nan("")));
  EXPECT_TRUE(nan.is_float());
  EXPECT_TRUE(std::isnan(nan.get(0.0)));
}

TEST_F(ScriptVMTest, LongAndShortTextsCrossWhole) {
  // Texts are encoded in place up to a size and through a buffer beyond it:
  // both ways, around that size, with characters of every width.
  ASSERT_TRUE(vm->run("function echo(s) { return s; }\n"
                      "function same(s, t) { return s === t; }\n",
                      "texts.js"));
  // The sizes lie around 256 bytes for one-byte and three-byte characters: 255, 256 and 257 units
  // of "a", and 85 or 86 units of U+4E16, which take 255 and 258 bytes.
  for (size_t n : {0u, 1u, 84u, 85u, 86u, 255u, 256u, 257u, 3000u}) {
    for (const char16_t* unit : {u"a", u"\u00E9", u"\u4E16", u"\U0001F600"}) {
      std::u16string text;
      // Whole characters are added, so a surrogate pair can overshoot an odd size: for 85 the text
      // ends with 86 units. The length check below therefore uses text.size() and not n.
      while (text.size() < n)
        text += unit;
      SCOPED_TRACE(n);
      EXPECT_EQ(call("echo", value(text)), value(text));
      EXPECT_EQ(call("len", value(text)), value(static_cast<int>(text.size())));
      // A native function's string result and argument, and a script
      // function called as a value, cross the same way.
      value api = value::make_map();
      api.set_item("text",
                   value::make_function([text](unsigned, const value*) { return value(text); }));
      api.set_item("check", value::make_function([text](unsigned argc, const value* argv) {
                     return value(argc == 1 && argv[0] == value(text));
                   }));
      vm->setGlobal("textApi", api);
      value r;
      ASSERT_TRUE(vm->evaluate(u"textApi.text()", r));
      EXPECT_EQ(r, value(text));
      ASSERT_TRUE(vm->evaluate(u"textApi.check(textApi.text())", r));
      EXPECT_EQ(r, value(true));
      value echo;
      ASSERT_TRUE(vm->evaluate(u"echo", echo));
      const value arg(text);
      EXPECT_EQ(echo.call(1, &arg), value(text));
    }
  }
}

TEST_F(ScriptVMTest, StringsKeepTheirUnits) {
  // A character above U+FFFF is two units in scripts too.
  EXPECT_EQ(call("len", value(u"\U0001F600")), value(2));
  // Half a pair standing alone still counts as one unit and is not dropped or replaced.
  EXPECT_EQ(call("len", value(u"\xD800")), value(1));
  value r;
  // The doubled backslashes leave the escapes for the script parser. The second unit of the pair
  // is its low half, 0xDE00.
  ASSERT_TRUE(vm->evaluate(u"'\\uD83D\\uDE00'.charCodeAt(1)", r));
  EXPECT_EQ(r, value(0xDE00));
  ASSERT_TRUE(vm->evaluate(u"'\\uD83D\\uDE00' + '\\uDC00'", r));
  EXPECT_EQ(r, value(u"\U0001F600\xDC00"));
  // A symbol is a string in scripts.
  EXPECT_EQ(through(value("sym")), value(u"sym"));
}

TEST_F(ScriptVMTest, DatesKeepMilliseconds) {
  // 9999 ticks is the largest remainder that is still less than a millisecond, so this would also
  // catch rounding up.
  value d = value::date(ticksOf(1700000000123LL) + 9999); // sub-millisecond ticks dropped
  EXPECT_EQ(through(d).get_date(), ticksOf(1700000000123LL));
  value r;
  // Script months count from 0, so this is 29 February 2020, at noon and 7 milliseconds UTC.
  ASSERT_TRUE(vm->evaluate(u"new Date(Date.UTC(2020, 1, 29, 12, 0, 0, 7))", r));
  ASSERT_TRUE(r.is_date());
  EXPECT_EQ(r.get_date(), ticksOf(1582977600007LL));
  // A date without a valid time has no tick count, so it arrives as undefined and not as a date.
  ASSERT_TRUE(vm->evaluate(u"new Date(NaN)", r));
  EXPECT_TRUE(r.is_undefined());
}

TEST_F(ScriptVMTest, MapsKeepTheirKeyOrder) {
  value m = map({{"b", value(1)}, {"10", value(2)}, {"a", value(3)}, {"2", value(4)}});
  // Scripts list integer-like keys first...
  EXPECT_EQ(call("keys", m), value(u"2,10,b,a"));
  // ...yet the map comes back in its own order, keys as symbols.
  value back = through(m);
  ASSERT_EQ(back.length(), 4u);
  EXPECT_EQ(back.key(0), value("b"));
  EXPECT_EQ(back.key(1), value("10"));
  EXPECT_EQ(back.key(2), value("a"));
  EXPECT_EQ(back.key(3), value("2"));
  EXPECT_TRUE(back.key(0).is_symbol());
  // Keys a script adds come after, keys it deletes are gone.
  ASSERT_TRUE(vm->run("function edit(m) { delete m.a; m.z = 1; m['5'] = 2; return m; }", "e.js"));
  value edited = call("edit", m);
  std::vector<std::u16string> order;
  edited.each([&](const value& k, const value&) {
    order.emplace_back(k.get_chars());
    return true;
  });
  // Deleting a leaves b, 10, 2 in the map's own order. The new keys follow as scripts list them,
  // integer-like first, so 5 comes before z although z was assigned earlier.
  EXPECT_EQ(order, (std::vector<std::u16string>{u"b", u"10", u"2", u"5", u"z"}));
  // A key that would change the prototype stays a key.
  value proto = map({{"__proto__", value(7)}});
  EXPECT_EQ(call("keys", proto), value(u"__proto__"));
  EXPECT_EQ(through(proto).get_item("__proto__"), value(7));
}

TEST_F(ScriptVMTest, ScriptObjectsStayObjectsAndIsolateToMaps) {
  value r;
  ASSERT_TRUE(vm->evaluate(u"({b: 1, a: {c: [1, 2]}})", r));
  EXPECT_TRUE(r.is_object());
  EXPECT_TRUE(r.get_item("a").is_object());
  // isolate() works all the way down: the nested object turns into a map as well, and the array
  // inside it keeps its items.
  value plain = r.isolate();
  EXPECT_TRUE(plain.is_map());
  EXPECT_TRUE(plain.get_item("a").is_map());
  EXPECT_EQ(plain.get_item("a").get_item("c").get_item(1), value(2));
  // Going through the VM again does not blur the two kinds: an object returns as an object and an
  // isolated map as a map.
  EXPECT_TRUE(through(r).is_object());
  EXPECT_TRUE(through(plain).is_map());
}

TEST_F(ScriptVMTest, CyclesAndDeepNestingAreBounded) {
  value r;
  ASSERT_TRUE(
      vm->evaluate(u"(function(){ var o = {n: 1}; o.self = o; o.list = [o, o]; return o; })()", r));
  // A reference back to an object that is still being converted becomes null. That covers self and
  // also the entries of list, since both lie inside o.
  EXPECT_TRUE(r.get_item("self").is_null());
  EXPECT_TRUE(r.get_item("list").get_item(0).is_null());
  // Shared parts stay shared.
  ASSERT_TRUE(vm->evaluate(u"(function(){ var s = {x: 1}; return [s, s]; })()", r));
  // Neither entry contains the other, so this is no cycle: the object is converted once and both
  // places refer to the same node.
  EXPECT_EQ(r.get_item(0).node(), r.get_item(1).node());
  ASSERT_TRUE(vm->evaluate(u"(function(){ var o = {}; for (var i = 0; i < 1000; ++i) o = {i: o}; "
                           u"return o; })()",
                           r));
  int depth = 0;
  for (value v = r; v.is_object(); v = v.get_item("i"))
    ++depth;
  // Of the 1000 nested objects the outer 256 arrive as objects; the walk stops where the next
  // level is no longer one.
  EXPECT_EQ(depth, 256);
  value cyc = value::make_map();
  cyc.set_item("self", cyc);
  value back = through(cyc);
  EXPECT_TRUE(back.get_item("self").is_null());
  // The map holds itself through this entry; overwriting it breaks the loop so that the map can be
  // freed.
  cyc.set_item("self", value());
}

// Arrays a script sorts with its own comparator and whose objects lose a
// key afterwards cross whole, whether the script built them or they came
// from native code, and whether they are returned, passed to a native
// function or read by another VM's script through a native function.
TEST_F(ScriptVMTest, SortedArraysWithDeletedKeysCrossWhole) {
  ASSERT_TRUE(vm->run("function order(rows) {\n"
                      "  'use strict';\n"
                      "  for (var i = 0; i < rows.length; ++i) rows[i].at = i;\n"
                      "  rows.sort(function (a, b) { return b.time - a.time || a.at - b.at; });\n"
                      "  for (i = 0; i < rows.length; ++i) delete rows[i].at;\n"
                      "  return rows;\n"
                      "}\n"
                      "function built(n) {\n"
                      "  var rows = [];\n"
                      "  for (var i = 0; i < n; ++i)\n"
                      "    rows.push({ id: i, time: 1700000000000 + (i % 7) * 1000,\n"
                      "                name: 'row ' + i, isNew: i % 2 === 0 });\n"
                      "  return order(rows);\n"
                      "}\n"
                      "function handed(n) { var r = built(n); sink(r); return sink.last; }\n",
                      "order.js"));
  value seen;
  value sink = value::make_function([&seen](unsigned argc, const value* argv) {
    seen = argc ? argv[0] : value();
    return value();
  });
  vm->setGlobal("sink", sink);
  // The order wanted: newest first, ties by id.
  const auto check = [](const value& rows, int n) {
    ASSERT_TRUE(rows.is_array());
    ASSERT_EQ(rows.length(), static_cast<size_t>(n));
    int64_t lastTime = INT64_MAX;
    int lastId = -1;
    for (int i = 0; i < n; ++i) {
      const value row = rows.get_item(i);
      ASSERT_TRUE(row.has_keys()) << i;
      EXPECT_TRUE(row.get_item("at").is_undefined()) << i;
      EXPECT_EQ(row.length(), 4u) << i;
      const int id = row.get_item("id").get(-1);
      const int64_t time = static_cast<int64_t>(row.get_item("time").get(0.0));
      EXPECT_LE(time, lastTime) << i;
      if (time == lastTime) EXPECT_GT(id, lastId) << i;
      EXPECT_EQ(row.get_item("isNew"), value(id % 2 == 0)) << i;
      lastTime = time;
      lastId = id;
    }
  };
  for (int n : {0, 1, 2, 9, 60}) {
    SCOPED_TRACE(n);
    value count(n);
    value r;
    ASSERT_TRUE(vm->call("built", 1, &count, r));
    check(r, n);
    seen.clear();
    ASSERT_TRUE(vm->call("handed", 1, &count, r));
    check(seen, n);
    // Rows made by native code, sorted and edited by the script.
    value rows = value::make_array();
    for (int i = 0; i < n; ++i)
      rows.append(map({{"id", value(i)},
                       {"time", value(1700000000000.0 + (i % 7) * 1000)},
                       {"name", value(u"native")},
                       {"isNew", value(i % 2 == 0)}}));
    ASSERT_TRUE(vm->call("order", 1, &rows, r));
    check(r, n);
  }
  // Another VM reads them through a native function that calls this one.
  Output otherOut;
  auto other = createScriptVM(otherOut);
  value fn;
  ASSERT_TRUE(vm->evaluate(u"built", fn));
  other->setGlobal("built", fn);
  ASSERT_TRUE(other->run("function twice() { var a = built(40); var b = built(40);\n"
                         "  return [a.length, b.length, a[0].id, b[39].id, 'at' in a[3]]; }",
                         "other.js"));
  value r;
  ASSERT_TRUE(other->call("twice", 0, nullptr, r));
  EXPECT_EQ(r.get_item(0), value(40));
  EXPECT_EQ(r.get_item(1), value(40));
  EXPECT_EQ(r.get_item(4), value(false));
  EXPECT_TRUE(out.lines.empty()) << (out.lines.empty() ? "" : "script output");
  EXPECT_TRUE(otherOut.lines.empty());
}

TEST_F(ScriptVMTest, CallsByDottedName) {
  ASSERT_TRUE(vm->run("var app = { n: 0, util: { add: function(a, b) { return a + b; } },\n"
                      "  zero: function() { return this.n; },\n"
                      "  one: function(a) { this.n = a; return typeof a; },\n"
                      "  fail: function() { throw new TypeError('broken'); },\n"
                      "  obj: function() { return {k: 'v'}; } };",
                      "app.js"));
  value r;
  EXPECT_TRUE(vm->call("app.zero", 0, nullptr, r));
  EXPECT_EQ(r, value(0));
  value arg(u"text");
  EXPECT_TRUE(vm->call("app.one", 1, &arg, r));
  EXPECT_EQ(r, value(u"string"));
  // app.one stored "text" in this.n, and app.zero reads it back, so both calls got the object
  // before the last dot as their this.
  EXPECT_TRUE(vm->call("app.zero", 0, nullptr, r)); // `this` was the app object
  EXPECT_EQ(r, value(u"text"));
  value two[] = {value(2), value(40)};
  EXPECT_TRUE(vm->call("app.util.add", 2, two, r));
  EXPECT_EQ(r, value(42));
  EXPECT_TRUE(vm->call("app.obj", 0, nullptr, r));
  EXPECT_TRUE(r.is_object());
  // Missing names: no function, no error.
  r = value(1);
  EXPECT_FALSE(vm->call("app.missing", 0, nullptr, r));
  // r held 1 before the call, so this shows that a call which finds no function still resets the
  // result.
  EXPECT_TRUE(r.is_undefined());
  EXPECT_FALSE(vm->call("nothing.at.all", 0, nullptr, r));
  // app.n exists but is no function, and is treated like a missing name: false, without an
  // exception or output.
  EXPECT_FALSE(vm->call("app.n", 0, nullptr, r));
  EXPECT_TRUE(out.lines.empty());
  // A script error reaches the caller as a runtime error and the output.
  try {
    // A script that throws makes call() throw in turn, unlike a missing name, which only returns
    // false.
    vm->call("app.fail", 0, nullptr, r);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("TypeError: broken"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(out.has(u"script: TypeError: broken"));
}

TEST_F(ScriptVMTest, EvaluatesNamesAndExpressions) {
  ASSERT_TRUE(vm->run("var view = { app: { sendEvent: function() { return true; } } };", "v.js"));
  // A dotted name with a missing part gives undefined and counts as success, even when its first
  // part was never declared, as with UQ. Other text runs as an expression, where missing() is a
  // ReferenceError and "view." a SyntaxError.
  struct Case {
    const char16_t* text;
    bool ok;
    uint32_t kind;
  } cases[] = {
      {u"view.app.sendEvent", true, sciter::KindFunction},
      {u" view.app ", true, sciter::KindObject},
      {u"view.nothing.sendEvent", true, sciter::KindUndefined},
      {u"UQ.sendEvent", true, sciter::KindUndefined},
      {u"Localization.TR", true, sciter::KindUndefined},
      {u"1 + 2", true, sciter::KindInt},
      {u"missing()", false, sciter::KindUndefined},
      {u"view.", false, sciter::KindUndefined},
      {u"(", false, sciter::KindUndefined},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    // Starting from 7 proves that a failed evaluation also writes the result, setting it to
    // undefined.
    value r(7);
    EXPECT_EQ(vm->evaluate(c.text, r), c.ok);
    EXPECT_EQ(r.kind(), c.kind);
  }
  EXPECT_TRUE(out.has(u"script: ReferenceError"));
  EXPECT_TRUE(out.has(u"script: SyntaxError"));
}

TEST_F(ScriptVMTest, ScriptFunctionsAsValues) {
  value fn;
  ASSERT_TRUE(vm->evaluate(u"(function(a, b) { return [a, b, arguments.length]; })", fn));
  ASSERT_TRUE(fn.is_function());
  value args[] = {value(1), value(u"x")};
  value r;
  ASSERT_EQ(ValueInvoke(&fn, nullptr, 2, args, &r, nullptr), sciter::ResultOk);
  EXPECT_EQ(r.get_item(0), value(1));
  EXPECT_EQ(r.get_item(1), value(u"x"));
  EXPECT_EQ(r.get_item(2), value(2));
  // Called without arguments, the function sees arguments.length as 0, so a and b are not padded
  // into the count.
  EXPECT_EQ(fn.call().get_item(2), value(0));
  // Back into the VM it is the same function.
  vm->setGlobal("held", fn);
  ASSERT_TRUE(vm->evaluate(u"held === held && typeof held", r));
  EXPECT_EQ(r, value(u"function"));
  value thrower;
  ASSERT_TRUE(vm->evaluate(u"(function() { throw new Error('inside'); })", thrower));
  // A script function called as a value reports errors the way call() does, with an exception here
  // and a line in the output.
  EXPECT_THROW(thrower.call(), std::runtime_error);
  EXPECT_TRUE(out.has(u"script: Error: inside"));
  // Released on another thread: dropped at the next entry on the VM thread.
  std::thread([f = std::move(fn)]() mutable { f.clear(); }).join();
  // The thread has been joined, so the release has already happened there; this entry gives the VM
  // its chance to let go of the function.
  ASSERT_TRUE(vm->evaluate(u"1", r));
  // Once the VM is gone the value calls nothing.
  value keep;
  ASSERT_TRUE(vm->evaluate(u"(function() { return 1; })", keep));
  // keep outlives the VM on purpose: calling it must neither crash nor throw, only give undefined.
  vm.reset();
  EXPECT_TRUE(keep.call().is_undefined());
}

std::atomic<int> g_alive{0};
// Counts live instances, copies included. The declared copy constructor rules out an implicit
// move, so a move counts as a copy too, and g_alive returns to 0 only when the last captured
// instance is gone.
struct Counted {
  Counted() { ++g_alive; }
  Counted(const Counted&) { ++g_alive; }
  ~Counted() { --g_alive; }
};

int f0() {
  return 7;
}
int f1(int a) {
  return a * 2;
}
bool f2(bool a, double b) {
  return a && b > 1.5;
}
// The digit is made by adding b to the character 0, which is right for 0 to 9 only; the cases
// below use 3, 1 and 0.
std::u16string f3(std::u16string a, int b, value c) {
  return a + u"/" + std::u16string(1, static_cast<char16_t>(u'0' + b)) + u"/" +
         c.to_string(sciter::ConvertSimple);
}
double f4(double a, double b, double c, double d) {
  return a + b + c + d;
}
int f5(int a, int b, int c, int d, int e) {
  return a + b + c + d + e;
}
// Returns all six parameters, so a script can see that missing arguments still take their places,
// as undefined.
value f6(value a, value b, value c, value d, value e, value f) {
  value arr = value::make_array();
  for (auto* v : {&a, &b, &c, &d, &e, &f})
    arr.append(*v);
  return arr;
}
void fvoid() {}
value fthrow() {
  throw std::runtime_error("native trouble");
}

TEST_F(ScriptVMTest, NativeFunctionsZeroToSixParameters) {
  value api = value::make_map();
  api.set_item("f0", sciter::vfunc(f0));
  api.set_item("f1", sciter::vfunc(f1));
  api.set_item("f2", sciter::vfunc(f2));
  api.set_item("f3", sciter::vfunc(f3));
  api.set_item("f4", sciter::vfunc(f4));
  api.set_item("f5", sciter::vfunc(f5));
  api.set_item("f6", sciter::vfunc(f6));
  api.set_item("fvoid", sciter::vfunc(fvoid));
  api.set_item("fthrow", sciter::vfunc(fthrow));
  vm->setGlobal("api", api);
  // Missing arguments become 0, false, an empty string or undefined by parameter type, and extra
  // ones are ignored. An int parameter takes true as 1, so f1(true) is 2, but neither '12' nor 2.9
  // converts, and both give 0. A bool takes numbers, and a string takes 5 as "5". In f4, true adds
  // 1: 1 + 2.5 + 1 + 0.25 is 4.75.
  struct Case {
    const char16_t* expr;
    value expected;
  } cases[] = {
      {u"api.f0()", value(7)},
      {u"api.f0(1, 2, 3)", value(7)},
      {u"api.f1()", value(0)},
      {u"api.f1(21)", value(42)},
      {u"api.f1(true)", value(2)},
      {u"api.f1('12')", value(0)},
      {u"api.f1(2.9)", value(0)},
      {u"api.f1(21, 99)", value(42)},
      {u"api.f2(true, 2)", value(true)},
      {u"api.f2(1, 2)", value(true)},
      {u"api.f2(0, 2)", value(false)},
      {u"api.f2(true)", value(false)},
      {u"api.f2()", value(false)},
      {u"api.f3('a', 3, 'q')", value(u"a/3/q")},
      {u"api.f3(5, 1, 'z')", value(u"5/1/z")},
      {u"api.f3()", value(u"/0/")},
      {u"api.f4(1, 2.5, true, 0.25)", value(4.75)},
      {u"api.f5(1, 2, 3, 4, 5, 6)", value(15)},
      {u"api.f6(1, 'b', null, [], {}, 6)[5]", value(6)},
      {u"api.f6(1).length", value(6)},
      {u"typeof api.f6(1)[1]", value(u"undefined")},
      {u"typeof api.fvoid()", value(u"undefined")},
      {u"(function(){ try { api.fthrow(); return 'no'; } catch (e) { return e.message; } })()",
       value(u"native trouble")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.expr, c.expr + std::char_traits<char16_t>::length(c.expr)));
    value r;
    ASSERT_TRUE(vm->evaluate(c.expr, r));
    EXPECT_TRUE(r.equals(c.expected)) << r.kind();
  }
  // A native function that crossed comes back as itself.
  value f1v = api.get_item("f1");
  value back = through(f1v);
  // The same node means that the original callable was handed back and not wrapped a second time.
  EXPECT_EQ(back.node(), f1v.node());
}

TEST_F(ScriptVMTest, NativeCallbacksReenterTheVM) {
  // The callback is stored inside the VM, so it captures a plain pointer that owns nothing; it
  // must not be called once the VM is gone.
  ScriptVM* raw = vm.get();
  value cb = value::make_function([raw](unsigned argc, const value* argv) {
    value r;
    // With an argument above 2 this call throws a std::runtime_error. It leaves the callback
    // uncaught and turns into a script error in the calling script.
    raw->call("inner", argc, argv, r);
    return r;
  });
  vm->setGlobal("outer", cb);
  ASSERT_TRUE(
      vm->run("function inner(x) { if (x > 2) throw new Error('deep'); return x + 1; }", "in.js"));
  value r;
  ASSERT_TRUE(vm->evaluate(u"outer(1)", r));
  EXPECT_EQ(r, value(2));
  // An error raised inside, passed through native code, is catchable outside.
  ASSERT_TRUE(
      vm->evaluate(u"(function(){ try { outer(5); } catch (e) { return e.message; } })()", r));
  // Only a part of the message is looked for, since the error has crossed native code once and may
  // carry more text than the word thrown.
  EXPECT_NE(r.to_string().find(u"deep"), std::u16string::npos);
}

TEST_F(ScriptVMTest, ReleasedFunctionValueFreesItsCallable) {
  {
    Counted c;
    value fn = value::make_function([c](unsigned, const value*) { return value(1); });
    vm->setGlobal("tmp", fn);
  }
  // The block has ended and taken c and fn with it, so whatever is still counted is held by the
  // VM.
  EXPECT_GT(g_alive.load(), 0);
  value r;
  ASSERT_TRUE(vm->evaluate(u"tmp()", r));
  EXPECT_EQ(r, value(1));
  ASSERT_TRUE(vm->run("tmp = undefined;", "drop.js"));
  // Clearing the global only makes the function unreachable; collecting now makes the count below
  // independent of when the VM would do so itself.
  vm->collect();
  EXPECT_EQ(g_alive.load(), 0);
  // The same at VM destruction.
  {
    Counted c;
    vm->setGlobal("tmp2", value::make_function([c](unsigned, const value*) { return value(); }));
  }
  EXPECT_GT(g_alive.load(), 0);
  vm.reset();
  EXPECT_EQ(g_alive.load(), 0);
}

TEST_F(ScriptVMTest, ConsoleAndErrorsReachTheOutput) {
  EXPECT_TRUE(vm->run("console.log('hello', 1, {a:1});", "log.js"));
  // The arguments are joined by single spaces, and an object shows its string form, not its
  // members.
  EXPECT_TRUE(out.has(u"hello 1 [object Object]"));
  EXPECT_FALSE(vm->run("var = ;", "bad.js"));
  EXPECT_TRUE(out.has(u"script: SyntaxError"));
  EXPECT_FALSE(vm->run("undefinedFunction();", "bad2.js"));
  EXPECT_TRUE(out.has(u"script: ReferenceError"));
}

// Every script error reaches the output with its message and the script's
// file and line where it was thrown, whichever way the script was entered:
// an error a native function raised names the script's line that called it,
// and an error raised while the result of a held function is read (a
// getter) is reported, not only thrown to a caller that leaves the
// reporting to the VM.
TEST_F(ScriptVMTest, ScriptErrorsReachTheOutputWithWhereTheyWereThrown) {
  ASSERT_TRUE(
      vm->run("var x = 1;\n"
              "function thrower() {\n"
              "  throw new Error('at three');\n"
              "}\n"
              "function bad() {\n"
              "  return null.field;\n"
              "}\n"
              "function getterThrows() { return { get a() { throw new Error('getter'); } }; }\n"
              "function callsNative() {\n"
              "  api.fthrow();\n"
              "}\n",
              "where.js"));
  value api = value::make_map();
  api.set_item("fthrow", sciter::vfunc(fthrow));
  vm->setGlobal("api", api);
  value getter;
  ASSERT_TRUE(vm->evaluate(u"getterThrows", getter));
  value thrower;
  ASSERT_TRUE(vm->evaluate(u"thrower", thrower));
  value r;
  struct Case {
    const char* way;
    std::function<void()> enter;
    const char16_t* line;
  } cases[] = {
      {"call", [&] { vm->call("thrower", 0, nullptr, r); },
       u"script: Error: at three (where.js:3)"},
      {"call, engine's error", [&] { vm->call("bad", 0, nullptr, r); }, u"of null (where.js:6)"},
      {"native function's error", [&] { vm->call("callsNative", 0, nullptr, r); },
       u"script: Error: native trouble (where.js:10)"},
      {"held function", [&] { thrower.call(); }, u"script: Error: at three (where.js:3)"},
      {"held function's result", [&] { getter.call(); }, u"script: Error: getter (where.js:8)"},
      {"program", [&] { EXPECT_FALSE(vm->run("\n\nthrower();", "top.js")); },
       u"script: Error: at three (where.js:3)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.way);
    out.lines.clear();
    try {
      c.enter();
    } catch (const std::runtime_error&) {
    }
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_NE(out.lines[0].find(c.line), std::u16string::npos)
        << std::string(out.lines[0].begin(), out.lines[0].end());
  }
}

// Each UTF-16 unit is encoded by itself, so U+1F600 becomes two groups of three bytes, ED A0 BD
// for the high half and ED B8 80 for the low one, where UTF-8 has four bytes. NUL stays a single
// zero byte.
TEST(Cesu, ConversionTable) {
  struct Case {
    std::u16string units;
    std::string bytes;
  } cases[] = {
      {u"", ""},
      {u"A", "A"},
      {u"\u00e9", "\xC3\xA9"},
      {u"\u4e16", "\xE4\xB8\x96"},
      {u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},
      {u"\xD800", "\xED\xA0\x80"},
      {std::u16string(1, u'\0'), std::string(1, '\0')},
  };
  for (auto& c : cases) {
    // Behind a run of ASCII too: such runs are scanned several units at a
    // time.
    for (size_t run : {0u, 5u, 8u, 19u}) {
      const std::u16string units = std::u16string(run, u'a') + c.units;
      const std::string bytes = std::string(run, 'a') + c.bytes;
      // The leading x here, and the y below, show that the converters append and leave earlier
      // content in place.
      std::string b = "x";
      appendCesu8(b, units);
      EXPECT_EQ(b, "x" + bytes);
      // The length functions must agree exactly with what the converters write, or a buffer sized
      // by them would not fit.
      EXPECT_EQ(cesu8Length(units), bytes.size());
      std::u16string u = u"y";
      appendUtf16(u, bytes.data(), bytes.size());
      EXPECT_EQ(u, u"y" + units);
      EXPECT_EQ(utf16Length(bytes.data(), bytes.size()), units.size());
    }
  }
  std::u16string u;
  appendUtf16(u, "\xF0\x9F\x98\x80", 4); // UTF-8 of U+1F600
  EXPECT_EQ(u, u"\U0001F600");
  u.clear();
  appendUtf16(u, "a\xFF\xE4\xB8", 4);
  // Bytes that form no character give one U+FFFD apiece: FF is one, and the cut-off sequence E4 B8
  // gives two, so four bytes make four units.
  EXPECT_EQ(u, u"a\xFFFD\xFFFD\xFFFD");
  EXPECT_EQ(utf16Length("a\xFF\xE4\xB8", 4), 4u);
  u.clear();
  // Eight ASCII bytes, a four-byte character and a lone lead byte make 13. The last byte has
  // nothing after it and becomes one U+FFFD, with no read past the given length.
  appendUtf16(u, "abcdefgh\xF0\x9F\x98\x80\xC3", 13);
  EXPECT_EQ(u, u"abcdefgh\U0001F600\xFFFD");
}

} // namespace
