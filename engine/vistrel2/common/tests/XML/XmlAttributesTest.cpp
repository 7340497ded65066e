#include "Log/LogCapture.h"
#include "Utils/EString.h"
#include "XML/AttributesStorage.h"
#include "XML/XMLException.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

XML::AttributesStorage make(std::initializer_list<std::pair<const char*, const char*>> kv) {
  XML::AttributesStorage a(7, "src");
  for (const auto& p : kv)
    a.setValue(p.first, p.second);
  return a;
}

// The text of the XMLException that fn throws ("" when none).
std::string thrown(const std::function<void()>& fn) {
  // Only XMLException becomes text; an exception of another type passes through and fails the
  // test.
  try {
    fn();
  } catch (const XML::XMLException& e) {
    return e.what();
  }
  return "";
}

TEST(XmlAttributes, PresenceAndStrings) {
  auto a = make({{"b", "2"}, {"a", "1"}, {"e", ""}});
  EXPECT_TRUE(a.isPresent("a"));
  EXPECT_FALSE(a.isPresent("z"));
  EXPECT_TRUE(a.isEq("b", "2"));
  EXPECT_FALSE(a.isEq("b", "22"));
  // A missing attribute is not equal even to the empty string.
  EXPECT_FALSE(a.isEq("z", ""));
  EXPECT_EQ(a.getString("a"), "1");
  EXPECT_EQ(a.getString("e"), "");
  std::string def = "d";
  // The default comes back by reference, not as a copy, so it has to outlive the use of the
  // result.
  EXPECT_EQ(&a.getString("z", def), &def);
  EXPECT_EQ(a.getString("z", "lit"), "lit");
  EXPECT_EQ(a.getString("a", "lit"), "1");
  EXPECT_EQ(thrown([&] { a.getString("z"); }), "[src] Not find attribute:z at line:7");
}

TEST(XmlAttributes, Numbers) {
  auto a = make({{"i", " -42"},
                 {"e", ""},
                 {"x", "12ab"},
                 {"m", "-1"},
                 {"big", "4294967296"},
                 {"ibig", "2147483648"},
                 {"imin", "-2147483648"},
                 {"u", "4294967295"},
                 {"f", "1.5"},
                 {"fx", "1.5x"},
                 {"d", "18446744073709551615"}});
  EXPECT_EQ(a.getInt("i"), -42);
  // A present but empty value reads as zero instead of failing the format check.
  EXPECT_EQ(a.getInt("e"), 0);
  EXPECT_EQ(a.getUnsigned("e"), 0u);
  // Written as a subtraction because 2147483648 does not fit an int, so the plain literal would
  // have a wider type.
  EXPECT_EQ(a.getInt("imin"), -2147483647 - 1);
  EXPECT_EQ(a.getInt("zz", 9), 9);
  // A minus sign is accepted for unsigned values and wraps: "-1" gives 4294967295.
  EXPECT_EQ(a.getUnsigned("m"), 4294967295u);
  EXPECT_EQ(a.getUnsigned("u"), 4294967295u);
  EXPECT_EQ(a.getUnsigned("zz", 3u), 3u);
  EXPECT_EQ(thrown([&] { a.getInt("x"); }),
            "[src] Bad number format:12ab, for attribute:x at line:7");
  // A default stands in for a missing attribute only; a malformed value still throws.
  EXPECT_EQ(thrown([&] { a.getInt("x", 1); }),
            "[src] Bad number format:12ab, for attribute:x at line:7");
  EXPECT_EQ(thrown([&] { a.getUnsigned("x"); }),
            "[src] Bad unsigned number format:12ab, for attribute:x at line:7");
  // Values that do not fit 32 bits are refused rather than truncated.
  EXPECT_NE(thrown([&] { a.getInt("ibig"); }), "");
  EXPECT_NE(thrown([&] { a.getUnsigned("big"); }), "");
  EXPECT_EQ(thrown([&] { a.getInt("zz"); }), "[src] Not find attribute:zz at line:7");
  EXPECT_FLOAT_EQ(a.getFloat("f"), 1.5f);
  EXPECT_FLOAT_EQ(a.getFloat("zz", 2.5f), 2.5f);
  EXPECT_EQ(thrown([&] { a.getFloat("fx"); }),
            "[src] Bad float format:1.5x, for attribute:fx at line:7");
  EXPECT_EQ(a.getU64("d"), 18446744073709551615ULL);
  EXPECT_EQ(a.getU64("zz", 5), 5u);
  // No format check: every character counts as a digit.
  EXPECT_EQ(a.getU64("x"), Utils::EString("12ab").toU64());
}

TEST(XmlAttributes, Booleans) {
  auto a = make({{"t", "yes"}, {"f", "no"}, {"u", "YES"}});
  EXPECT_TRUE(a.getBool("t", "yes", "no"));
  EXPECT_FALSE(a.getBool("f", "yes", "no"));
  EXPECT_TRUE(a.getBool("zz", "yes", "no", true));
  EXPECT_EQ(thrown([&] { a.getBool("u", "yes", "no"); }),
            "[src] Bad value: `YES', for attribute:`u'. Must be `yes' or `no'. at line:7");
  // "YES" matches neither word, since case counts, and the default does not hide that.
  EXPECT_NE(thrown([&] { a.getBool("u", "yes", "no", false); }), "");
  EXPECT_EQ(thrown([&] { a.getBool("zz", "yes", "no"); }), "[src] Not find attribute:zz at line:7");
}

TEST(XmlAttributes, OrderOverwriteCopyAndDump) {
  auto a = make({{"b", "x'<"}, {"a", "1"}});
  a.setValue("b", "2&");
  std::string out = "<t";
  a.dumpTo(out);
  // Output is sorted by name although b was set first, and the second value of b has replaced the
  // first. Markup is escaped here, while the log dump below shows the raw value.
  EXPECT_EQ(out, "<t a='1' b='2&amp;'");
  XML::AttributesStorage c(a);
  a.setValue("a", "changed");
  EXPECT_EQ(c.getString("a"), "1");
  EXPECT_EQ(c.line(), 7);
  EXPECT_EQ(c.streamName(), "src");
  EXPECT_EQ(c.size(), 2u);

  LogTest::ScopedCapture cap(Log::DBG);
  c.dump();
  EXPECT_EQ(cap->texts(),
            (std::vector<std::string>{"XML ATTR [a] => [1]", "XML ATTR [b] => [2&]"}));
}

TEST(XmlAttributes, ManyAttributesStayOrderedAndUnique) {
  XML::AttributesStorage a;
  // Counts from 39 down to 0, so each name is set twice and the later, smaller number stays: n3
  // gets 23 and then 3.
  for (int i = 40; i-- > 0;)
    a.setValue("n" + std::to_string(i % 20), std::to_string(i));
  EXPECT_EQ(a.size(), 20u);
  EXPECT_EQ(a.getString("n3"), "3");
  std::string prev;
  for (const auto& at : a) {
    // Strictly less proves unique names as well as order. The order is that of text, so n10 comes
    // before n2.
    EXPECT_LT(prev, at.name);
    prev = at.name;
  }
}

} // namespace
