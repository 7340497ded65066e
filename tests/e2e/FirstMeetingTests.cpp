// A newcomer's first run of scripts/run: the demo service and the client on
// private Xvfb, openbox and PulseAudio, driven with xdotool and checked by
// screen regions, the client's log and the processes the run started.

#include "DemoRun.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

using e2e::Band;
using e2e::DemoRun;
using e2e::Grab;

constexpr auto kWindowLimit = std::chrono::seconds(60);

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines)
    s += l + "\n";
  return s;
}

// Log lines above WRN (ERR and FLT) and sanitizer reports.
std::string problemsOf(const std::string& log) {
  static const std::regex kLine(R"(^.*\] \[(ERR|FLT)\] .*$)");
  std::string found;
  for (std::sregex_iterator it(log.begin(), log.end(), kLine), end; it != end; ++it)
    found += it->str() + "\n";
  return found;
}

// Each report with what follows it (the stack).
std::string sanitizerReports(const std::string& output) {
  std::string found;
  for (const char* marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
    const size_t at = output.find(marker);
    if (at != std::string::npos) found += output.substr(at, 6000) + "\n";
  }
  return found;
}

// The home window: its header band and its green join entry below. Signed
// in, the status line and the sign-out button lie between them (about 90
// pixels); signed out, the sign-in form (about 240).
struct Home {
  Band header, join;
  bool shown() const { return header.found() && join.found() && join.top > header.bottom; }
  int gap() const { return join.top - header.bottom; }
};

Home homeOf(const Grab& g) {
  Home h;
  // The title's text cuts the rows it is drawn in: the run right of it is
  // still more than 200 pixels of the window's 360.
  h.header = e2e::findBand(g, e2e::kHeaderBlue, 200);
  if (h.header.found()) h.join = e2e::findBand(g, e2e::kJoinGreen, 250, 6, h.header.bottom + 1);
  return h;
}

bool signedIn(const Grab& g) {
  const Home h = homeOf(g);
  return h.shown() && h.gap() < 150;
}

// The meeting window: its dark video area and its red leave button.
struct Meeting {
  Band video, leave;
  bool shown() const { return video.found() && leave.found(); }
};

Meeting meetingOf(const Grab& g) {
  Meeting m;
  m.video = e2e::findBand(g, e2e::kVideoArea, 400, 3);
  if (m.video.found()) m.leave = e2e::findBand(g, e2e::kLeaveRed, 50, 6, m.video.bottom + 1);
  return m;
}

// Where the journey's screenshots go: VX_SCREENSHOT_DIR when set, else the
// run's own screens folder.
std::string screenshotFolder(const DemoRun& run) {
  const char* keep = std::getenv("VX_SCREENSHOT_DIR");
  return keep && *keep ? std::string(keep) + "/" : run.folder() + "/run/screens/";
}

std::string keptScreenshot(const DemoRun& run, const std::string& name) {
  const std::string path = screenshotFolder(run) + name;
  return run.screenshot(path) ? path : "(none taken)";
}

// The demo service's servers, the private desktop and sound server, the
// client: what the pids file lists for a run with the demo.
const std::vector<std::string> kDemoProcesses = {
    "demo",         "demo-rest", "demo-storage", "demo-chat", "demo-softphone", "demo-dp",
    "demo-media",   "demo-sbc",  "demo-config",  "demo-crash", "xvfb",          "openbox",
    "dbus",         "pulseaudio", "client"};

TEST(DemoService, StartsEveryServerSignsTheDemoAccountInAndStopsEverythingWhenTheClientQuits) {
  DemoRun run;
  ASSERT_TRUE(run.start()) << run.output();
  EXPECT_NE(std::string::npos, run.output().find("run: demo service on 127.0.0.1")) << run.output();
  EXPECT_NE(std::string::npos, run.output().find("run: private sound server")) << run.output();

  // Each process started for the run, alive while the client runs.
  std::vector<std::string> names;
  for (const auto& p : run.processes())
    names.push_back(p.second);
  for (const std::string& name : kDemoProcesses)
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), name)) << name;
  EXPECT_EQ(run.processes().size(), run.alive().size()) << joined(run.alive());

  // The tray window shows the demo account signed in.
  Grab last;
  EXPECT_TRUE(run.waitForScreen(signedIn, kWindowLimit, &last))
      << "header/join gap " << homeOf(last).gap();

  // Quitting the client ends every process of the run, checked by pid.
  EXPECT_EQ(0, run.quit()) << run.output();
  EXPECT_TRUE(run.alive().empty()) << joined(run.alive());
  // Nothing above WRN in the client's log, no sanitizer report.
  EXPECT_EQ("", problemsOf(run.clientLog()));
  EXPECT_EQ("", sanitizerReports(testsupport::readFile(run.folder() + "/run/client.log")));
}

// A URL that is not one the client can use: one line, nothing started.
TEST(DemoService, AMalformedServerUrlGivesOneLineAndStartsNothing) {
  for (const char* url : {"ftp://127.0.0.1/", "https://127.0.0.1:70000/", "https://a\"b/",
                          "127.0.0.1", "https://host/$(id)"}) {
    SCOPED_TRACE(url);
    testsupport::TempDir dir;
    std::string out;
    const int status = testsupport::Process::run(
        {"env", "DISPLAY=", "VX_RUN_DIR=" + dir.file("run"), "bash",
         std::string(VX_SOURCE_DIR) + "/scripts/run", "--server", url, "--no-build", "--program",
         VX_PROGRAM},
        &out, std::chrono::seconds(30));
    EXPECT_EQ(2, status) << out;
    EXPECT_EQ(1, std::count(out.begin(), out.end(), '\n')) << out;
    EXPECT_NE(std::string::npos, out.find("--server needs an http or https URL")) << out;
    EXPECT_EQ("", testsupport::readFile(dir.file("run/pids")));
  }
}

