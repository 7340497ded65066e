// The text, time and platform utilities of the script API: local dates and
// times in a German locale built into a temporary folder, random ids (also
// from the fallback source), the processor map, JSON items of the archive,
// repeated characters, keyboard shortcuts and the platform's small calls.

#include "script-api-impl/Utilities.h"

#include "Log/LogCapture.h"
#include "UIDoubles.h"
#include "UIValue/Archive.h"
#include "UIValue/ArchiveBuilder.h"
#include "UIValue/TextConvert.h"
#include "proxies/PhoneNumberUtils.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include "Log/Levels.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <set>

using sciter::value;

namespace {

std::string text(const value& v) {
  return aux::w2utf(v.get_chars());
}

// 100 ns ticks since 1601 of a UTC time given in seconds since 1970.
value dateAt(int64_t unixSeconds) {
  // The offset is the number of seconds between 1601 and 1970, and each second has ten million
  // ticks: dateAt(0) gives 116444736000000000. The sum is made in seconds before scaling, so times
  // before 1970 stay positive as far back as 1601.
  return value::date((unixSeconds + 11644473600LL) * 10000000LL);
}

// A de_DE locale compiled at set-up into a temporary folder, found through
// LOCPATH; the time zone is UTC.
class ScriptUtilitiesTime : public ::testing::Test {
protected:
  // Compiled once per process (a few seconds), removed at exit.
  static void SetUpTestSuite() {
    // A function-local static is built on the first set-up and destroyed when the process exits,
    // so the compiled locale outlives every test that uses it.
    static testsupport::TempDir dir;
    // Also static, so the command runs once even if the suite is set up again. Only exit status 0
    // counts as ready; a missing localedef or locale source leads to a skip instead of a failure.
    static const bool ready =
        std::system(("localedef -i de_DE -f UTF-8 " + dir.path() + "/de_DE.UTF-8 >/dev/null 2>&1")
                        .c_str()) == 0;
    s_dir = &dir;
    s_ready = ready;
  }
  void SetUp() override {
    if (!s_ready) GTEST_SKIP() << "needs localedef and the de_DE locale source (package locales)";
    // Makes the C library read TZ again; the m_tz member has already set it to UTC, as members are
    // built before SetUp runs.
    tzset();
  }
  void TearDown() override { tzset(); }

