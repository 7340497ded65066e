/*
 * Checks a string view that points into text owned by others, together with an owning string, a
 * number formatter and a character iterator built around it. Most tests run a table of cases
 * through one loop. Where null and empty must be told apart, the result is turned into a View and
 * compared whole. Operations that shorten a view in place are judged by their return value and by
 * the text that is left, while those that give a new view are judged by that view alone. Source
 * strings sit in named variables where views into them are used over several statements, because
 * the views would dangle otherwise.
 */
#include "Utils/EString.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using Utils::EString;

namespace {

// A view's observable value: null-ness and text.
struct View {
  // Kept beside the text because a null view and an empty one both give "" from str(), so the text
  // alone could not tell them apart.
  bool null;
  std::string text;
  bool operator==(const View& o) const { return null == o.null && text == o.text; }
};
// GoogleTest finds this operator by argument-dependent lookup and uses it in failure messages,
// where a null view reads (null) and an empty one reads ''.
std::ostream& operator<<(std::ostream& os, const View& v) {
  return v.null ? os << "(null)" : os << '\'' << v.text << '\'';
}
View view(const EString& s) {
  return View{s.isNull(), s.str()};
}
const View kNull{true, ""};
View text(const char* t) {
  return View{false, t};
}

// The characters of a view must lie inside the source text.
void expectInside(const EString& part, const std::string& whole) {
  // A null view has no position in the source, so there is nothing to check.
  if (part.isNull()) return;
  EXPECT_GE(part.data(), whole.data());
  // The end may equal the end of the source, since a view that reaches the last character, or an
  // empty one behind it, is valid.
  EXPECT_LE(part.data() + part.length(), whole.data() + whole.size());
}

} // namespace

TEST(EStringTest, ConstructionAndComparison) {
  EXPECT_TRUE(EString().isNull());
  EXPECT_EQ(0u, EString().length());
  EXPECT_TRUE(EString(static_cast<const char*>(nullptr)).isNull());
  std::string s = "hello";
  EString v(s);
  // Equal pointers prove that the view refers to the buffer of s and holds no copy, so s must
  // outlive v.
  EXPECT_EQ(s.data(), v.data());
  EXPECT_EQ(5u, v.length());
  EXPECT_TRUE(v == s);
  EXPECT_TRUE(v == "hello");
  EXPECT_TRUE(v == EString("hello"));
  EXPECT_FALSE(v == "hell");
  EXPECT_TRUE(v != "hellO");
  // Equality looks at the characters only, so null equals empty here and isNull() is needed to
  // separate them.
  EXPECT_TRUE(EString() == EString(""));
  EXPECT_TRUE(EString("abc") < EString("abd"));
  // When one text is a prefix of the other, the shorter sorts first.
  EXPECT_TRUE(EString("ab") < EString("abc"));
  EXPECT_FALSE(EString("abc") < EString("ab"));
  std::ostringstream os;
  // The count limits the first view to two of its three characters, and a null view adds nothing
  // to the stream.
  os << EString("xyz", 2) << EString();
  EXPECT_EQ("xy", os.str());
}

TEST(EStringTest, FindChars) {
  EString v("key=value;x");
  EXPECT_EQ(3u, v.findChar('='));
  EXPECT_EQ(EString::npos, v.findChar('#'));
  EXPECT_EQ(EString::npos, EString().findChar('a'));
  // The earliest position in the view wins, not the order of the set: '=' at 3 is found before ';'
  // at 9, although ';' is listed first.
  EXPECT_EQ(3u, v.findChars(";="));
  // The count of 1 reduces the set to ';', so the '=' at 3 is passed over.
  EXPECT_EQ(9u, v.findChars(";=", 1));
  EXPECT_EQ(EString::npos, v.findChars("#!"));
}

