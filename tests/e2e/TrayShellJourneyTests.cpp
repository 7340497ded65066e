// The tray as a person uses it on scripts/run: the client's icon in the
// private display's tray (trayer, at the top right) clicked, its menu's
// entries taken with the keyboard (xdotool), each opening what it says, in
// order: the join page, About, the problem report, the preferences, the
// team chat (Show Team Chat, and Show: the main screen), the wall in the
// browser; then hosting a
// meeting (the icon's picture changes), its in-meeting command Invite
// Others, Leave Meeting, and Close, which ends the program.

#include "DemoRun.h"
#include "JourneySteps.h"
#include "MeetingScreen.h"
#include "support/Process.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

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
    return run.waitForScreen([](const e2e::Grab& g) { return !menuShown(g); }, e2e::kWindowLimit);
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
    return testsupport::waitFor([&] { return occurrences(run.clientLog(), line) > before; },
                                e2e::kWindowLimit);
  }
  bool page(int downs, const std::string& name) {
    const std::string line = "[app] home page: " + name;
    const size_t before = occurrences(run.clientLog(), line);
    return choose(downs) && logged(line, before);
  }
  bool window(int downs, const std::string& title) {
    return choose(downs) && testsupport::waitFor([&] { return shows(title); }, e2e::kWindowLimit);
  }

  e2e::DemoRun run;
};

TEST_F(TrayShellJourney, EveryMenuEntryOpensWhatItSays) {
  ASSERT_TRUE(run.start()) << run.output();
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
  EXPECT_TRUE(page(8, "report"));
  EXPECT_TRUE(window(7, "Preferences - Quorivox"));
  // Show Team Chat, and Show: with the welcome view off (the demo's), a
  // signed-in user's main screen is the team chat; put away, Show brings
  // it back.
  EXPECT_TRUE(window(2, "Team Chat - Quorivox"));
  EXPECT_TRUE(minimize("Team Chat - Quorivox"));
  EXPECT_TRUE(window(1, "Team Chat - Quorivox"));
  {
    const size_t before = occurrences(run.clientLog(), "wall opened in the browser");
    EXPECT_TRUE(choose(5) && logged("wall opened in the browser", before)) << run.clientLog();
  }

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
    EXPECT_TRUE(choose(5, {"Right", "Down", "Down", "Down"}) &&
                logged("[app] home page: invite", before))
        << e2e::keptScreenshot(run, "tray-no-invite.png");
  }
  EXPECT_TRUE(choose(3));
  EXPECT_TRUE(testsupport::waitFor([&] { return !shows("Meeting - Quorivox"); }, e2e::kWindowLimit))
      << e2e::keptScreenshot(run, "tray-meeting-stays.png");

  // Close: the program ends by itself, and the run with it.
  ASSERT_TRUE(choose(10));
  EXPECT_TRUE(logged("Main runloop completed", 0)) << run.clientLog();
  EXPECT_EQ(0, run.quit()) << run.output();
  EXPECT_EQ("", e2e::sanitizerReports(testsupport::readFile(run.folder() + "/run/client.log")));
}

} // namespace
