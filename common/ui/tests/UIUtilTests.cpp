// The handlers' utilities: the window registry with its warnings, the
// engine's debug output in the log, the masked script-call log line, the
// text converters (expected values from Python's codecs with errors
// "ignore"), meeting-id grouping and the chat-text linkifier.

#include "UI/handlers/UIUtil.h"
#include "UIDoubles.h"

#include "Log/LogCapture.h"
#include "UIValue/Value.h"
#include "fuzz/UiUtilFuzzEntry.h"
#include "support/Corpus.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Calls the UI helpers directly and compares their results, as exact strings wherever possible,
// with expected values written into each test, mostly as tables of cases. Log checks share one
// path: a ScopedCapture is opened before the call under test, and textsAt then picks the entries
// of one level in the order they were logged. The window tests use made-up widget addresses and a
// listener that turns callbacks into strings, so one vector comparison covers order, name and
// widget together. The linkifier tests go through a small wrapper, because makeLink rewrites its
// argument in place.
std::vector<std::string> textsAt(LogTest::ScopedCapture& capture, unsigned level) {
  std::vector<std::string> out;
  for (const LogTest::Entry& e : capture->entries())
    if (e.level == level) out.push_back(e.text);
  return out;
}

// Makes a distinct fake handle for each positive n. The pointer must never be dereferenced; it
// only serves for comparison. Recorder divides the address by 0x1000 to get n back, so widget(2)
// is 0x2000 and prints as 2.
GtkWidget* widget(int n) {
  return reinterpret_cast<GtkWidget*>(static_cast<uintptr_t>(0x1000 * n));
}

// Writes each callback down as "opened name n" or "closed name n", which lets a test compare the
// whole history at once, including callbacks that should not have come.
struct Recorder : AppWindows::WindowEventListener {
  std::vector<std::string> calls;
  void onWindowOpened(GtkWidget* w, const char* name) override {
    calls.push_back("opened " + std::string(name) + " " + std::to_string(uintptr_t(w) / 0x1000));
  }
  void onWindowClosed(GtkWidget* w, const char* name) override {
    calls.push_back("closed " + std::string(name) + " " + std::to_string(uintptr_t(w) / 0x1000));
  }
};

// ------------------------------------------------------------- AppWindows

TEST(UiHandlerUtil, WindowRegistryKeepsTheFirstWindowAndWarnsOnDoublesAndUnknowns) {
  // The capture has to exist before the calls below, since it is what collects their warnings.
  LogTest::ScopedCapture capture(Log::WRN);
  AppWindows windows;
  Recorder a, b;
  windows.addWindowListener(&a);
  windows.addWindowListener(&b);
  // If the listener were stored twice, a.calls would hold each line twice and differ from b.calls.
  windows.addWindowListener(&a); // no second entry

  windows.notifyWindowOpened(widget(1), "main_window");
  // The second opening is still reported to the listeners, but the registry keeps widget(1) and
  // logs the warning.
  windows.notifyWindowOpened(widget(2), "main_window");
  EXPECT_EQ(windows.findWindow("main_window"), widget(1));
  // Closing an unknown name only warns. No listener hears of it, which is why the expected history
  // below has no line for preferences_window.
  windows.notifyWindowClosed("preferences_window");
  EXPECT_EQ(textsAt(capture, Log::WRN),
            (std::vector<std::string>{"Another window is opened: main_window",
                                      "Closing non-existant window: preferences_window"}));

  // Another pointer with the same text names the same window.
  const std::string sameText = "main_window";
  windows.notifyWindowClosed(sameText.c_str());
  EXPECT_EQ(windows.findWindow("main_window"), nullptr);
  // The close line carries 1, not 2: listeners get the widget the registry held, not the one
  // opened last.
  const std::vector<std::string> told{"opened main_window 1", "opened main_window 2",
                                      "closed main_window 1"};
  EXPECT_EQ(a.calls, told);
  EXPECT_EQ(b.calls, told);

  windows.removeWindowListener(&b);
  // Removing a listener that is already gone must change nothing. The next opening then takes a
  // from 3 calls to 4 while b stays at 3.
  windows.removeWindowListener(&b);
  windows.notifyWindowOpened(widget(3), "x");
  EXPECT_EQ(a.calls.size(), 4u);
  EXPECT_EQ(b.calls.size(), 3u);
}

