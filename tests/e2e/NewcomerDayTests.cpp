// A newcomer's first day with the program, on one run of scripts/run: the
// demo service and the client on the private Xvfb, openbox and PulseAudio,
// driven with xdotool and checked on the screen, in the logs and at the
// sound sink. The cases are the day's steps, in order, on the one run:
// start (the tray's icon, the home window, a second start handing over),
// sign out and in with the keys alone, the preferences (the speaker test
// heard, the microphone's meter following a tone, the camera's preview
// moving, a mute shortcut recorded, the update check), a meeting joined by
// its number from the tray (the demo participant seen, listed, heard,
// sharing and answering chat; muted and unmuted by that shortcut), the soft
// phone (dial pad, a call out, a ring in, the move into the meeting,
// voicemail, SMS), the team chat with the demo contact, a problem reported
// from the tray (the collector's copy without a secret), and Close in the
// tray, after which every process of the run is gone. Each step prints its
// time; a failed step keeps its screenshot and the steps after it are
// skipped. The pictures for people (the README's "First run") go to
// VX_SCREENSHOT_DIR when it is set.

#include "DemoRun.h"
#include "JourneySteps.h"
#include "MeetingScreen.h"
#include "PhoneSteps.h"
#include "PreferencesJourney.h"
#include "ReportSteps.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using e2e::DemoRun;
using e2e::Grab;
using e2e::keptScreenshot;
using e2e::kWindowLimit;

// The demo's own meeting room (tests/peers/demo/scenario.js).
const char* const kDemoRoom = "7000001";

class NewcomerDay : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Line by line: a step the watchdog ends keeps what it said so far.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    s_timetable.clear();
  }
  static void TearDownTestSuite() {
    std::printf("newcomer's day, step by step:\n");
    double total = 0;
    for (const auto& step : s_timetable) {
      std::printf("  %-42s %6.1f s\n", step.first.c_str(), step.second);
      total += step.second;
    }
    std::printf("  %-42s %6.1f s\n", "the whole day", total);
    if (s_run && !s_quit) s_run->quit();
    s_run.reset();
  }

  void SetUp() override {
    m_began = std::chrono::steady_clock::now();
    if (!s_broken.empty()) GTEST_SKIP() << "the day stopped at its step " << s_broken;
  }
  void TearDown() override {
    const std::string step = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const double seconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - m_began)
                               .count() /
                           1000.0;
    if (IsSkipped()) return;
    s_timetable.emplace_back(step, seconds);
    std::printf("step %s: %.1f s\n", step.c_str(), seconds);
    if (HasFailure()) {
      s_broken = step;
      if (s_run && !s_quit) {
        const std::string log = shots() + "newcomer-" + step + "-client.log";
        std::ofstream(log) << s_run->clientLog();
        std::printf("step %s failed; its screen: %s, the client's log: %s\n", step.c_str(),
                    keptScreenshot(*s_run, "newcomer-" + step + ".png").c_str(), log.c_str());
        // Both go with the run's temporary folder: the log's end is printed
        // too, so that a CI run's output says what the client did last.
        const std::string text = s_run->clientLog();
        size_t from = text.size();
        for (int lines = 0; from > 0 && lines <= 60; --from)
          if (text[from - 1] == '\n') ++lines;
        std::printf("the client's log, its last lines:\n%s\n", text.substr(from).c_str());
      }
    }
  }

  static DemoRun& run() { return *s_run; }
  static std::string shots() { return e2e::screenshotFolder(*s_run); }

  static std::unique_ptr<DemoRun> s_run;
  static bool s_quit;
  static std::string s_broken;
  static std::vector<std::pair<std::string, double>> s_timetable;

private:
  std::chrono::steady_clock::time_point m_began;
};
std::unique_ptr<DemoRun> NewcomerDay::s_run;
bool NewcomerDay::s_quit = false;
std::string NewcomerDay::s_broken;
std::vector<std::pair<std::string, double>> NewcomerDay::s_timetable;

// The run starts signed in to the demo account: the tray shows the
// client's icon, the home window says who is signed in; the program started
// again hands over to the first, which shows its main screen, and exits.
TEST_F(NewcomerDay, StartSignedInAndASecondStartHandsOver) {
  s_run = std::make_unique<DemoRun>();
  // The phone's checks need the voice filters off for the whole run.
  run().setEnvironment(e2e::kPhoneRunEnvironment);
  ASSERT_TRUE(run().start()) << run().output();
  ASSERT_TRUE(run().waitForScreen(e2e::signedIn, kWindowLimit));
  // The tray shows the client's icon: its picture for no meeting.
  const e2e::Band tray = e2e::trayOf(run());
  ASSERT_TRUE(tray.found()) << "no tray on the run's display";
  EXPECT_EQ(e2e::kIconNoMeeting, run().trayIconName());
  // The participant is in the room before the client joins.
  EXPECT_NE(std::string::npos, run().participantOutput().find("ev sessionJoined"))
      << run().participantOutput();
  e2e::secondStartHandsOver(run(), nullptr);
}