  static testsupport::TempDir* s_dir;
  static bool s_ready;
  // googletest runs SetUpTestSuite before it constructs a fixture, so s_dir is already set when
  // this initializer reads it. The variable must be in place before the first lookup of the German
  // locale.
  testsupport::ScopedEnv m_locpath{"LOCPATH", s_dir ? s_dir->path().c_str() : ""};
  testsupport::ScopedEnv m_tz{"TZ", "UTC"};
};
testsupport::TempDir* ScriptUtilitiesTime::s_dir = nullptr;
bool ScriptUtilitiesTime::s_ready = false;

TEST_F(ScriptUtilitiesTime, DatesAndTimesInTheNamedLocaleOrTheCurrentOne) {
  // Copied into a string because the pointer returned by setlocale may be overwritten by a later
  // call.
  const std::string before = setlocale(LC_TIME, nullptr);
  const value when = dateAt(1709642096); // 2024-03-05 12:34:56 UTC
  struct Row {
    const char16_t* locale;
    const char* date;
    const char* time;
  };
  // An empty name and an unknown one both fall back to the current locale, which writes
  // month/day/two-digit year: 03/05/24 against the German 05.03.2024. The time reads the same in
  // all three rows.
  for (const Row& row :
       {Row{u"de_DE.UTF-8", "05.03.2024", "12:34:56"}, Row{u"", "03/05/24", "12:34:56"},
        Row{u"xx_YY.UTF-8", "03/05/24", "12:34:56"}}) {
    EXPECT_EQ(text(sapi_formatDateLocal(when, value(row.locale))), row.date)
        << aux::w2utf(row.locale);
    EXPECT_EQ(text(sapi_formatTimeLocal(when, value(row.locale))), row.time)
        << aux::w2utf(row.locale);
    // The process's time locale is never switched.
    EXPECT_EQ(setlocale(LC_TIME, nullptr), before);
  }
  // The first tick of 1601.
  EXPECT_EQ(text(sapi_formatDateLocal(value::date(0), value(u"de_DE.UTF-8"))), "01.01.1601");
}

TEST_F(ScriptUtilitiesTime, ANonDateIsRefusedWithAWarning) {
  // The text looks like a date but is refused like the number and the undefined value: the
  // functions accept the date kind only and do not parse.
  for (const value& notDate : {value(5), value(u"2024-03-05"), value()}) {
    for (auto format : {sapi_formatDateLocal, sapi_formatTimeLocal}) {
      // A new capture for each call, so the comparison below demands exactly one warning from each
      // function for each value.
      LogTest::ScopedCapture capture(Log::WRN);
      EXPECT_TRUE(format(notDate, value(u"")).is_undefined());
      EXPECT_EQ(capture->texts(), std::vector<std::string>{"Not a date"});
    }
  }
}

// ASSERT_EQ on the length protects the fixed indexes below. It leaves only this helper on failure,
// so the caller's loop carries on.
void expectUuid(const std::string& id) {
  ASSERT_EQ(id.size(), 36u) << id;
  for (size_t i = 0; i < id.size(); ++i) {
    // The dashes separate groups of 8, 4, 4, 4 and 12 digits, which puts them at indexes 8, 13, 18
    // and 23. The digits must be lower case.
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(id[i], '-') << id;
    else
      EXPECT_NE(std::string("0123456789abcdef").find(id[i]), std::string::npos) << id;
  }
  // Index 14 is the first digit of the third group and holds the version, 4 for random ids.
  EXPECT_EQ(id[14], '4') << id;
  // Index 19 opens the fourth group. Its two top bits are the variant, binary 10, which leaves 8,
  // 9, a or b as the digit.
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
}

TEST(ScriptUtilities, UuidsHaveTheVersionAndVariantBitsAlsoFromTheFallback) {
  // The second path does not exist, so reading from it fails and the ids have to come from the
  // fallback.
  for (const char* source : {"/dev/urandom", "/nonexistent/random"}) {
    scriptapi::setRandomSource(source);
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
      const std::string id = text(sapi_generateUUID());
      expectUuid(id);
      // The set drops duplicates, so a size of 64 after 64 insertions means that no id was
      // repeated.
      seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 64u) << source;
  }
  // The source is state shared by the whole process; left on the missing path it would push later
  // tests onto the fallback.
  scriptapi::setRandomSource("/dev/urandom");
}

TEST(ScriptUtilities, CpuInfoIsTheSameMapEveryTime) {
  const value a = sapi_getCpuInfo();
  const value b = sapi_getCpuInfo();
  EXPECT_TRUE(a.equals(b));
  // The keys are read by position, so their order in the map is part of what is checked.
  EXPECT_EQ(text(a.key(0)), "vendor");
  EXPECT_EQ(text(a.key(1)), "brand");
  EXPECT_EQ(text(a.key(2)), "instructions");
  EXPECT_FALSE(text(a.get_item("vendor")).empty());
  // Only the kind is checked, because whether avx is true depends on the processor that runs the
  // test.
  EXPECT_TRUE(a.get_item("instructions").get_item("avx").is_bool());
  // A copy each time: changing one leaves the next alone.
  value c = sapi_getCpuInfo();
  c.set_item("vendor", value(u"changed"));
  EXPECT_TRUE(sapi_getCpuInfo().equals(a));
}

