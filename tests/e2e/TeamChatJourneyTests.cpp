// The team chat on the local demo service as a newcomer meets it: the tray
// signs in and connects the chat, its menu's "Show Team Chat" opens the
// window, the demo contact's line opens with the arrow key, a two-line
// answer typed in the window reaches the contact (who answers), the
// contact's presence changes its dot, and Start meeting opens the meeting
// window.

#include "DemoRun.h"
#include "MeetingScreen.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>

namespace {

using e2e::DemoRun;
using e2e::Grab;
using e2e::keptScreenshot;
using e2e::kWindowLimit;
using e2e::signedIn;

constexpr e2e::Rgb kAway{0xf0, 0xa3, 0x0a};

// The focused window's client area on the screen (xdotool's shell words).
bool focusedWindow(const DemoRun& run, int& x, int& y, int& w, int& h) {
  std::string out;
  if (testsupport::Process::run({"env", "DISPLAY=" + run.display(), "xdotool", "getwindowfocus",
                                 "getwindowgeometry", "--shell"},
                                &out) != 0)
    return false;
  auto word = [&](const std::string& name) {
    std::smatch m;
    return std::regex_search(out, m, std::regex(name + "=(-?[0-9]+)"))
               ? std::atoi(m[1].str().c_str())
               : -1;
  };
  x = word("X"), y = word("Y"), w = word("WIDTH"), h = word("HEIGHT");
  return w > 0 && h > 0;
}

// The middle of the first run of at least `minRun` pixels of the colour in
// the top `rows` rows of the rectangle; x < 0 when there is none.
std::pair<int, int> firstRun(const Grab& g, e2e::Rgb c, int x0, int y0, int w, int rows,
                             int minRun) {
  auto near = [&](e2e::Rgb p) {
    return std::abs(p.r - c.r) <= 6 && std::abs(p.g - c.g) <= 6 && std::abs(p.b - c.b) <= 6;
  };
  for (int y = std::max(0, y0); y < std::min(g.height, y0 + rows); ++y) {
    int run = 0;
    for (int x = std::max(0, x0); x < std::min(g.width, x0 + w); ++x) {
      run = near(g.at(x, y)) ? run + 1 : 0;
      if (run >= minRun) return {x - minRun / 2, y};
    }
  }
  return {-1, -1};
}

TEST(TeamChatJourney, ShowTeamChatOpensItAnAnswerReachesTheContactAndItsDotFollows) {
  DemoRun run;
  ASSERT_TRUE(run.start()) << run.output();
  Grab last;
  ASSERT_TRUE(run.waitForScreen(signedIn, kWindowLimit, &last));
  // The tray connects the chat after the sign-in (its token from the web
  // API, the server from the configuration server).
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return run.clientLog().find("UCC::NetClient assign UID 2001") != std::string::npos; },
      std::chrono::seconds(60)))
      << run.demoLog();
  // The contact writes first: its chat is the newest of the list.
  ASSERT_TRUE(run.controlDemo("chat say Hi, are you there?"));
  ASSERT_TRUE(testsupport::waitFor(
      [&] {
        return run.demoLog().find("demo: chat said \"Hi, are you there?\"") != std::string::npos;
      },
      std::chrono::seconds(20)))
      << run.demoLog();

  ASSERT_TRUE(run.clickTrayItem("Show Team Chat"));
  ASSERT_TRUE(run.focusOn("Team Chat - Quorivox", std::chrono::seconds(60)))
      << keptScreenshot(run, "teamchat-not-shown.png");
  // The list has the focus: Down goes to its first chat and Return opens
  // it, the compose field takes the keys; Shift+Return breaks the line,
  // Return sends.
  ASSERT_TRUE(run.key("Down"));
  ASSERT_TRUE(run.key("Return"));
  // The chat open: its compose row with the blue Send button (below the
  // window's middle; the header's blue is at its top).
  ASSERT_TRUE(run.waitForScreen(
      [](const Grab& g) { return e2e::findBand(g, e2e::kHeaderBlue, 50, 6, g.height / 2).found(); },
      std::chrono::seconds(20), &last))
      << keptScreenshot(run, "teamchat-not-open.png");
  ASSERT_TRUE(run.type("Yes, here"));
  ASSERT_TRUE(run.key("shift+Return"));
  ASSERT_TRUE(run.type("second line"));
  ASSERT_TRUE(run.key("Return"));
  ASSERT_TRUE(testsupport::waitFor(
      [&] {
        return run.demoLog().find("demo: chat heard \"Yes, here\\nsecond line\"") !=
               std::string::npos;
      },
      std::chrono::seconds(30)))
      << run.demoLog() << keptScreenshot(run, "teamchat-not-sent.png");
  // Its answer shows (the window grows a line), then its presence changes
  // its dot to amber.
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return run.demoLog().find("demo: chat said \"Robin here") != std::string::npos; },
      std::chrono::seconds(20)));
  const Grab before = run.grab();
  const size_t amberBefore = e2e::countColour(before, kAway, 0, 0, before.width, before.height, 4);
  ASSERT_TRUE(run.controlDemo("presence away"));
  EXPECT_TRUE(run.waitForScreen(
      [&](const Grab& g) {
        return e2e::countColour(g, kAway, 0, 0, g.width, g.height, 4) >= amberBefore + 40;
      },
      kWindowLimit, &last))
      << keptScreenshot(run, "teamchat-presence.png");
  keptScreenshot(run, "teamchat-journey.png");
  // Start meeting, the green button of the conversation's head (the window
  // is still the focused one), opens the meeting window.
  int wx = 0, wy = 0, ww = 0, wh = 0;
  ASSERT_TRUE(focusedWindow(run, wx, wy, ww, wh));
  std::pair<int, int> start{-1, -1};
  ASSERT_TRUE(run.waitForScreen(
      [&](const Grab& g) {
        start = firstRun(g, e2e::kJoinGreen, wx, wy, ww, 160, 60);
        return start.first >= 0;
      },
      std::chrono::seconds(10), &last))
      << wx << "," << wy << " " << ww << "x" << wh << keptScreenshot(run, "teamchat-no-start.png");
  // A few rows into the button, not on its edge.
  ASSERT_TRUE(run.click(start.first, start.second + 8));
  EXPECT_TRUE(run.focusOn("Meeting - Quorivox", kWindowLimit))
      << keptScreenshot(run, "teamchat-no-meeting.png") << run.clientLog();
  EXPECT_TRUE(testsupport::waitFor(
      [&] { return run.clientLog().find("[app] session started") != std::string::npos; },
      kWindowLimit))
      << run.clientLog();
  keptScreenshot(run, "teamchat-meeting.png");
  EXPECT_TRUE(e2e::leaveMeeting(run)) << keptScreenshot(run, "teamchat-leave-missed.png");
  EXPECT_EQ(0, run.quit()) << run.output();
}

} // namespace
