/*
 * Checks the process-wide access to the application's UI: which object answers, what is logged
 * when it is only the null object, and how 64-bit numbers pass to and from script values as text.
 * IAppUI::instance() gives the registered object while the status is Ready and the incomplete one
 * otherwise, so status and instance pointer together decide where a call goes. Both are statics
 * shared by the cases, and the fixture saves and restores them. Log lines are part of the expected
 * behaviour, so captures are opened just after the preparation whose lines must not count.
 */
#include "Log/LogCapture.h"
#include "UI/IAppUI.h"
#include "UI/IdValues.h"
#include "UI/IncompleteAppUI.h"

#include "Log/Levels.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Restores the process-wide UI state a case changes.
class IAppUITest : public ::testing::Test {
protected:
  // Taken before the case runs, since the cases overwrite both values and deleting a UI object
  // changes the status as well.
  void SetUp() override {
    _instance = IAppUI::c_xInstance;
    _status = IAppUI::c_xStatus.status();
  }
  void TearDown() override {
    IAppUI::c_xInstance = _instance;
    IAppUI::c_xStatus.setStatus(_status);
  }

  // A capture may listen to several levels at once; this keeps the texts whose level equals the
  // given one, in the order they were captured.
  std::vector<std::string> textsAt(LogTest::ScopedCapture& capture, unsigned level) {
    std::vector<std::string> out;
    for (const LogTest::Entry& e : capture->entries())
      if (e.level == level) out.push_back(e.text);
    return out;
  }

private:
  IAppUI* _instance = nullptr;
  UIStatus::StatusEnum _status = UIStatus::NotReady;
};

// A stand-in for the tray window: a distinct IAppUI object.
class FakeTray : public IncompleteAppUI {};

// One row of the operations table. The name must match the one the warning carries, and call turns
// each kind of answer into text, so that a single loop can compare them.
struct Slot {
  const char* name;
  std::function<std::string(IAppUI&)> call; // the answer as text ("" for none)
};

std::string b(bool v) {
  return v ? "true" : "false";
}

TEST_F(IAppUITest, IncompleteUIAnswersEveryOperationAndLogsItsName) {
  // Operations without a result use the comma operator: the call runs first, then an empty string
  // is the answer. Objects and pointers are reduced to a yes or no, such as "is undefined" or "is
  // null".
  const std::vector<Slot> slots = {
      {"joinMeeting", [](IAppUI& ui) { return ui.joinMeeting(), std::string(); }},
      {"hostMeeting", [](IAppUI& ui) { return ui.hostMeeting(), std::string(); }},
      {"recordMeeting", [](IAppUI& ui) { return ui.recordMeeting(), std::string(); }},
      {"leaveMeeting", [](IAppUI& ui) { return ui.leaveMeeting(), std::string(); }},
      {"videoDump", [](IAppUI& ui) { return ui.videoDump(), std::string(); }},
      {"stopConference", [](IAppUI& ui) { return ui.stopConference(), std::string(); }},
      {"about", [](IAppUI& ui) { return ui.about(), std::string(); }},
      {"showSplashScreen", [](IAppUI& ui) { return ui.showSplashScreen(), std::string(); }},
      {"showTeamChat", [](IAppUI& ui) { return ui.showTeamChat(), std::string(); }},
      {"isBusy", [](IAppUI& ui) { return b(ui.isBusy()); }},
      {"isInMeeting", [](IAppUI& ui) { return b(ui.isInMeeting()); }},
      {"exit", [](IAppUI& ui) { return b(ui.exit(true, true)); }},
      {"showPreferences", [](IAppUI& ui) { return ui.showPreferences("general"), std::string(); }},
      {"applyCommandLine",
       [](IAppUI& ui) {
         sciter::value v = sciter::value::make_map();
         return ui.applyCommandLine(v), std::string();
       }},
      {"updatedRects",
       [](IAppUI& ui) {
         sciter::value v;
         return ui.updatedRects(v), std::string();
       }},
      {"showTutorial", [](IAppUI& ui) { return ui.showTutorial(), std::string(); }},
      {"viewWall", [](IAppUI& ui) { return ui.viewWall(), std::string(); }},
      {"showCameraController", [](IAppUI& ui) { return ui.showCameraController(), std::string(); }},
      {"systemSessionSuspended",
       [](IAppUI& ui) { return ui.systemSessionSuspended(), std::string(); }},
      {"systemSessionResumed", [](IAppUI& ui) { return ui.systemSessionResumed(), std::string(); }},
      {"systemSessionLocked", [](IAppUI& ui) { return ui.systemSessionLocked(), std::string(); }},
      {"systemSessionUnlocked",
       [](IAppUI& ui) { return ui.systemSessionUnlocked(), std::string(); }},
      {"showDialPad", [](IAppUI& ui) { return ui.showDialPad(), std::string(); }},
      {"showVideoStatistics", [](IAppUI& ui) { return ui.showVideoStatistics(), std::string(); }},
      {"reportAProblem", [](IAppUI& ui) { return ui.reportAProblem(), std::string(); }},
      {"isModalWindowShown", [](IAppUI& ui) { return b(ui.isModalWindowShown()); }},
      {"getUQ", [](IAppUI& ui) { return b(ui.getUQ().is_undefined()); }},
      {"notifyAppActivated", [](IAppUI& ui) { return ui.notifyAppActivated(true), std::string(); }},
      {"notifyViewerSwitched",
       [](IAppUI& ui) { return ui.notifyViewerSwitched(false), std::string(); }},
      {"getAudioSession", [](IAppUI& ui) { return b(ui.getAudioSession() == nullptr); }},
      {"getLocalizedString", [](IAppUI& ui) { return ui.getLocalizedString(std::string("k.x")); }},
      {"getLocalizedString",
       [](IAppUI& ui) {
         // The key comes back unchanged and holds only ASCII, so copying it unit by unit into a
         // narrow string loses nothing.
         const std::u16string r = ui.getLocalizedString(std::u16string(u"k.y"));
         return std::string(r.begin(), r.end());
       }},
      {"sendEvent",
       [](IAppUI& ui) { return ui.sendEvent(u"a.b", sciter::value::make_map()), std::string(); }},
      {"getLocale",
       [](IAppUI& ui) {
         const UILocale l = ui.getLocale();
         // The brackets make an empty locale code visible: the expected text is "[] false".
         return "[" + l.code + "] " + b(l.rtl);
       }},
  };
  // Matched to slots by position, so a new operation needs its answer at the same index. For
  // example index 9, the first "true", belongs to isBusy, and index 33, the last, to getLocale.
  const std::vector<std::string> answers = {
      "", "",     "",     "", "", "",     "",    "",    "", "true",    "false", "false",
      "", "",     "",     "", "", "",     "",    "",    "", "",        "",      "",
      "", "true", "true", "", "", "true", "k.x", "k.y", "", "[] false"};
  // The sizes are asserted before the loop, which indexes answers with positions taken from slots.
  ASSERT_EQ(slots.size(), 34u);
  ASSERT_EQ(answers.size(), slots.size());

  IncompleteAppUI* ui = IAppUI::incomplete();
  for (size_t i = 0; i < slots.size(); ++i) {
    // A new capture for each operation, so the comparison proves exactly one warning per call.
    // Event lines are captured too but filtered out by level.
    LogTest::ScopedCapture capture(Log::WRN | Log::EVT);
    EXPECT_EQ(slots[i].call(*ui), answers[i]) << slots[i].name;
    EXPECT_EQ(textsAt(capture, Log::WRN),
              std::vector<std::string>{std::string("Incomplete UI is called: ") + slots[i].name})
        << "slot " << i + 1;
  }
}

