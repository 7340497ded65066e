// The tray as a person uses it on scripts/run, after a crash: the start
// asks whether to send the crash report, and Send takes it to the demo's
// collector with the crashed start's log and no secret. Then the client's
// icon in the private display's tray (trayer, at the top right) clicked,
// its menu's entries taken with the keyboard (xdotool), each opening what
// it says, in order: the join page, About, the problem report (sent: the
// collector gets it with the log and the crash report, and no secret), the
// preferences, the team chat (Show Team Chat, and Show: the main screen),
// the wall in the browser; second starts handing over to the first
// (nothing: the main screen comes forward; a call link: the phone calls
// it); hosting a meeting (the icon's picture changes), its in-meeting
// command Invite Others, Leave Meeting; a meeting link handed over
// (joined); the password room joined from the join page; and Close, which
// ends the program.

#include "CrashSteps.h"
#include "DemoRun.h"
#include "JourneySteps.h"
#include "MeetingScreen.h"
#include "ReportSteps.h"
#include "support/Process.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

using e2e::occurrences;

class TrayShellJourney : public ::testing::Test {
protected:
  e2e::Band tray() const { return e2e::trayOf(run); }
  // The menu shows below the tray: the screen's black there turns light.
  static bool menuShown(const e2e::Grab& g) {
    const e2e::Rgb c = g.at(g.width - 60, 40);
    return c.r > 0xc0 && c.g > 0xc0 && c.b > 0xc0;
  }
  // The icon clicked, the menu up, its `downs`-th entry taken (the
  // keyboard skips greyed and hidden entries and separators), then
  // `more` keys (a submenu's); true once the menu has gone again.
  bool choose(int downs, const std::vector<std::string>& more = {}) {
    const e2e::Band t = tray();
    if (!t.found()) return false;
    if (!testsupport::waitFor(
            [&] {
              if (!run.click(t.centreX(), t.centreY())) return false;
              return run.waitForScreen(menuShown, 3s);
            },
            e2e::kWindowLimit))
      return false;
    for (int i = 0; i < downs; ++i)
      if (!run.key("Down")) return false;
    for (const std::string& k : more)
      if (!run.key(k)) return false;
    if (!run.key("Return")) return false;
    m_chosen = std::chrono::steady_clock::now();
    return run.waitForScreen([](const e2e::Grab& g) { return !menuShown(g); }, e2e::kWindowLimit);
  }
  // How long what the entry opens took to show, from its Enter (printed,
  // as a figure: the journey checks the order, not a time).
  bool opened(bool shown, const std::string& what) const {
    if (shown)
      std::printf("tray: %s showed %lld ms after its entry's Enter\n", what.c_str(),
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - m_chosen)
                                             .count()));
    return shown;
  }
  // The window put away (minimized, as its frame's button does).
  bool minimize(const std::string& title) const {
    testsupport::Process::run({"env", "DISPLAY=" + run.display(), "xdotool", "search",
                               "--onlyvisible", "--name", "^" + title + "$", "windowminimize"});
    return testsupport::waitFor([&] { return !shows(title); }, e2e::kWindowLimit);
  }
  // A window of that title is mapped (a closed one may only be hidden).
  bool shows(const std::string& title) const {
    return testsupport::Process::run({"env", "DISPLAY=" + run.display(), "xdotool", "search",
                                      "--onlyvisible", "--name", "^" + title + "$"}) == 0;
  }
  // The client's log holds `line` once more than it did before.
  bool logged(const std::string& line, size_t before) const {
    return run.waitForLog(e2e::DemoRun::Log::Client, line, before + 1, e2e::kWindowLimit);
  }
  bool page(int downs, const std::string& name) {
    const std::string line = "[app] home page: " + name;
    const size_t before = occurrences(run.clientLog(), line);
    return opened(choose(downs) && logged(line, before), "the home page " + name);
  }
  bool window(int downs, const std::string& title) {
    return opened(choose(downs) &&
                      testsupport::waitFor([&] { return shows(title); }, e2e::kWindowLimit),
                  title);
  }
  // A window of the demo's browser whose title (the page's address) holds
  // `title` shows; with `action`, that xdotool command is done to it.
  bool browser(const std::string& title, const std::string& action = "") const {
    std::vector<std::string> argv = {
        "env", "DISPLAY=" + run.display(), "xdotool", "search", "--name", title};
    if (!action.empty()) argv.push_back(action);
    return testsupport::Process::run(argv) == 0;
  }
  // The window that has the keyboard is titled `title`.
  bool focused(const std::string& title) const {
    return testsupport::waitFor(
        [&] {
          std::string name;
          testsupport::Process::run(
              {"env", "DISPLAY=" + run.display(), "xdotool", "getactivewindow", "getwindowname"},
              &name);
          return name == title + "\n";
        },
        e2e::kWindowLimit);
  }
  // The demo's log holds `line` once more than it did before.
  bool demoSaid(const std::string& line, size_t before) const {
    return run.waitForLog(e2e::DemoRun::Log::Demo, line, before + 1, e2e::kWindowLimit);
  }
  // A second start of the program with `args`: it hands over to the first
  // and ends with 255; the time it took is printed.
  void startAgain(const std::vector<std::string>& args, const char* what) {
    std::string out;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(255, run.startAgain(args, &out)) << what << ":\n" << out;
    std::printf("tray: the second start (%s) ended after %lld ms\n", what,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count()));
  }
  e2e::DemoRun run;
  std::chrono::steady_clock::time_point m_chosen;
};