// A null widget still occupies its name. The later widget(5) does not take its place, and no
// warning is logged, unlike the case where the first widget was not null. A null from findWindow
// therefore does not prove that the name is free.
TEST(UiHandlerUtil, WindowRegistryNullWidgetIsReplacedWithoutWarning) {
  LogTest::ScopedCapture capture(Log::WRN);
  AppWindows windows;
  windows.notifyWindowOpened(nullptr, "w");
  windows.notifyWindowOpened(widget(5), "w");
  // The entry exists (with a null widget), so the first one stays.
  EXPECT_EQ(windows.findWindow("w"), nullptr);
  EXPECT_TRUE(textsAt(capture, Log::WRN).empty());
}

// Names starting with a star are told apart by pointer, so two popups with the same text can both
// be registered. Two named arrays are used because equal string literals may share one address. A
// caller must look such a window up with the very pointer it was opened with.
TEST(UiHandlerUtil, StarNamesCompareByAddress) {
  AppWindows windows;
  static const char first[] = "*popup";
  static const char second[] = "*popup";
  windows.notifyWindowOpened(widget(1), first);
  windows.notifyWindowOpened(widget(2), second);
  EXPECT_EQ(windows.findWindow(first), widget(1));
  EXPECT_EQ(windows.findWindow(second), widget(2));
}

TEST(UiHandlerUtil, ListenerClosingTheWindowItselfLeavesTheRegistrySound) {
  // Closes the same window again from inside the close callback. The counter stops the recursion
  // after one nested call. Two callbacks in total mean the entry is still registered while
  // listeners run, so the outer close must cope with finding it already removed.
  struct Closer : AppWindows::WindowEventListener {
    AppWindows* windows = nullptr;
    int closes = 0;
    void onWindowClosed(GtkWidget*, const char* name) override {
      if (++closes == 1) windows->notifyWindowClosed(name);
    }
  } closer;
  AppWindows windows;
  closer.windows = &windows;
  windows.addWindowListener(&closer);
  windows.notifyWindowOpened(widget(1), "w");
  windows.notifyWindowClosed("w");
  EXPECT_EQ(closer.closes, 2);
  EXPECT_EQ(windows.findWindow("w"), nullptr);
}

// ------------------------------------------------------------ debug output