TEST(ScriptUtilities, JsonItemsOfTheArchive) {
  // Static, so the bytes stay in place while the archive is open over them and are built only once
  // if the test is repeated in one process.
  static std::vector<uint8_t> blob;
  if (blob.empty()) {
    sciter::ArchiveBuilder builder;
    const std::string item = R"({"a":[1,2],"b":"x"})";
    builder.add("data/item.json", reinterpret_cast<const uint8_t*>(item.data()), item.size());
    builder.finish(blob);
  }
  ASSERT_TRUE(sciter::archive::instance().open(blob.data(), blob.size()));
  const value plain = sapi_getJSONFromResources(value(u"data/item.json"));
  // The text must come back character for character, so the order of the members is kept as well
  // as their values.
  EXPECT_EQ(aux::w2utf(plain.to_string(sciter::ConvertJsonLiteral)), R"({"a":[1,2],"b":"x"})");
  // A leading double slash is accepted and names the same item.
  EXPECT_TRUE(sapi_getJSONFromResources(value(u"//data/item.json")).equals(plain));
  EXPECT_TRUE(sapi_getJSONFromResources(value(u"data/missing.json")).is_undefined());
  // The archive is one instance for the whole process; closing it keeps this blob out of later
  // tests.
  sciter::archive::instance().close();
}

TEST(ScriptUtilities, RepeatedListedCharactersShrinkToOne) {
  // The characters to shrink are given as codes: 13 is the carriage return and 10 the line feed.
  value crlf = value::make_array();
  crlf.append(value(13));
  crlf.append(value(10));
  struct Row {
    std::u16string in;
    value chars;
    std::u16string out;
  };
  // Only runs of the same listed character shrink: in a\r\r\n\nb each pair becomes one, while the
  // remaining \r and \n differ and both stay. The letters in aa are not listed. A bare 13 instead
  // of an array lists nothing, so x\r\ry comes back unchanged.
  for (const Row& row :
       {Row{u"a\r\r\n\nb", crlf, u"a\r\nb"}, Row{u"aa", crlf, u"aa"}, Row{u"\n\n\n", crlf, u"\n"},
        Row{u"x\r\ry", value(13), u"x\r\ry"}, Row{u"", crlf, u""}}) {
    EXPECT_EQ(std::u16string(sapi_removeDuplicates(row.in, row.chars).get_chars()), row.out);
  }
}

TEST(ScriptUtilities, KeyboardShortcutsAnswerWhetherTheKeyIsRegistered) {
  uidoubles::resetPlatform();
  EXPECT_EQ(sapi_registerKeyboardShortcut(value(u"mute"), value(65), value(u"a"),
                                          value(u"control+shift"), value(7), value(false)),
            value(true));
  EXPECT_EQ(sapi_registerKeyboardShortcut(value(u"global"), value(66), value(u"b"),
                                          value(u"option"), value(8), value(true)),
            value(false));
  // Unreadable numbers read as 0.
  EXPECT_EQ(sapi_registerKeyboardShortcut(value(u"odd"), value(u"x"), value(), value(), value(u"y"),
                                          value()),
            value(true));
  EXPECT_EQ(sapi_isSafeKeyboardShortcut(value(65), value(u"control")), value(false));
  EXPECT_EQ(sapi_removeKeyboardShortcutWithId(value(7), value(false)), value(true));
  // The second removal of id 7 answers false since nothing is left to remove, yet it still reaches
  // the platform, so the record below holds the line twice.
  EXPECT_EQ(sapi_removeKeyboardShortcutWithId(value(7), value(false)), value(false));
  EXPECT_TRUE(sapi_startKeyEventsTracking().is_undefined());
  EXPECT_TRUE(sapi_setShortcutsConfigurationInProgress(value(true)).is_undefined());
  EXPECT_EQ(
      uidoubles::platformCalls(),
      (std::vector<std::string>{
          "registerHotKey mute 65 a control+shift 7 0", "registerHotKey global 66 b option 8 1",
          "registerHotKey odd 0   0 0", "isSafeHotKey 65 control", "removeHotKey 7 0",
          "removeHotKey 7 0", "startKeyEventsTracking", "setShortcutsConfigurationInProgress 1"}));
}

