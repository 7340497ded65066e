// Native-function values: zero to six parameters of the five kinds, the
// argument rule (missing ones take defaults, extra ones are ignored, wrong
// kinds convert), and the callable's lifetime.

#include "UIValue/NativeFunction.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using sciter::value;

namespace {

std::vector<std::u16string> g_seen;

value f0() {
  return value(u"zero");
}
void fVoid(int) {}
int fInt(int a) {
  return a;
}
bool fBool(bool b) {
  return b;
}
double fFloat(double d) {
  return d;
}
std::u16string fText(std::u16string s) {
  return s;
}
value fValue(value v) {
  return v;
}
// A view parameter: what the function saw, and where its characters were.
const char16_t* g_viewChars = nullptr;
// The pointer is stored so that a test can compare it with the argument's own characters. Compare
// it, but don't read through it: after an argument that had to be converted to text, the
// characters may be gone by the time the call returns.
std::u16string fView(std::u16string_view s) {
  g_viewChars = s.data();
  return std::u16string(s);
}
// Each parameter gets its own decimal place, so a mixed-up order shows in the sum. In the table
// "abcd" gives 4 * 100, the integer 3 gives 30, and true arrives as the text "true" and gives 4,
// which makes 434.
int fViewTwo(std::u16string_view a, int b, std::u16string_view c) {
  return static_cast<int>(a.size()) * 100 + b * 10 + static_cast<int>(c.size());
}
// The sum shows which arguments arrived. For 1, true, 0.5, u"d", a two-element array and 2 it is 1
// + 10 + 50 + 2000 + 2 = 2063. With two arguments, 1 and 1, the second converts to true and the
// other four take defaults that add nothing, so the sum is 11.
int fSix(int a, bool b, double c, std::u16string d, value e, int f) {
  g_seen.push_back(d);
  return a + (b ? 10 : 0) + static_cast<int>(c * 100) + static_cast<int>(e.length()) * 1000 + f;
}
// The weight on x tells the two apart: 1 and 2 give 102, while swapped arguments would give 201.
int fTwo(int x, int y) {
  return x * 100 + y;
}

// Checks that the invocation itself succeeded and hands back its result. The check doesn't end the
// test, so the caller's comparison still runs after a failed call.
value call(const value& fn, std::vector<value> args) {
  value result;
  int r =
      ValueInvoke(&fn, nullptr, static_cast<uint32_t>(args.size()), args.data(), &result, nullptr);
  EXPECT_EQ(r, sciter::ResultOk);
  return result;
}

TEST(NativeFunction, ArgumentConversionTable) {
  value arr = value::make_array(2);
  // One row per conversion. A kind with no reading for the parameter gives the default and not a
  // near value: 2.5 and u"5" both reach an int parameter as 0, and u"true" reaches a bool
  // parameter as false. Text parameters do convert numbers, so 12 arrives as u"12".
  struct Case {
    const char* name;
    value fn;
    std::vector<value> args;
    value expected;
  } cases[] = {
      {"no parameters", sciter::vfunc(f0), {}, value(u"zero")},
      {"no parameters, extra args", sciter::vfunc(f0), {value(1), value(2)}, value(u"zero")},
      {"void result", sciter::vfunc(fVoid), {value(1)}, value()},
      {"int", sciter::vfunc(fInt), {value(7)}, value(7)},
      {"int from bool", sciter::vfunc(fInt), {value(true)}, value(1)},
      {"int from float", sciter::vfunc(fInt), {value(2.5)}, value(0)},
      {"int from string", sciter::vfunc(fInt), {value(u"5")}, value(0)},
      {"int missing", sciter::vfunc(fInt), {}, value(0)},
      {"bool from true", sciter::vfunc(fBool), {value(true)}, value(true)},
      {"bool from int 2", sciter::vfunc(fBool), {value(2)}, value(true)},
      {"bool from 0", sciter::vfunc(fBool), {value(0)}, value(false)},
      {"bool from string", sciter::vfunc(fBool), {value(u"true")}, value(false)},
      {"bool missing", sciter::vfunc(fBool), {}, value(false)},
      {"float", sciter::vfunc(fFloat), {value(0.25)}, value(0.25)},
      {"float from int", sciter::vfunc(fFloat), {value(3)}, value(3.0)},
      {"float from null", sciter::vfunc(fFloat), {value::null()}, value(0.0)},
      {"float missing", sciter::vfunc(fFloat), {}, value(0.0)},
      {"text", sciter::vfunc(fText), {value(u"abc")}, value(u"abc")},
      {"text from int", sciter::vfunc(fText), {value(12)}, value(u"12")},
      {"text from undefined", sciter::vfunc(fText), {value()}, value(u"")},
      {"text missing", sciter::vfunc(fText), {}, value(u"")},
      {"text view", sciter::vfunc(fView), {value(u"abc")}, value(u"abc")},
      {"text view of a symbol", sciter::vfunc(fView), {value::symbol(u"sym")}, value(u"sym")},
      {"text view from int", sciter::vfunc(fView), {value(12)}, value(u"12")},
      {"text view from float", sciter::vfunc(fView), {value(0.5)}, value(u"0.5")},
      {"text view from undefined", sciter::vfunc(fView), {value()}, value(u"")},
      {"text view missing", sciter::vfunc(fView), {}, value(u"")},
      {"text views among others",
       sciter::vfunc(fViewTwo),
       {value(u"abcd"), value(3), value(true), value(u"extra")},
       value(434)},
      {"value", sciter::vfunc(fValue), {arr}, arr},
      {"value missing", sciter::vfunc(fValue), {}, value()},
      {"two of three", sciter::vfunc(fTwo), {value(1), value(2), value(3)}, value(102)},
      {"two of none", sciter::vfunc(fTwo), {}, value(0)},
      {"six",
       sciter::vfunc(fSix),
       {value(1), value(true), value(0.5), value(u"d"), arr, value(2)},
       value(2063)},
      {"six of two", sciter::vfunc(fSix), {value(1), value(1)}, value(11)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.fn.is_function());
    value r = call(c.fn, c.args);
    EXPECT_TRUE(r == c.expected) << std::string(r.to_string(sciter::ConvertJsonLiteral).begin(),
                                                r.to_string(sciter::ConvertJsonLiteral).end());
  }
  // A string argument is read in place, not copied.
  const value text(u"in place");
  // The argument travels through a vector, so the pointer check that follows also shows that
  // copying a string value keeps the same characters. The local named text stays alive, which
  // keeps its address valid for the comparison.
  EXPECT_EQ(call(sciter::vfunc(fView), {text}), text);
  EXPECT_EQ(g_viewChars, text.get_chars().data());
  // The array value is the same array, not a copy.
  value same = call(sciter::vfunc(fValue), {arr});
  // Compares the nodes and not the contents, since an equal copy could pass a comparison by
  // content.
  EXPECT_EQ(same.node(), arr.node());
}

TEST(NativeFunction, CallableFreedWithTheLastValue) {
  auto token = std::make_shared<int>(1);
  // The weak pointer sees whether the integer is still held without holding it itself.
  std::weak_ptr<int> watch = token;
  {
    value fn = value::make_function(
        [token](unsigned argc, const value*) { return value(static_cast<int>(argc) + *token); });
    // From here the callable's capture is the one owner of the integer, so its lifetime stands for
    // that of the callable.
    token.reset();
    value copy = fn;
    // The callable must outlive the first value as long as the copy refers to it.
    fn.clear();
    EXPECT_FALSE(watch.expired());
    value args[] = {value(0), value(0)};
    // Two arguments plus the captured 1 make 3, so the callable still works through the copy.
    EXPECT_EQ(copy.call(2, args).get(0), 3);
  }
  EXPECT_TRUE(watch.expired());
}

// The two ways of calling report a non-function differently: ValueInvoke returns an error code,
// while call() has no code to return and gives undefined.
TEST(NativeFunction, NonFunctionsAreNotCalled) {
  value notFn(5), result(1);
  EXPECT_EQ(ValueInvoke(&notFn, nullptr, 0, nullptr, &result, nullptr), sciter::ResultIncompatible);
  EXPECT_TRUE(notFn.call().is_undefined());
}

} // namespace