TEST(EStringTest, Prefixes) {
  struct Case {
    const char* view;
    const char* prefix;
    bool startWith;
    bool startWithIC;
  };
  // An empty view starts with nothing, not even the empty prefix, whereas "a" does start with "".
  // Callers can't take an empty prefix as a sure match.
  const Case cases[] = {
      {"", "", false, false},           {"a", "", true, true},         {"abc", "ab", true, true},
      {"abc", "AB", false, true},       {"ab", "abc", false, false},   {"abc", "abc", true, true},
      {"Content", "conT", false, true}, {"xabc", "abc", false, false},
  };
  for (const Case& c : cases) {
    EString v(c.view);
    EXPECT_EQ(c.startWith, v.startWith(c.prefix)) << c.view << " / " << c.prefix;
    EXPECT_EQ(c.startWithIC, v.startWithIC(c.prefix)) << c.view << " / " << c.prefix;
  }
  // The counted form compares n bytes and needs a view at least n long.
  EXPECT_TRUE(EString("abc").startWith("abX", 2));
  EXPECT_FALSE(EString("a").startWith("ab", 2));
  // The length is given on both sides because a plain literal would end at the zero byte; the
  // comparison itself has to run past it to the 'b'.
  EXPECT_TRUE(EString(std::string("a\0b", 3)).startWith("a\0b", 3));
}

TEST(EStringTest, SuffixesAndPatterns) {
  struct Case {
    const char* view;
    const char* pattern;
    bool have;
    bool endWith;
  };
  // In "aaab" the match for "aab" begins at 1, inside the attempt that failed from 0, so a search
  // may not skip all the characters it has already compared. An empty pattern is found in a view
  // with text.
  const Case cases[] = {
      {"abcdef", "def", true, true}, // pattern ending exactly at the end
      {"abcdef", "abc", true, false}, {"abcdef", "cd", true, false},
      {"abc", "abc", true, true}, // view equal to the pattern
      {"abc", "abcd", false, false},  {"abc", "", true, true},
      {"", "a", false, false},        {"aaab", "aab", true, true},
      {"abcabd", "abd", true, true},  {"abcab", "abd", false, false},
  };
  for (const Case& c : cases) {
    EString v(c.view);
    EXPECT_EQ(c.have, v.have(c.pattern)) << c.view << " / " << c.pattern;
    EXPECT_EQ(c.endWith, v.endWith(c.pattern)) << c.view << " / " << c.pattern;
  }
  // Only the first 2 pattern characters count, so the text sought is "ef" and the X characters
  // must be ignored.
  EXPECT_TRUE(EString("abcdef").have("efXX", 2));
  EXPECT_TRUE(EString("abcdef").endWith("efXX", 2));
}