TEST_F(TrayShellJourney, EveryMenuEntryOpensWhatItSays) {
  run.setEnvironment({e2e::kCrashedBeforeTheStart});
  ASSERT_TRUE(run.start()) << run.output();
  // The crash before the start: asked, Send. The collector gets the
  // report with the log of the crashed start, and neither the password nor
  // any token (the checks hold four secrets).
  e2e::answerTheCrashQuestion(run, true, true);
  {
    const std::vector<std::string> crashes = e2e::crashReportsKept(run);
    ASSERT_EQ(1u, crashes.size());
    const std::string& report = crashes.front();
    EXPECT_NE(std::string::npos, report.find("\"signal\":6")) << report.substr(0, 2000);
    EXPECT_NE(std::string::npos, report.find("Command line: --simulate_crash"))
        << report.substr(0, 2000);
    EXPECT_EQ(4u, e2e::accountSecrets(run).size());
    for (const std::string& secret : e2e::accountSecrets(run))
      EXPECT_EQ(std::string::npos, report.find(secret))
          << "a secret in the crash report: " << secret;
  }
  ASSERT_TRUE(run.waitForScreen(e2e::signedIn, e2e::kWindowLimit))
      << e2e::keptScreenshot(run, "tray-no-home.png");
  const e2e::Band t = tray();
  ASSERT_TRUE(t.found()) << "no tray on the run's display";
  const e2e::Grab before = run.grab();

  // Signed in, no meeting: Show, Show Team Chat, Host a Meeting, Join a
  // Meeting, View wall, In-meeting Commands, Preferences, Report a
  // problem, About, Close.
  EXPECT_TRUE(page(4, "join")) << e2e::keptScreenshot(run, "tray-join.png");
  {
    // The menu as it opens, for people (the README's picture).
    ASSERT_TRUE(run.click(t.centreX(), t.centreY()));
    e2e::Grab g;
    ASSERT_TRUE(run.waitForScreen(menuShown, e2e::kWindowLimit, &g));
    ASSERT_TRUE(run.key("Down"));
    g = run.grab();
    EXPECT_TRUE(e2e::writePng(g, g.width - 260, 0, g.width, 300,
                              e2e::screenshotFolder(run) + "tray-menu.png"));
    ASSERT_TRUE(run.key("Escape"));
    ASSERT_TRUE(
        run.waitForScreen([](const e2e::Grab& s) { return !menuShown(s); }, e2e::kWindowLimit));
  }
  EXPECT_TRUE(page(9, "about"));
  // Report a problem, sent from the keyboard: what happened typed into the
  // focused field, the log and the last crash report attached (the form's
  // defaults), Tab to Send, Enter. The collector gets the report with both,
  // and no secret of the account's in it.
  {
    ASSERT_TRUE(page(8, "report"));
    ASSERT_TRUE(run.focusOn("Quorivox", e2e::kWindowLimit));
    ASSERT_NO_FATAL_FAILURE(e2e::sendAProblemReport(run, "The sound stopped in my meeting",
                                                    "tray-report-not-sent.png", true));
  }

  EXPECT_TRUE(window(7, "Preferences - Quorivox"));
  // Show Team Chat, and Show: with the welcome view off (the demo's), a
  // signed-in user's main screen is the team chat; put away, Show brings
  // it back.
  EXPECT_TRUE(window(2, "Team Chat - Quorivox"));
  EXPECT_TRUE(minimize("Team Chat - Quorivox"));
  EXPECT_TRUE(window(1, "Team Chat - Quorivox"));
  {
    const size_t before = occurrences(run.clientLog(), "wall opened in the browser");
    EXPECT_TRUE(opened(choose(5) && logged("wall opened in the browser", before), "the wall"))
        << run.clientLog();
    // The demo's browser shows it (the window titled with the wall's
    // address); closed again, so that it takes no keys meant for the
    // windows after it.
    EXPECT_TRUE(testsupport::waitFor([&] { return browser("/wall/"); }, e2e::kWindowLimit))
        << e2e::keptScreenshot(run, "tray-no-wall.png");
    EXPECT_TRUE(browser("/wall/", "windowkill"));
    EXPECT_TRUE(testsupport::waitFor([&] { return !browser("/wall/"); }, e2e::kWindowLimit));
  }

  // A second start hands over to the first and ends: with nothing to do,
  // the first brings its main screen forward (the team chat, put away
  // before), with the keyboard's focus.
  EXPECT_TRUE(minimize("Team Chat - Quorivox"));
  startAgain({}, "nothing");
  EXPECT_TRUE(
      testsupport::waitFor([&] { return shows("Team Chat - Quorivox"); }, e2e::kWindowLimit))
      << e2e::keptScreenshot(run, "tray-second-start-nothing.png");
  EXPECT_TRUE(focused("Team Chat - Quorivox"));
  // A call link, as a browser's opener hands it over: the phone calls the
  // number (the demo's refusing callee: the call ends by itself, and its
  // audio's session with it: the menu offers hosting again).
  {
    const size_t before = occurrences(run.demoLog(), "demo: phone call +15550125 finished");
    const size_t sessions = occurrences(run.clientLog(), "[app] session start ");
    startAgain({"tel:+15550125"}, "tel link");
    EXPECT_TRUE(demoSaid("demo: phone call +15550125 finished", before)) << run.demoLog();
    // The call's session was asked for before its end came.
    EXPECT_TRUE(logged("[app] session start ", sessions));
    EXPECT_TRUE(testsupport::waitFor([&] { return shows("Phone - Quorivox"); }, e2e::kWindowLimit));
    EXPECT_TRUE(minimize("Phone - Quorivox"));
  }
  EXPECT_TRUE(
      testsupport::waitFor([&] { return run.trayItemShown("Host a Meeting"); }, e2e::kWindowLimit));

  // Host a Meeting: the meeting window, and the icon shows it.
  ASSERT_TRUE(window(3, "Meeting - Quorivox")) << e2e::keptScreenshot(run, "tray-no-meeting.png");
  EXPECT_TRUE(logged("[app] session started", 0)) << run.clientLog();
  EXPECT_TRUE(run.waitForScreen(
      [&](const e2e::Grab& g) { return e2e::changedPixels(before, g, t) > 20; }, e2e::kWindowLimit))
      << e2e::keptScreenshot(run, "tray-icon-same.png");
  // In a meeting: Show, Show Team Chat, Leave Meeting, View wall,
  // In-meeting Commands (Show Dial-in Numbers, Show Attendee List, Show
  // Chat, Invite Others, ...), ...
  {
    const size_t before = occurrences(run.clientLog(), "[app] home page: invite");
    EXPECT_TRUE(opened(choose(5, {"Right", "Down", "Down", "Down"}) &&
                           logged("[app] home page: invite", before),
                       "the invitation"))
        << e2e::keptScreenshot(run, "tray-no-invite.png");
  }
  EXPECT_TRUE(choose(3));
  EXPECT_TRUE(testsupport::waitFor([&] { return !shows("Meeting - Quorivox"); }, e2e::kWindowLimit))
      << e2e::keptScreenshot(run, "tray-meeting-stays.png");

  // A meeting link handed over by a second start joins that meeting;
  // Leave Meeting again.
  {
    const size_t before = occurrences(run.clientLog(), "[app] session started");
    startAgain({"qzv://--join%207000001"}, "meeting link");
    EXPECT_TRUE(logged("[app] session started", before)) << run.clientLog();
    EXPECT_TRUE(
        testsupport::waitFor([&] { return shows("Meeting - Quorivox"); }, e2e::kWindowLimit))
        << e2e::keptScreenshot(run, "tray-link-no-meeting.png");
    EXPECT_TRUE(choose(3));
    EXPECT_TRUE(
        testsupport::waitFor([&] { return !shows("Meeting - Quorivox"); }, e2e::kWindowLimit));
  }
  // The password room from the join page, by keyboard: its ID and Enter,
  // the password asked, the password and Enter: the meeting, and the icon
  // shows it again.
  {
    const e2e::Grab idle = run.grab();
    ASSERT_TRUE(page(4, "join"));
    ASSERT_TRUE(run.focusOn("Quorivox", e2e::kWindowLimit));
    const size_t asked = occurrences(run.clientLog(), "join of 7000002 refused: password_needed");
    const size_t before = occurrences(run.clientLog(), "[app] session started");
    ASSERT_TRUE(run.type("7000002") && run.key("Return"));
    EXPECT_TRUE(logged("join of 7000002 refused: password_needed", asked))
        << e2e::keptScreenshot(run, "tray-no-password-asked.png");
    ASSERT_TRUE(run.type("room-pass-7002") && run.key("Return"));
    EXPECT_TRUE(logged("[app] session started", before))
        << e2e::keptScreenshot(run, "tray-password-room-not-joined.png");
    EXPECT_TRUE(
        testsupport::waitFor([&] { return shows("Meeting - Quorivox"); }, e2e::kWindowLimit));
    EXPECT_TRUE(run.waitForScreen(
        [&](const e2e::Grab& g) { return e2e::changedPixels(idle, g, t) > 20; }, e2e::kWindowLimit))
        << e2e::keptScreenshot(run, "tray-icon-same-on-join.png");
    EXPECT_TRUE(choose(3));
    EXPECT_TRUE(
        testsupport::waitFor([&] { return !shows("Meeting - Quorivox"); }, e2e::kWindowLimit));
  }

  // Close: the program ends by itself, and the run with it.
  ASSERT_TRUE(choose(10));
  EXPECT_TRUE(logged("Main runloop completed", 0)) << run.clientLog();
  EXPECT_EQ(0, run.quit()) << run.output();
  EXPECT_EQ("", e2e::sanitizerReports(testsupport::readFile(run.folder() + "/run/client.log")));
}

} // namespace