TEST_F(IAppUITest, StatusChangesAreLoggedOnceEach) {
  // Set before the capture, so the first recorded change starts from 0 whatever the status was
  // before.
  IAppUI::c_xStatus.setStatus(UIStatus::NotReady);
  LogTest::ScopedCapture capture(Log::EVT);
  IAppUI::c_xStatus.setStatus(UIStatus::Ready);
  IAppUI::c_xStatus.setStatus(UIStatus::Ready);
  IAppUI::c_xStatus.setStatus(UIStatus::Finalizing);
  IAppUI::c_xStatus.setStatus(UIStatus::Ready);
  IAppUI::c_xStatus.setStatus(UIStatus::NotReady);
  IAppUI::c_xStatus.setStatus(UIStatus::NotReady);
  // Six calls give four lines: the second Ready and the second NotReady change nothing and log
  // nothing. The texts show the values, 0 for NotReady, 1 for Finalizing and 2 for Ready.
  EXPECT_EQ(textsAt(capture, Log::EVT),
            (std::vector<std::string>{"set UIStatus from 0 to 2", "set UIStatus from 2 to 1",
                                      "set UIStatus from 1 to 2", "set UIStatus from 2 to 0"}));
}

TEST_F(IAppUITest, InstanceIsTheTrayOnlyWhileReady) {
  // The test owns this object and deletes it itself, because its destruction is checked at the
  // end.
  FakeTray* tray = new FakeTray;
  IAppUI::c_xInstance = tray;
  // Fetched before the captures open, as this request logs a line of its own.
  IncompleteAppUI* incomplete = IAppUI::incomplete();

  struct Row {
    UIStatus::StatusEnum status;
    bool tray;
  };
  for (const Row& row : {Row{UIStatus::NotReady, false}, Row{UIStatus::Finalizing, false},
                         Row{UIStatus::Ready, true}}) {
    // The status is set before the capture, so its change line is not counted with those of
    // instance().
    IAppUI::c_xStatus.setStatus(row.status);
    LogTest::ScopedCapture capture(Log::EVT);
    IAppUI* got = IAppUI::instance();
    EXPECT_EQ(got, row.tray ? static_cast<IAppUI*>(tray) : static_cast<IAppUI*>(incomplete))
        << row.status;
    // Each fallback to the null object is logged.
    EXPECT_EQ(textsAt(capture, Log::EVT).size(), row.tray ? 0u : 1u) << row.status;
  }

  // Ready but no tray window: the null object.
  IAppUI::c_xInstance = nullptr;
  EXPECT_EQ(IAppUI::instance(), static_cast<IAppUI*>(incomplete));

  // Destroying any IAppUI object makes the UI not ready.
  IAppUI::c_xStatus.setStatus(UIStatus::Ready);
  // c_xInstance was set to null above, so it does not point at the deleted object.
  delete tray;
  EXPECT_EQ(IAppUI::c_xStatus.status(), UIStatus::NotReady);
}