// Signed out and in again with the keys alone (Tab, typing, Enter); the
// rest of the day is the user's second sign-in (its phone keeps the call
// history the service holds).
TEST_F(NewcomerDay, SignOutAndInWithTheKeysAlone) {
  e2e::signOutAndInWithTheKeyboard(run(), shots());
}

TEST_F(NewcomerDay, PreferencesSpeakersCameraAndUpdates) {
  e2e::preferencesJourney(run(), shots());
}

// Home's Join opens the meeting window and Leave at once closes it; then
// the tray's "Join a Meeting", the room's number and Enter: the meeting
// window with the demo participant, who is seen, listed, heard, shares its
// screen and answers a chat line.
TEST_F(NewcomerDay, MeetingJoinedByItsNumberFromTheTray) {
  // The home window's own Join first: the account's room, left at once.
  ASSERT_NO_FATAL_FAILURE(e2e::joinFromHomeAndLeaveAtOnce(run(), shots()));
  const auto clicked = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(e2e::joinFromTheTray(run(), kDemoRoom));
  std::printf("meeting window and session after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - clicked)
                                         .count()));
  // In the meeting the tray's icon says so.
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        const std::string icon = run().trayIconName();
        return icon == e2e::kIconInMeeting || icon == e2e::kIconOwnMedia;
      },
      kWindowLimit))
      << run().trayIconName();
  ASSERT_NO_FATAL_FAILURE(e2e::meetTheDemoParticipant(run(), shots()));
}

// In that meeting, the mute shortcut the preferences recorded mutes and
// unmutes; Leave takes the window away and the home window stays signed
// in.
TEST_F(NewcomerDay, MutedAndUnmutedByTheRecordedKeysThenLeft) {
  ASSERT_NO_FATAL_FAILURE(e2e::muteAndUnmuteByTheKeys(run(), e2e::kRecordedMuteKeys));
  e2e::Meeting last;
  EXPECT_TRUE(e2e::leaveMeeting(run(), &last)) << keptScreenshot(run(), "day-leave-missed.png");
  EXPECT_TRUE(run().waitForScreen(e2e::signedIn, kWindowLimit));
}

TEST_F(NewcomerDay, SoftPhoneCallsRingsVoicemailAndSms) {
  e2e::phoneJourney(run());
}

TEST_F(NewcomerDay, TeamChatWithTheDemoContact) {
  e2e::teamChatWithTheContact(run(), shots());
}

// Report a problem from the tray: the home window's form, sent from the
// keyboard; the demo's collector keeps it with the log and no secret of
// the account's.
TEST_F(NewcomerDay, ReportAProblemFromTheTray) {
  const std::string page = "[app] home page: report";
  const size_t before = e2e::occurrences(run().clientLog(), page);
  ASSERT_TRUE(run().clickTrayItem("Report a problem"));
  ASSERT_TRUE(run().waitForLog(DemoRun::Log::Client, page, before + 1, kWindowLimit))
      << keptScreenshot(run(), "day-no-report-form.png");
  ASSERT_TRUE(run().focusOn("Quorivox", kWindowLimit))
      << keptScreenshot(run(), "day-report-no-focus.png");
  ASSERT_NO_FATAL_FAILURE(
      e2e::sendAProblemReport(run(), "The sound stopped in my meeting", "day-report-not-sent.png"));
  // The form says so (its state's green line), for people.
  constexpr e2e::Rgb kSent{0x23, 0x80, 0x3b};
  EXPECT_TRUE(run().waitForScreen(
      [&](const Grab& g) {
        const e2e::Band home = e2e::shownWindowOf(run(), "Quorivox");
        return home.found() &&
               e2e::countColour(g, kSent, home.left, home.top, home.right, home.bottom, 8) > 20;
      },
      kWindowLimit))
      << keptScreenshot(run(), "day-report-not-said.png");
  EXPECT_TRUE(e2e::writeWindow(run(), "Quorivox", shots() + "first-run-report.png"));
}

// Close in the tray's menu ends the program, and the run with it: every
// process it started is gone within 3 s of the script's end; nothing above
// WRN in the client's log and no sanitizer report in either client.
TEST_F(NewcomerDay, CloseInTheTrayEndsEveryProcess) {
  ASSERT_TRUE(run().clickTrayItem("Close"));
  EXPECT_TRUE(run().waitForLog(DemoRun::Log::Client, "Main runloop completed", 1, kWindowLimit))
      << keptScreenshot(run(), "day-close.png");
  s_quit = true;
  EXPECT_EQ(0, run().quit()) << run().output();
  const std::vector<std::string> leftOver = run().left(std::chrono::seconds(3));
  EXPECT_TRUE(leftOver.empty()) << e2e::joined(leftOver);
  EXPECT_NE(std::string::npos, run().participantOutput().find("\nbye\n"))
      << e2e::participantTranscript(run());
  EXPECT_EQ("", e2e::problemsOf(run().clientLog())) << "client log kept as " << [&] {
    const std::string kept = shots() + "day-client.log";
    std::ofstream(kept) << run().clientLog();
    return kept;
  }();
  EXPECT_EQ("", e2e::sanitizerReports(testsupport::readFile(run().folder() + "/run/client.log")));
  EXPECT_EQ("", e2e::sanitizerReports(run().participantErrors()));
}

} // namespace