// The stored shortcuts' keys are universal key codes: the preferences'
// templates (46, 35, 7) are M, P and X; a pressed key (its keysym, a
// capital with Shift) goes back to its code; a code without a key has none.
TEST(ScriptUtilities, ShortcutKeysGoThroughTheUniversalKeyTable) {
  struct Case {
    int code;
    int keysym;
  };
  // Each pair is checked in both directions: code 46 gives 'm', and 'm' gives 46 again.
  const Case both[] = {{46, 'm'}, {35, 'p'}, {7, 'x'}, {18, '1'}, {122, 0xFFBE}, {49, ' '}};
  for (const Case& c : both) {
    SCOPED_TRACE(c.code);
    // The -1 is what get() yields for a value that is not an integer, so a wrong kind of answer
    // cannot pass for a code.
    EXPECT_EQ(c.keysym, sapi_platformKeyCode(value(c.code)).get(-1));
    EXPECT_EQ(c.code, sapi_universalKeyCode(value(c.keysym)).get(-1));
  }
  // The capital shares code 46 with the small letter. It stays out of the table above because the
  // way back from 46 gives only 'm'.
  EXPECT_EQ(46, sapi_universalKeyCode(value('M')).get(-1));
  // Zero stands for no key, both for a code outside the table and, in the next check, for an
  // argument that is not a number.
  EXPECT_EQ(0, sapi_platformKeyCode(value(200)).get(-1));
  EXPECT_EQ(0, sapi_platformKeyCode(value(u"m")).get(-1));
}

TEST(ScriptUtilities, PlatformQuestionsAndCommands) {
  uidoubles::resetPlatform();
  // Two separate bits, so the expected 10 shows that the whole mask is passed on and not just one
  // modifier.
  uidoubles::platformAnswers().modifiers = 2 | 8;
  EXPECT_TRUE(sapi_setCursorLocation(3, 4).is_undefined());
  EXPECT_EQ(sapi_modifiersState(), value(10));
  EXPECT_EQ(sapi_osLanguage(), value(u"en"));
  EXPECT_EQ(sapi_osUserLocale(), value(u"en"));
  EXPECT_EQ(sapi_isStandalone(), value(false));
  EXPECT_EQ(sapi_isApplicationActive(), value(true));
  value badge = value::make_map();
  badge.set_item("counter", value(5));
  EXPECT_TRUE(sapi_setApplicationIcon(badge).is_undefined());
  // A value that is not a map has no counter, and the platform receives 0, as the record below
  // shows.
  EXPECT_TRUE(sapi_setApplicationIcon(value(u"none")).is_undefined());
  EXPECT_TRUE(sapi_notifyUserLoggedIn(true).is_undefined());
  EXPECT_TRUE(sapi_setNativeUIEnabled(value(0)).is_undefined());
  EXPECT_TRUE(sapi_dnsQuery(value(1), value(2)).is_undefined());
  // Only the five commands appear here. The questions about modifiers, language and activity leave
  // no line, and neither does dnsQuery.
  EXPECT_EQ(uidoubles::platformCalls(),
            (std::vector<std::string>{"setCursorLocation 3 4", "setApplicationIcon 5",
                                      "setApplicationIcon 0", "notifyUserLoggedIn 1",
                                      "setNativeUIEnabled 0"}));
  for (auto permission :
       {sapi_hasAccessabilityPermissionAndShowDialogIfNot, sapi_hasMicrophonePermissionGranted,
        sapi_hasMicrophonePermissionDenied, sapi_tryShowMicrophonePermissionRequest,
        sapi_hasCameraPermissionGranted, sapi_hasCameraPermissionDenied,
        sapi_tryShowCameraPermissionRequest, sapi_hasScreenRecordingPermissionAndShowDialogIfNot})
    EXPECT_EQ(permission(), value(true));
  EXPECT_TRUE(sapi_openSystemPreferences(value(u"camera")).is_undefined());
}

TEST(ScriptUtilities, PhoneNumbersAsTheMeetingClientFormatsThem) {
  // The expectation comes from the client's own formatter instead of fixed text, so the test pins
  // the forwarding of number and flag, also for unusable and empty input, and not the format
  // itself.
  for (const char* number : {"+14155550123", "4155550123", "12", "not a number", ""})
    for (bool flag : {false, true})
      EXPECT_EQ(text(sapi_formatPhoneNumber(aux::utf2w(number), flag)),
                tvrq::PhoneNumberUtils::formatPhoneNumber(number, flag))
          << number << " " << flag;
}

} // namespace