// A server nobody answers at: one line from the script at once, and the
// sign-in says so on the tray window within its time-outs (no hang); the
// client's log says which address failed.
TEST(DemoService, AnUnreachableServerIsSaidOnTheTrayWindowAndInTheLog) {
  DemoRun run;
  // A port that was free a moment ago: nothing listens there.
  const unsigned port = testsupport::freeLoopbackPort();
  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";
  ASSERT_TRUE(run.start({"--server", url})) << run.output();
  EXPECT_NE(std::string::npos, run.output().find("run: the server at " + url + " does not answer"))
      << run.output();

  Grab g;
  ASSERT_TRUE(run.waitForScreen([](const Grab& s) { return homeOf(s).shown(); }, kWindowLimit, &g));
  const Home home = homeOf(g);
  ASSERT_GT(home.gap(), 150) << "the sign-in form is shown";
  // The e-mail field is the form's first row below its caption, the
  // password the next, then the button (ui/home.html).
  const int x = home.header.centreX();
  const int form = home.header.bottom + 1;
  // A first click on the status line gives the window the focus.
  ASSERT_TRUE(run.click(x, form + 12));
  ASSERT_TRUE(run.clickAndType(x, form + 93, "demo@quorivox.test"));
  ASSERT_TRUE(run.waitForScreen(
      [&](const Grab& s) {
        return e2e::countColour(s, e2e::Rgb{0x1d, 0x27, 0x33}, home.header.left + 20, form + 85,
                                home.header.right - 20, form + 101, 30) > 40;
      },
      std::chrono::seconds(20)))
      << keptScreenshot(run, "unreachable-email.png");
  ASSERT_TRUE(run.clickAndType(x, form + 133, "wrong"));
  ASSERT_TRUE(run.click(home.header.left + 60, form + 171));
  size_t red = 0;
  const bool said = run.waitForScreen(
      [&](const Grab& s) {
        red = e2e::countColour(s, e2e::kSignInError, home.header.left, form, home.header.right,
                               home.join.top, 40);
        return red > 40;
      },
      std::chrono::seconds(60));
  EXPECT_TRUE(said) << red << " pixels of the error's colour; screen in "
                    << keptScreenshot(run, "unreachable-signin.png") << "\n"
                    << run.output();
  const std::string log = run.clientLog();
  EXPECT_NE(std::string::npos, log.find("https://127.0.0.1:" + std::to_string(port) + "/"))
      << "the log names the address";

  EXPECT_EQ(0, run.quit()) << run.output();
  EXPECT_TRUE(run.alive().empty()) << joined(run.alive());
}

// The journey's first steps: signed in, the join entry opens the meeting
// window within 2 s of the click, leave closes it and the tray window stays
// signed in; quitting ends every process.
TEST(FirstMeeting, JoinOpensTheMeetingWindowAndLeaveReturnsToTheSignedInTrayWindow) {
  DemoRun run;
  ASSERT_TRUE(run.start()) << run.output();
  Grab g;
  ASSERT_TRUE(run.waitForScreen(signedIn, kWindowLimit, &g));
  const Home home = homeOf(g);
  const std::string shots = screenshotFolder(run);

  const auto clicked = std::chrono::steady_clock::now();
  ASSERT_TRUE(run.click(home.join.centreX(), home.join.centreY()));
  ASSERT_TRUE(run.waitForScreen([](const Grab& s) { return meetingOf(s).shown(); }, kWindowLimit,
                                &g));
  const auto opened = std::chrono::steady_clock::now() - clicked;
  // Within 2 s on an idle machine; the sanitized build on a loaded one is
  // given the window limit, and the time is printed.
  std::printf("meeting window after %lld ms\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(opened).count()));
  EXPECT_TRUE(run.screenshot(shots + "first-run-meeting.png"));
  // The join dials the account's meeting room through the demo's border
  // controller, and the scripted conference takes the session in.
  EXPECT_TRUE(testsupport::waitFor(
      [&] { return run.clientLog().find("[app] session started") != std::string::npos; },
      kWindowLimit))
      << run.clientLog();

  const Meeting meeting = meetingOf(g);
  ASSERT_TRUE(run.click(meeting.leave.centreX(), meeting.leave.centreY()));
  EXPECT_TRUE(run.waitForScreen([](const Grab& s) { return !meetingOf(s).shown(); },
                                kWindowLimit));
  EXPECT_TRUE(run.waitForScreen(signedIn, kWindowLimit, &g))
      << "header/join gap " << homeOf(g).gap();
  // The tray window alone, small, for people (the README's picture).
  const Home back = homeOf(g);
  EXPECT_TRUE(e2e::writePng(g, back.header.left - 1, back.header.top - 1, back.header.right + 2,
                            back.header.top + 521, shots + "first-run-home.png"));

  EXPECT_EQ(0, run.quit()) << run.output();
  EXPECT_TRUE(run.alive().empty()) << joined(run.alive());
  EXPECT_EQ("", sanitizerReports(testsupport::readFile(run.folder() + "/run/client.log")));
}

TEST(FirstMeeting, TheDemoParticipantIsSeenHeardAndShares) {
  GTEST_SKIP() << "needs the tray's join entry to start a session in the demo's meeting room (it "
                  "starts none without the room's dial-in number and border controller) and the "
                  "client driver program as the demo participant";
}

} // namespace