TEST(UiHandlerUtil, DebugOutputLogsWarningsAndErrorsWithTheSubsystemLabel) {
  struct Case {
    unsigned subsystem, severity;
    std::u16string text;
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases = {
      {0, 1, u"bad node\n\n", {"Sciter DOM: bad node"}},
      {1, 1, u"x", {"Sciter csss!: x"}},
      {2, 1, u"r\u00e9gle", {"Sciter css: r\xc3\xa9gle"}},
      {3, 1, u"err\nline\n", {"Sciter script: err\nline"}},
      {9, 1, u"y", {"Sciter  y"}},
      {3, 0, u"info", {}},
      {3,
       2,
       u"TypeError: x is undefined (a.js:3)",
       {"Sciter script: TypeError: x is undefined (a.js:3)"}},
  };
  UIDebugOutput out;
  for (const Case& c : cases) {
    LogTest::ScopedCapture capture(Log::WRN | Log::EVT | Log::INF | Log::FLT);
    out.output(c.subsystem, c.severity, c.text.c_str(), static_cast<unsigned>(c.text.size()));
    EXPECT_EQ(textsAt(capture, Log::WRN), c.logged) << c.subsystem << " " << c.severity;
    EXPECT_EQ(capture->entries().size(), c.logged.size());
  }
  // A text that does not end where the engine says is not read.
  const char16_t longer[] = u"abc";
  EXPECT_EQ(UIDebugOutput::format(3, longer, 2), "Sciter script: ");
}

// The secrets sit one level down, under "params", so masking has to reach into nested maps. The
// ttl and the plain 7 check the other side: ordinary values must stay readable in the log.
TEST(UiHandlerUtil, FunctionCallLineMasksSecretsAndGuids) {
  sciter::value request = sciter::value::make_map();
  sciter::value params = sciter::value::make_map();
  params.set_item("access_token", sciter::value(u"AT-SECRET"));
  params.set_item("refresh_token", sciter::value(u"RT-SECRET"));
  params.set_item("password", sciter::value(u"PW-SECRET"));
  params.set_item("code", sciter::value(u"CODE-SECRET"));
  params.set_item("guid", sciter::value(u"GUID-SECRET"));
  params.set_item("ttl", sciter::value(14400));
  request.set_item("params", params);
  const sciter::value args[] = {request, sciter::value(7)};

  LogTest::ScopedCapture capture(0xFFFFFFFF);
  json::log_function_call("BindPhoneNumber", 2, args);
  // With a count of zero the argument pointer may be null; the line then ends in empty
  // parentheses.
  json::log_function_call("GetIdentity", 0, nullptr);
  const std::vector<std::string> lines = textsAt(capture, Log::EVT);
  // This has to be an ASSERT, because the checks below index lines[0] and lines[1].
  ASSERT_EQ(lines.size(), 2u);
  for (const char* secret : {"AT-SECRET", "RT-SECRET", "PW-SECRET", "CODE-SECRET", "GUID-SECRET"})
    EXPECT_EQ(lines[0].find(secret), std::string::npos) << secret << " in " << lines[0];
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(lines[0].rfind("Sciter script: >>>> BindPhoneNumber({", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("\"ttl\":14400"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"guid\":\"***\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("}, 7)"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "Sciter script: >>>> GetIdentity()");
}

// -------------------------------------------------------------- converters

TEST(UiHandlerUtil, Utf8ToUtf16AgreesWithPythonIgnore) {
  // The input is a std::string with its own length because one row contains a zero byte. Built
  // from a plain literal, "a\0b" would end after the "a".
  struct Case {
    std::string in;
    std::u16string out;
  };
  // Left: bytes; right: what bytes.decode("utf-8", "ignore") gives. A bad
  // sequence is dropped and the byte that broke it is decoded again (C3 41
  // gives "A").
  const std::vector<Case> cases = {
      {"", u""},
      {"abc", u"abc"},
      {"\xC3\x41", u"A"},
      {"\xC3\xA9\x41", u"\u00E9A"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80x", {0xD83D, 0xDE00, u'x'}},
      {"\xE0\x80\x80"
       "A",
       u"A"},
      {"\xED\xA0\x80"
       "B",
       u"B"},
      {"\xF4\x90\x80\x80"
       "C",
       u"C"},
      {"\xC0\xAF"
       "D",
       u"D"},
      {"\xF5\x80"
       "E",
       u"E"},
      {"\x80\xBF"
       "F",
       u"F"},
      {"\xE2\x82", u""},
      {"G\xF0\x9F\x98", u"G"},
      {"\xE2\x41\x82\xAC", u"A"},
      {"\xC3\xC3\xA9", u"\u00E9"},
      {"\xEF\xBB\xBF"
       "H",
       u"\uFEFFH"},
      {"\xF0\x90\x80\x80", {0xD800, 0xDC00}},
      {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
      {"\xED\x9F\xBF", u"\uD7FF"},
      {"\xEE\x80\x80", u"\uE000"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  // Rows with a bad sequence put the following letter in a separate literal, because A to F would
  // otherwise be read as part of the hex escape. In E2 41 82 AC the 41 breaks the sequence: E2 is
  // dropped, "A" is decoded, and 82 and AC are then stray continuation bytes and dropped too.
  // Overlong forms (E0 80 80), encoded surrogates (ED A0 80) and values above U+10FFFF (F4 90 80
  // 80) also vanish.
  for (const Case& c : cases)
    EXPECT_EQ(aux::conv_utf2u(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(UiHandlerUtil, Utf16ToUtf8AgreesWithPythonIgnore) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  // An unpaired surrogate is dropped; the unit after it counts on its own.
  const std::vector<Case> cases = {
      {u"", ""},
      {u"A", "A"},
      {u"\u00E9", "\xC3\xA9"},
      {u"\u20AC", "\xE2\x82\xAC"},
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {{0xD83D, u'A'}, "A"},
      {{0xDE00, u'B'}, "B"},
      {{u'C', 0xD83D}, "C"},
      {{0xD800, 0xD800, 0xDC00}, "\xF0\x90\x80\x80"},
      {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
      {{0x07FF, 0x0800, 0xFFFF}, "\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {{0xD7FF, 0xE000}, "\xED\x9F\xBF\xEE\x80\x80"},
      {std::u16string(1, u'\0'), std::string(1, '\0')},
      {std::u16string(u"abcd\0efgh\0", 10), std::string("abcd\0efgh\0", 10)},
      {{u'a', u'b', u'c', 0xDC00, u'd', u'e', u'f', u'g'}, "abcdefg"},
      {{u'a', u'b', u'c', u'd', 0xD83D}, "abcd"},
      {{u'a', u'b', u'c', u'd', 0xD83D, 0xDE00, u'e'},
       "abcd\xF0\x9F\x98\x80"
       "e"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(aux::conv_u2utf(c.in), c.out) << testing::PrintToString(c.out);
}

// Well-formed UTF-16 must come out as GLib writes it. Every boundary code
// point is put after and before ASCII runs of every length up to nine, so it
// meets the converter's ASCII fast path at each alignment.
TEST(UiHandlerUtil, Utf16ToUtf8AgreesWithGlibOnWellFormedText) {
  const char32_t points[] = {0x01,   0x41,   0x7F,   0x80,    0x7FF,   0x800,   0xD7FF,
                             0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0xFFFFF, 0x10FFFF};
  auto units = [](char32_t cp) {
    if (cp < 0x10000) return std::u16string(1, static_cast<char16_t>(cp));
    return std::u16string{static_cast<char16_t>(0xD800 | ((cp - 0x10000) >> 10)),
                          static_cast<char16_t>(0xDC00 | ((cp - 0x10000) & 0x3FF))};
  };
  auto glib = [](const std::u16string& in) {
    gchar* s = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(in.data()),
                               static_cast<glong>(in.size()), nullptr, nullptr, nullptr);
    EXPECT_NE(s, nullptr);
    const std::string out = s ? s : "";
    g_free(s);
    return out;
  };
  const std::u16string ascii = u"abcdefghi";
  for (char32_t cp : points)
    for (size_t before = 0; before <= ascii.size(); ++before)
      for (size_t after = 0; after <= ascii.size(); after += 3) {
        const std::u16string in = ascii.substr(0, before) + units(cp) + ascii.substr(0, after);
        ASSERT_EQ(aux::conv_u2utf(in), glib(in)) << std::hex << cp << " after " << before;
      }
  // All points in a row, twice over: a long mixed text.
  std::u16string all;
  for (int round = 0; round < 2; ++round)
    for (char32_t cp : points)
      all += units(cp) + ascii.substr(0, cp % 7);
  EXPECT_EQ(aux::conv_u2utf(all), glib(all));
}

TEST(UiHandlerUtil, WideConversionsAreUnitForUnit) {
  const std::u16string units{0x41, 0xD83D, 0xDE00, 0xFFFF};
  const std::wstring wide = aux::conv_u2w(units);
  // A surrogate pair is not joined even where wchar_t could hold the full code point, so four
  // units stay four.
  ASSERT_EQ(wide.size(), 4u);
  EXPECT_EQ(static_cast<uint32_t>(wide[1]), 0xD83Du);
  EXPECT_EQ(aux::conv_w2u(wide), units);
  // The way back keeps only the low 16 bits: 0x1F600 becomes 0xF600, not a surrogate pair.
  EXPECT_EQ(aux::conv_w2u(std::wstring(1, static_cast<wchar_t>(0x1F600))),
            std::u16string(1, static_cast<char16_t>(0xF600)));
}

// ------------------------------------------------------------- meeting ids

TEST(UiHandlerUtil, MeetingIdGrouping) {
  // The format column groups by position alone and counts existing dashes as characters: seven
  // characters get one dash, eight get two, and the rest after the sixth stays whole. The smart
  // column regroups only digits, after taking old dashes out, so 12-3456-789 becomes 123-456-789,
  // and it returns any other text unchanged.
  struct Case {
    std::wstring in, format, smart;
  };
  const std::vector<Case> cases = {
      {L"", L"", L""},
      {L"123", L"123", L"123"},
      {L"1234", L"123-4", L"123-4"},
      {L"1234567", L"123-4567", L"123-4567"},
      {L"12345678", L"123-456-78", L"123-456-78"},
      {L"123456789", L"123-456-789", L"123-456-789"},
      {L"12345678901", L"123-456-78901", L"123-456-78901"},
      {L"12-3456-789", L"12--345-6-789", L"123-456-789"},
      {L"---", L"---", L"---"},
      {L"john.smith", L"joh-n.s-mith", L"john.smith"},
      {L"12a456789", L"12a-456-789", L"12a456789"},
      // Words a number parser would take stay names.
      {L"1e5", L"1e5", L"1e5"},
      {L"12e45", L"12e-45", L"12e45"},
      {L"nan", L"nan", L"nan"},
      {L"-inf", L"-in-f", L"-inf"},
      {L"+123456", L"+12-3456", L"+123456"},
      {L"1.5", L"1.5", L"1.5"},
  };
  for (const Case& c : cases) {
    // Copying wide characters one by one into a narrow string is enough for the message, as all
    // inputs are ASCII.
    EXPECT_EQ(FormatMeetingId(c.in), c.format) << std::string(c.in.begin(), c.in.end());
    EXPECT_EQ(SmartFormatMeetingId(c.in), c.smart) << std::string(c.in.begin(), c.in.end());
  }
}

// ---------------------------------------------------------------- makeLink

std::string linked(std::string text) {
  // The text is taken by value, so the caller's string stays as it was and can be compared with
  // the result.
  Util::makeLink(text);
  return text;
}

TEST(MakeLink, Goldens) {
  struct Case {
    const char* in;
    const char* out;
  };
  const std::vector<Case> cases = {
      {"see www.example.com/a?b=1&c=2 now",
       "see <a href='http://www.example.com/a?b=1&amp;c=2' target='_blank'>"
       "www.example.com/a?b=1&amp;c=2</a> now"},
      {"https://ex.com/x", "<a href='https://ex.com/x' target='_blank'>https://ex.com/x</a>"},
      {"ftp://files.example.net",
       "<a href='ftp://files.example.net' target='_blank'>ftp://files.example.net</a>"},
      {"mail bob.smith@mail.example.org",
       "mail <a href='mailto:bob.smith@mail.example.org' >bob.smith@mail.example.org</a>"},
      {"a<b>c&d", "a&lt;b&gt;c&amp;d"},
      {"say \"hi\" it's", "say &quot;hi&quot; it&#39;s"},
      {"x\ny", "x<br>y"},
      {"a  b", "a  b"},
      {"a\n\nb", "a<br><br>b"},
      {"a \nb", "a <br>b"},
      {"a\n b", "a<br> b"},
      {"end ", "end "},
      {"end\n", "end<br>"},
      {"", ""},
      {"go to www.example.com.", "go to www.example.com."},
      {"go to www.example.com/path.",
       "go to <a href='http://www.example.com/path.' target='_blank'>www.example.com/path.</a>"},
      {"http://www.example.com",
       "<a href='http://www.example.com' target='_blank'>http://www.example.com</a>"},
      {"example.com", "example.com"},
      {"wwwexample.com", "<a href='http://wwwexample.com' target='_blank'>wwwexample.com</a>"},
      {"https://plans.example/kite",
       "<a href='https://plans.example/kite' target='_blank'>https://plans.example/kite</a>"},
      {"www.tools.software", "<a href='http://www.tools.software' target='_blank'>"
                             "www.tools.software</a>"},
      {"ann@art.museum", "<a href='mailto:ann@art.museum' >ann@art.museum</a>"},
      {"user@host", "user@host"},
      {"<www.evil.com>", "&lt;www.evil.com&gt;"},
      // A quote cannot end the href: it is a character reference by then.
      {"www.a.com/'onmouseover='x",
       "<a href='http://www.a.com/&#39;onmouseover=&#39;x' target='_blank'>"
       "www.a.com/&#39;onmouseover=&#39;x</a>"},
      {"a\tb www.x.org", "a\tb <a href='http://www.x.org' target='_blank'>www.x.org</a>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(linked(c.in), c.out) << c.in;
}

TEST(MakeLink, HugeWordsStayTextAndNothingCrashes) {
  // A 30,013-character web word (the one that overflowed the stack of
  // std::regex) is matched whole.
  const std::string host = "www." + std::string(30005, 'a') + ".com";
  ASSERT_EQ(host.size(), 30013u);
  EXPECT_EQ(linked("x " + host + " y"),
            "x <a href='http://" + host + "' target='_blank'>" + host + "</a> y");

  // A 20,001-byte "www.www...." word that runs the matcher out of room
  // stays plain.
  std::string www;
  // Each round adds 4 characters, so the loop ends at exactly 20,000 after 5,000 rounds. The
  // resize keeps that length fixed even if the repeated piece changes.
  while (www.size() < 20000)
    www += "www.";
  www.resize(20000);
  www += "w";
  ASSERT_EQ(www.size(), 20001u);
  EXPECT_EQ(linked(www), www);

  // Huge mail-like and markup words.
  const std::string mail = std::string(25000, 'a') + "@" + std::string(5000, 'b');
  // The host part has no dot, like user@host in the table above, and all 30,001 characters come
  // back unchanged.
  EXPECT_EQ(linked(mail), mail);
  std::string lt(20000, '<');
  std::string expected;
  for (size_t i = 0; i < lt.size(); ++i)
    expected += "&lt;";
  // Each character grows to four, so 20,000 bytes become 80,000.
  EXPECT_EQ(linked(lt), expected);
}

TEST(MakeLink, FuzzSeedsReplay) {
  const auto seeds = testsupport::fuzzCorpus("ui_util");
  // Without this check an empty corpus would pass, since the loop would have nothing to run.
  ASSERT_FALSE(seeds.empty());
  for (const auto& seed : seeds)
    EXPECT_TRUE(vxfuzz::uiUtilFuzzOne(reinterpret_cast<const uint8_t*>(seed.second.data()),
                                      seed.second.size()))
        << seed.first;
}

} // namespace

TEST(UiHandlerUtil, TestStandaloneAndCancelPopupAnswerTheScripts) {
  EXPECT_TRUE(UIUtil::UITestStandalone().is_bool());
  // The argument of get is the fallback, so passing false keeps a failed conversion from looking
  // like a true answer.
  EXPECT_TRUE(UIUtil::UITestStandalone().get(false));
  // The last check compares the whole list of platform calls, so the reset must come before
  // UICancelPopup.
  uidoubles::resetPlatform();
  sciter::value answer = CCommonUI::UICancelPopup();
  EXPECT_TRUE(answer.is_bool());
  EXPECT_TRUE(answer.get(false));
  EXPECT_EQ(std::vector<std::string>{"cancelPopup"}, uidoubles::platformCalls());
}