TEST(EStringTest, Numbers) {
  struct Case {
    const char* view;
    // A leading minus is taken as the sign and the rest is accumulated without checks, so "-"
    // alone gives 0.
    int toInt;
    // Stops at the first character that is no digit and keeps what it has: "12ab" gives 12, "ab"
    // gives 0.
    int parseInt;
    // Has no notion of a sign: '-' counts as a digit worth -3, so "-12" becomes -300 + 12 = -288,
    // which wraps to 4294967008.
    unsigned toUnsigned;
    unsigned parseUnsigned;
    // True for digits alone; an empty text and a signed number are both refused. It says nothing
    // about range, as "4294967296" passes yet wraps to 0.
    bool isNumber;
  };
  // to* takes every character as a digit: '12ab' is 12*100 + ('a'-'0')*10 + ('b'-'0').
  const unsigned unchecked12ab = 12 * 100 + ('a' - '0') * 10 + ('b' - '0');
  const Case cases[] = {
      {"", 0, 0, 0, 0, false},
      {"-", 0, 0, unsigned('-' - '0'), 0, false},
      {"0", 0, 0, 0, 0, true},
      {"12345", 12345, 12345, 12345, 12345, true},
      {"-12", -12, -12, unsigned('-' - '0') * 100 + 12, 0, false},
      {"12ab", int(unchecked12ab), 12, unchecked12ab, 12, false},
      {"ab", int(unsigned('a' - '0') * 10 + ('b' - '0')), 0, unsigned('a' - '0') * 10 + ('b' - '0'),
       0, false},
      {"-x5", int(0u - (unsigned('x' - '0') * 10 + 5)), 0,
       (unsigned('-' - '0') * 10 + unsigned('x' - '0')) * 10 + 5, 0, false},
      {"4294967295", -1, -1, 4294967295u, 4294967295u, true},
      {"4294967296", 0, 0, 0, 0, true}, // wraps
  };
  for (const Case& c : cases) {
    EString v(c.view);
    EXPECT_EQ(c.toInt, v.toInt()) << c.view;
    EXPECT_EQ(c.parseInt, v.parseInt()) << c.view;
    EXPECT_EQ(c.toUnsigned, v.toUnsigned()) << c.view;
    EXPECT_EQ(c.parseUnsigned, v.parseUnsigned()) << c.view;
    EXPECT_EQ(c.isNumber, v.isNumber()) << c.view;
  }
  // The value lies below the 32-bit minimum of -2147483648, so a result narrowed on the way would
  // show.
  EXPECT_EQ(-9000000000LL, EString("-9000000000").toInt64());
  EXPECT_EQ(-9000000000LL, EString("-9000000000xyz").parseInt64());
  // This is the largest 64-bit value, 2^64 - 1, which must come through without wrapping.
  EXPECT_EQ(18446744073709551615ULL, EString("18446744073709551615").toU64());
  EXPECT_EQ(12345678901ULL, EString("12345678901;").parseU64());
  EXPECT_EQ(0u, EString("x1").parseU64());
  // Digits of either case are accepted, and the 'Z' ends the number as any character outside the
  // hex digits would.
  EXPECT_EQ(0xDEADBEEFu, EString("DeadBeefZ").parseHex());
  EXPECT_EQ(0x123456789abcdefULL, EString("123456789ABCDEF").parseHex64());
  EXPECT_EQ(0u, EString("g1").parseHex());
  // Everything but the digits is dropped, wherever it stands, and the remaining 1, 555, 123 and
  // 4567 are joined into one number.
  EXPECT_EQ(15551234567ULL, EString("+1 (555) 123-4567").phoneNumber2U64());
}

TEST(EStringTest, LcutNumbers) {
  EString v("123abc");
  EXPECT_EQ(123u, v.lcutUnsigned());
  EXPECT_EQ("abc", v.str());
  // With no digit in front the result is 0 and the view stays as it was, so a caller can detect a
  // missing number by the unchanged text.
  EXPECT_EQ(0u, v.lcutUnsigned());
  EXPECT_EQ("abc", v.str());
  EString w("99999999999/x");
  EXPECT_EQ(99999999999ULL, w.lcutU64());
  EXPECT_EQ("/x", w.str());
}