TEST_F(IAppUITest, FirstIncompleteRequestLogsNoObjectAndLaterOnesItsAddress) {
  // The shared object is put aside and the pointer cleared, so that the next request has to create
  // one.
  IncompleteAppUI* saved = IAppUI::c_xIncompleteUI;
  IAppUI::c_xIncompleteUI = nullptr;
  LogTest::ScopedCapture capture(Log::EVT);
  IncompleteAppUI* first = IAppUI::incomplete();
  IncompleteAppUI* second = IAppUI::incomplete();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  // The address is formatted through a stream as a plain pointer, to get the same text as the log
  // line.
  std::ostringstream address;
  address << static_cast<const void*>(first);
  EXPECT_EQ(textsAt(capture, Log::EVT),
            (std::vector<std::string>{"Requesting Incomplete UI. Current value=0",
                                      "Requesting Incomplete UI. Current value=" + address.str()}));
  // Deleting a UI object also sets the status to NotReady; TearDown puts the earlier status back.
  delete first;
  IAppUI::c_xIncompleteUI = saved;
}

TEST_F(IAppUITest, ToStrValWritesPlainDecimal) {
  struct Row {
    uint64_t value;
    std::u16string text;
  };
  // The last value is 2^64 - 1, the largest uint64_t. A double could not hold all its digits, so
  // it shows that the text is made from the integer. 1000000 shows that no separators or exponent
  // appear.
  for (const Row& row : {Row{0, u"0"}, Row{7, u"7"}, Row{1000000, u"1000000"},
                         Row{18446744073709551615ull, u"18446744073709551615"}}) {
    const sciter::value v = json::to_str_val(row.value);
    EXPECT_TRUE(v.is_string());
    // Sciter tells symbols from strings, so the value is checked to be a real string.
    EXPECT_FALSE(v.is_symbol());
    EXPECT_EQ(std::u16string(v.get_chars()), row.text);
  }
}

TEST_F(IAppUITest, FromStrValReadsDecimalTextOrLogsAndGivesZero) {
  struct Row {
    sciter::value input;
    uint64_t result;
    const char* failedText; // the text in the warning; null: no warning
  };
  // A minus sign is accepted and wraps: -1 gives 2^64 - 1. The largest value passes, while one
  // more, ending in 616, overflows and gives 0 with a warning. Blanks on either side, fractions
  // and trailing letters are refused, not cut off. An integer 7 is accepted like its text.
  const std::vector<Row> rows = {
      {sciter::value(u"42"), 42, nullptr},
      {sciter::value(u"+7"), 7, nullptr},
      {sciter::value(u"-1"), 18446744073709551615ull, nullptr},
      {sciter::value(u"18446744073709551615"), 18446744073709551615ull, nullptr},
      {sciter::value(u"0"), 0, nullptr},
      {sciter::value(7), 7, nullptr},
      {sciter::value("123"), 123, nullptr}, // a symbol's text
      {sciter::value(u"18446744073709551616"), 0, "18446744073709551616"},
      {sciter::value(u" 7"), 0, " 7"},
      {sciter::value(u"7 "), 0, "7 "},
      {sciter::value(u"1.5"), 0, "1.5"},
      {sciter::value(u"12a"), 0, "12a"},
      {sciter::value(u""), 0, ""},
      {sciter::value(2.5), 0, "2.5"},
  };
  for (const Row& row : rows) {
    // Opened for each row, so that a warning from one input cannot be counted for the next.
    LogTest::ScopedCapture capture(Log::WRN);
    EXPECT_EQ(json::from_str_val(row.input), row.result)
        << row.input.to_string(sciter::ConvertJsonLiteral).size();
    const std::vector<std::string> warnings = textsAt(capture, Log::WRN);
    if (row.failedText)
      EXPECT_EQ(warnings, std::vector<std::string>{
                              std::string("Failed to convert to uint64 from: ") + row.failedText});
    else
      EXPECT_TRUE(warnings.empty()) << warnings.front();
  }
}

} // namespace
