// Single sign-on as a signed-out newcomer tries it on scripts/run: the
// home's "Single sign-on" opens the demo's sign-on page in the demo's
// browser on the private display (a window titled with the page's
// address); Cancel on the home ends the wait; again, and Allow in the
// browser: the client finds the result page by its window's title (the
// controller's scan of the desktop's windows), takes the code to the web
// API and is signed in, with no code, title or token in its log.

#include "DemoRun.h"
#include "MeetingScreen.h"
#include "support/ScopedEnv.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

namespace {

using e2e::DemoRun;
using e2e::Grab;
using e2e::Home;
using e2e::homeOf;
using e2e::keptScreenshot;
using e2e::kWindowLimit;
using e2e::signedIn;

// The ids of the windows whose names match `pattern` (one a line).
std::string windowsNamed(const DemoRun& run, const std::string& pattern) {
  std::string out;
  testsupport::Process::run(
      {"env", "DISPLAY=" + run.display(), "xdotool", "search", "--name", pattern}, &out);
  return out;
}

bool waitForLog(const DemoRun& run, const std::string& text, std::chrono::seconds limit) {
  return run.waitForLog(DemoRun::Log::Client, text, 1, limit);
}

TEST(SingleSignOnJourney, CancelThenAllowInTheBrowserSignsIn) {
  testsupport::ScopedEnv signedOut("VX_DEMO_SIGNED_OUT", "1");
  DemoRun run;
  ASSERT_TRUE(run.start()) << run.output();
  Grab g;
  ASSERT_TRUE(run.waitForScreen([](const Grab& s) { return homeOf(s).shown(); }, kWindowLimit, &g))
      << keptScreenshot(run, "sso-no-home.png");
  ASSERT_FALSE(signedIn(g));
  const Home home = homeOf(g);
  // The sign-on button beside "Sign in", the waiting page's Cancel
  // (ui/home.html, below the window's header).
  const int left = home.header.left, top = home.header.bottom + 1;
  const std::chrono::seconds limit(60);
  ASSERT_TRUE(run.click(left + 170, top + 164));
  ASSERT_TRUE(
      testsupport::waitFor([&] { return !windowsNamed(run, "api/v4/authorize").empty(); }, limit))
      << keptScreenshot(run, "sso-no-browser.png") << run.output() << run.clientLog();
  EXPECT_TRUE(waitForLog(run, "single sign-on: waiting for the browser", limit));
  ASSERT_TRUE(run.click(left + 53, top + 80));
  EXPECT_TRUE(waitForLog(run, "single sign-on ended: cancelled", limit))
      << keptScreenshot(run, "sso-not-cancelled.png");
  // The page of the cancelled attempt goes (the browser ends with it).
  testsupport::Process::run({"env", "DISPLAY=" + run.display(), "xdotool", "search", "--name",
                             "api/v4/authorize", "windowkill"});
  ASSERT_TRUE(
      testsupport::waitFor([&] { return windowsNamed(run, "api/v4/authorize").empty(); }, limit));

  // The cancelled attempt's page was seen already: this attempt's sight of
  // its own page is the next such line.
  const char* const kPageSeen = "[SSO] get_access_token logged in ";
  const size_t seen = e2e::occurrences(run.clientLog(), kPageSeen);
  ASSERT_TRUE(run.click(left + 170, top + 164));
  ASSERT_TRUE(
      testsupport::waitFor([&] { return !windowsNamed(run, "api/v4/authorize").empty(); }, limit))
      << keptScreenshot(run, "sso-no-browser-again.png");
  // As a person reads the page: the client has seen it (its scan found the
  // page's window, with the login's time) before Allow is chosen. (Allowed
  // before that, the result's page would be the only one it ever sees, and
  // the scan takes a result only after the login page it belongs to.)
  EXPECT_TRUE(run.waitForLog(DemoRun::Log::Client, kPageSeen, seen + 1, limit));
  // Allow: the page's first choice, at the left of the buttons along the
  // bottom of its window (a point of the window's own).
  const std::string page = windowsNamed(run, "api/v4/authorize");
  const std::string id = page.substr(0, page.find('\n'));
  std::string geometry;
  ASSERT_EQ(0, testsupport::Process::run({"env", "DISPLAY=" + run.display(), "xdotool",
                                          "getwindowgeometry", "--shell", id},
                                         &geometry));
  const size_t at = geometry.find("HEIGHT=");
  ASSERT_NE(std::string::npos, at) << geometry;
  const int height = std::atoi(geometry.c_str() + at + 7);
  ASSERT_EQ(0, testsupport::Process::run({"env", "DISPLAY=" + run.display(), "xdotool", "mousemove",
                                          "--window", id, "24", std::to_string(height - 14),
                                          "click", "1"}));
  EXPECT_TRUE(testsupport::waitFor([&] { return !windowsNamed(run, "wall/sso").empty(); }, limit))
      << keptScreenshot(run, "sso-no-result.png");
  EXPECT_TRUE(waitForLog(run, "single sign-on: signed in", limit))
      << keptScreenshot(run, "sso-not-signed-in.png") << run.clientLog();
  EXPECT_TRUE(run.waitForScreen([](const Grab& s) { return signedIn(s); }, limit))
      << keptScreenshot(run, "sso-home-not-signed-in.png");
  // The log is written by a thread of its own: its line may follow the page.
  EXPECT_TRUE(waitForLog(run, "[SSO] get_access_token succeeded", limit)) << run.clientLog();
  const std::string log = run.clientLog();
  // Tokens show only masked ("***").
  EXPECT_FALSE(std::regex_search(log, std::regex("(access|refresh)_token\":\"[^*]")));
  for (const char* secret : {"good-code", "wall/sso"})
    EXPECT_EQ(std::string::npos, log.find(secret))
        << secret << ": " << log.substr(log.find(secret) < 200 ? 0 : log.find(secret) - 200, 300);
  EXPECT_EQ(0, run.quit()) << run.output();
}

} // namespace