TEST(EStringTest, CutsInPlace) {
  struct Case {
    const char* name;
    const char* view;
    // A lambda without captures converts to a plain function pointer, which lets each row carry
    // its own call and arguments.
    bool (*op)(EString&);
    bool result;
    const char* after;
  };
  // A cut that finds nothing returns false and leaves the view untouched. The two right-hand cuts
  // differ in the separator they choose: on "a.b.c" rcutToChar drops from the last dot and leaves
  // "a.b", rcutFromChar drops from the first and leaves "a". An empty pattern fails on an empty
  // view in lcut, but a count of 0 succeeds in rcut.
  const Case cases[] = {
      {"lcutToChar", "a:b:c", [](EString& v) { return v.lcutToChar(':'); }, true, "b:c"},
      {"lcutToChar absent", "abc", [](EString& v) { return v.lcutToChar(':'); }, false, "abc"},
      {"lcut", "GET /", [](EString& v) { return v.lcut("GET "); }, true, "/"},
      {"lcut mismatch", "PUT /", [](EString& v) { return v.lcut("GET "); }, false, "PUT /"},
      {"lcut empty view", "", [](EString& v) { return v.lcut(""); }, false, ""},
      {"lcut counted", "abcd", [](EString& v) { return v.lcut("abX", 2u); }, true, "cd"},
      {"lcut counted short", "a", [](EString& v) { return v.lcut("ab", 2u); }, false, "a"},
      {"rcutToChar", "a.b.c", [](EString& v) { return v.rcutToChar('.'); }, true, "a.b"},
      {"rcutFromChar", "a.b.c", [](EString& v) { return v.rcutFromChar('.'); }, true, "a"},
      {"rcutFromChar absent", "abc", [](EString& v) { return v.rcutFromChar('.'); }, false, "abc"},
      {"rcut", "file.txt", [](EString& v) { return v.rcut(".txt", 4); }, true, "file"},
      {"rcut mismatch", "file.txt", [](EString& v) { return v.rcut(".doc", 4); }, false,
       "file.txt"},
      {"rcut zero", "file", [](EString& v) { return v.rcut("x", 0); }, true, "file"},
  };
  for (const Case& c : cases) {
    std::string src = c.view;
    EString v(src);
    EXPECT_EQ(c.result, c.op(v)) << c.name;
    EXPECT_EQ(c.after, v.str()) << c.name;
    // The cut may only move the ends of the view, so what remains must still lie in src.
    expectInside(v, src);
  }
}

TEST(EStringTest, LsplitAndTrim) {
  EString v("a,b");
  EXPECT_EQ(text("a"), view(v.lsplit(',')));
  EXPECT_EQ(text("b"), view(v));
  // Without a separator the whole rest is returned and the view turns null, not empty, which marks
  // that the last piece has been taken.
  EXPECT_EQ(text("b"), view(v.lsplit(',')));
  EXPECT_EQ(kNull, view(v));

  EString t(" \t\r\nx y\n\r\t ");
  t.ltrim();
  EXPECT_EQ("x y\n\r\t ", t.str());
  t.rtrim();
  EXPECT_EQ("x y", t.str());
  EString blank("  \r\n");
  blank.trim();
  EXPECT_EQ(0u, blank.length());
}

TEST(EStringTest, SubStrings) {
  struct Case {
    const char* name;
    const char* view;
    EString (*op)(const EString&);
    View expected;
  };
  // LR forms look for the separator from the left and RL forms from the right: after ':' in
  // "a:b:c" comes "b:c" or "c". A missing separator gives null, while one with nothing behind it
  // gives an empty text. The character form of subStrBeforeLR ignores a separator at position 0,
  // so ":abc" gives null and ":a:b" gives ":a", whereas subStrBeforeRL returns an empty text for
  // ":abc".
  const Case cases[] = {
      {"afterLR c", "a:b:c", [](const EString& v) { return v.subStrAfterLR(':'); }, text("b:c")},
      {"afterLR c last", "abc:", [](const EString& v) { return v.subStrAfterLR(':'); }, text("")},
      {"afterLR c absent", "abc", [](const EString& v) { return v.subStrAfterLR(':'); }, kNull},
      {"afterRL c", "a:b:c", [](const EString& v) { return v.subStrAfterRL(':'); }, text("c")},
      {"afterRL c absent", "abc", [](const EString& v) { return v.subStrAfterRL(':'); }, kNull},
      {"beforeLR c", "abc:", [](const EString& v) { return v.subStrBeforeLR(':'); }, text("abc")},
      {"beforeLR c at 0", ":abc", [](const EString& v) { return v.subStrBeforeLR(':'); }, kNull},
      {"beforeLR c after 0", ":a:b", [](const EString& v) { return v.subStrBeforeLR(':'); },
       text(":a")},
      {"beforeLR c absent", "abc", [](const EString& v) { return v.subStrBeforeLR(':'); }, kNull},
      {"beforeRL c", "a:b:c", [](const EString& v) { return v.subStrBeforeRL(':'); }, text("a:b")},
      {"beforeRL c at 0", ":abc", [](const EString& v) { return v.subStrBeforeRL(':'); }, text("")},
      {"beforeRL c absent", "abc", [](const EString& v) { return v.subStrBeforeRL(':'); }, kNull},
      {"afterLR p", "k: v: w", [](const EString& v) { return v.subStrAfterLR(": "); },
       text("v: w")},
      {"afterLR p equal", "abc", [](const EString& v) { return v.subStrAfterLR("abc"); }, text("")},
      {"afterLR p at end", "xxab", [](const EString& v) { return v.subStrAfterLR("ab"); },
       text("")},
      {"afterLR p absent", "abc", [](const EString& v) { return v.subStrAfterLR("abd"); }, kNull},
      {"afterLR p longer", "ab", [](const EString& v) { return v.subStrAfterLR("abc"); }, kNull},
      {"afterRL p", "a--b--c", [](const EString& v) { return v.subStrAfterRL("--"); }, text("c")},
      {"afterRL p at end", "a--b--", [](const EString& v) { return v.subStrAfterRL("--"); },
       text("")},
      {"afterRL p at 0", "--abc", [](const EString& v) { return v.subStrAfterRL("--"); },
       text("abc")},
      {"afterRL p absent", "abc", [](const EString& v) { return v.subStrAfterRL("--"); }, kNull},
      {"beforeLR p", "abc:", [](const EString& v) { return v.subStrBeforeLR(":"); }, text("abc")},
      {"beforeLR p first", "a\r\nb\r\n", [](const EString& v) { return v.subStrBeforeLR("\r\n"); },
       text("a")},
      {"beforeLR p at end", "abcd", [](const EString& v) { return v.subStrBeforeLR("cd"); },
       text("ab")},
      {"beforeLR p absent", "abc", [](const EString& v) { return v.subStrBeforeLR("x"); }, kNull},
  };
  for (const Case& c : cases) {
    std::string src = c.view;
    // The temporary view ends with this statement, but r stays valid because it points into src.
    EString r = c.op(EString(src));
    EXPECT_EQ(c.expected, view(r)) << c.name;
    expectInside(r, src);
  }
  // Counted pattern forms.
  EXPECT_EQ(text("c"), view(EString("a;b;c").subStrAfterRL(";XYZ", 1)));
}

TEST(EStringTest, FileNameFromPath) {
  struct Case {
    const char* view;
    const char* expected;
  };
  // Slash and backslash both separate, and the last of either kind decides. If nothing follows it,
  // the whole path comes back: "dir/" stays "dir/" instead of becoming empty.
  const Case cases[] = {
      {"dir/", "dir/"}, {"a/b", "b"},    {"name", "name"},   {"c:\\x\\y.txt", "y.txt"},
      {"/abs/f", "f"},  {"a\\b/c", "c"}, {"a/b\\", "a/b\\"}, {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, EString(c.view).fileNameFromPath().str()) << c.view;
}

TEST(EStringTest, Split) {
  struct Case {
    const char* view;
    bool skipEmpty;
    // 0 sets no limit. From 2 upwards the last piece keeps the unsplit rest, so 2 turns "a,b,c"
    // into "a" and "b,c". A limit of 1 does not keep the text whole but splits it fully, like 0.
    unsigned maxParts;
    std::vector<std::string> expected;
  };
  // A separator at the very end opens no further piece: "a," gives one piece and "," gives a
  // single empty one. Skipped empty pieces don't use up the limit, so ",,a,b" with a limit of 2
  // still yields both letters.
  const Case cases[] = {
      {"a,,b,", false, 0, {"a", "", "b"}},
      {"a,,b,", true, 0, {"a", "b"}},
      {"a,b,c", false, 2, {"a", "b,c"}},
      {"a,b,c", false, 3, {"a", "b", "c"}},
      {"a,b,c,d", false, 3, {"a", "b", "c,d"}},
      {"a,b,c", false, 1, {"a", "b", "c"}},
      {",a", false, 0, {"", "a"}},
      {",a", true, 0, {"a"}},
      {"a,", false, 2, {"a"}},
      {"", false, 0, {}},
      {",", false, 0, {""}},
      {"abc", false, 0, {"abc"}},
      {",,a,b", true, 2, {"a", "b"}},
  };
  for (const Case& c : cases) {
    std::vector<EString> out;
    out.push_back(EString("keep")); // appends, never clears
    EString(c.view).split(',', out, c.skipEmpty, c.maxParts);
    // Must stop the test on a mismatch, because the loop below indexes out by the expected size.
    ASSERT_EQ(c.expected.size() + 1, out.size()) << c.view;
    EXPECT_EQ("keep", out[0].str());
    for (size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_EQ(c.expected[i], out[i + 1].str()) << c.view << " piece " << i;
  }
}

TEST(EStringTest, ConstStringOwnsItsText) {
  Utils::ConstString a("name");
  EXPECT_EQ(a.str().data(), a.data());
  EXPECT_TRUE(a == "name");
  Utils::ConstString b(a);
  // The copy needs a view into its own string; a copied pointer would still refer to the text of
  // a.
  EXPECT_NE(a.data(), b.data());
  EXPECT_TRUE(b == "name");
  Utils::ConstString c;
  c = b;
  // Assignment has the same duty as copying: the view must follow the new text of c, not that of
  // b.
  EXPECT_EQ(c.str().data(), c.data());
  EXPECT_TRUE(c == "name");
  EXPECT_STREQ("name", c.c_str());
  EXPECT_EQ(0u, Utils::ZeroString.length());
  // Empty but not null, so it can stand for a present text of length 0.
  EXPECT_FALSE(Utils::ZeroString.isNull());
  EXPECT_TRUE(Utils::ZeroString == "");
}

TEST(EStringTest, UInt2Str) {
  struct Case {
    unsigned long n;
    const char* digits;
  };
  // The last row is the largest 64-bit value and the longest text, 20 digits, so it tests the room
  // in the buffer.
  const Case cases[] = {{0, "0"},
                        {7, "7"},
                        {10, "10"},
                        {4294967295ul, "4294967295"},
                        {18446744073709551615ul, "18446744073709551615"}};
  for (const Case& c : cases) {
    Utils::UInt2Str s(c.n);
    EXPECT_EQ(c.digits, s.str());
    Utils::UInt2Str copy(s);
    EXPECT_EQ(c.digits, copy.str());
    // Each object formats into its own storage, and a copy must not keep pointing into the
    // original.
    EXPECT_NE(s.data(), copy.data());
  }
  Utils::UInt2Str s;
  EXPECT_EQ("0", s.str());
  s.setNumber(42);
  EXPECT_EQ("42", s.str());
}

TEST(EStringTest, ChrIterator) {
  std::string src = "  123 ff\tHost: x";
  // The iterator works on the range from the first to one past the last character, so src has to
  // stay alive and unchanged.
  Utils::ChrIterator it(src.data(), src.data() + src.size());
  EXPECT_EQ(0u, it.lcutU32()); // no digit: no advance
  EXPECT_EQ(src.data(), it.current());
  it.skipSpaces();
  EXPECT_EQ(123u, it.lcutU32());
  it.skipSpaces();
  EXPECT_EQ(0xFFu, it.lcutHex32());
  it.skipSpaces();
  // A failed match must not move the position, or the comparison with "hOST:" on the next line
  // would start too late.
  EXPECT_FALSE(it.lcutIC(EString("Hostname")));
  EXPECT_TRUE(it.lcutIC(EString("hOST:")));
  it.skipSpaces();
  EXPECT_EQ("x", it.rest().str());
  EXPECT_FALSE(it.lcutIC(EString("xy"))); // longer than what is left
  // Only one character is left, so a skip of 5 has to stop at the end instead of running past it.
  it.skip(5);
  EXPECT_TRUE(it.atEnd());
  EXPECT_EQ(0u, it.lcutHex32());
}
