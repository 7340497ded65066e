// The demo service as scripts/run starts it: every server and the client on
// private Xvfb, openbox and PulseAudio (after a crash on purpose, whose
// question is answered Don't send), what a malformed or unreachable
// server URL gives, and everything stopped when the client quits; checked
// by screen regions, the client's log and the processes the run started.
// The newcomer's day with the program is NewcomerDayTests.cpp.

#include "CrashSteps.h"
#include "DemoRun.h"
#include "MeetingScreen.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

using e2e::DemoRun;
using e2e::Grab;
using e2e::Home;
using e2e::homeOf;
using e2e::joined;
using e2e::keptScreenshot;
using e2e::kWindowLimit;
using e2e::problemsOf;
using e2e::sanitizerReports;
using e2e::signedIn;

// The demo service's servers, the private desktop and sound server, the
// client: what the pids file lists for a run with the demo.
const std::vector<std::string> kDemoProcesses = {"demo",
                                                 "demo-rest",
                                                 "demo-storage",
                                                 "demo-chat",
                                                 "demo-softphone",
                                                 "demo-dp",
                                                 "demo-media",
                                                 "demo-sbc",
                                                 "demo-config",
                                                 "demo-crash",
                                                 "demo-participant",
                                                 "demo-participant-xvfb",
                                                 "demo-participant-pulseaudio",
                                                 "xvfb",
                                                 "openbox",
                                                 "dbus",
                                                 "pulseaudio",
                                                 "pulseaudio-listener",
                                                 "client"};

// The journeys' problem check: each ERR or FLT line after the lines before
// it (what tells a fault from a race of the run once the temporary folder is
// gone), a line let pass left out but still shown as context.
TEST(JourneyProblemLines, EachComesAfterItsContextAndLetPassOnesStayOut) {
  std::string log;
  auto line = [&](const std::string& level, const std::string& text) {
    log +=
        "[2026-12-30 02:14:14.693] [   2271] [  KVXAPP] [" + level + "] [X.cpp:1] " + text + "\n";
  };
  for (int i = 0; i < 10; ++i)
    line("INF", "step " + std::to_string(i));
  line("FLT", "ClientConnection[0x1] error on WRITE - Broken pipe");
  line("INF", "after");
  line("FLT", "P2PConnection[0x2] error on WRITE - Broken pipe");
  line("ERR", "second");
  const std::string found = problemsOf(log);
  EXPECT_EQ(found.find("step 1\n"), std::string::npos) << found;
  EXPECT_NE(
      found.find("    [2026-12-30 02:14:14.693] [   2271] [  KVXAPP] [INF] [X.cpp:1] step 2\n"),
      std::string::npos)
      << found;
  const size_t first = found.find("] [FLT] [X.cpp:1] ClientConnection");
  const size_t second = found.find("] [ERR] [X.cpp:1] second");
  ASSERT_NE(first, std::string::npos) << found;
  ASSERT_NE(second, std::string::npos) << found;
  EXPECT_LT(found.find("step 9"), first);
  // The let-pass line only as the second one's context, and no line twice.
  EXPECT_NE(found.find(
                "    [2026-12-30 02:14:14.693] [   2271] [  KVXAPP] [FLT] [X.cpp:1] P2PConnection"),
            std::string::npos)
      << found;
  EXPECT_EQ(e2e::occurrences(found, "step 9"), 1u) << found;
  EXPECT_EQ(e2e::occurrences(found, "\n"), 12u) << found;
  EXPECT_EQ(problemsOf("[x] [INF] fine\n[x] [WRN] also fine\n"), "");
}

TEST(DemoService, StartsEveryServerSignsTheDemoAccountInAndStopsEverythingWhenTheClientQuits) {
  DemoRun run;
  // The client crashed before this start (the run's knob): the start asks
  // about the report, and Don't send sends nothing.
  run.setEnvironment({e2e::kCrashedBeforeTheStart});
  ASSERT_TRUE(run.start()) << run.output();
  e2e::answerTheCrashQuestion(run, false);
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

  // A server restarted by its control line: a new process on the same
  // port, named in demo.json, which the demo ends with the others (the
  // crash collector: the client is not talking to it meanwhile).
  const auto server = [&](const char* field) {
    const std::string json = testsupport::readFile(run.folder() + "/run/demo/demo.json");
    std::smatch m;
    const std::regex re(R"("crash": \{\s*"port": (\d+),\s*"pid": (\d+))");
    return std::regex_search(json, m, re) ? std::stoi(m[std::string(field) == "port" ? 1 : 2]) : -1;
  };
  const int port = server("port"), pid = server("pid");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(run.controlDemo("restart crash"));
  EXPECT_TRUE(run.waitForLog(DemoRun::Log::Demo, "demo: crash restarted (pid ", 1, kWindowLimit))
      << run.demoLog();
  EXPECT_EQ(port, server("port"));
  const int restarted = server("pid");
  EXPECT_NE(pid, restarted);
  // Ended (a process not yet reaped runs nothing).
  const auto gone = [](int p) {
    const std::string stat = testsupport::readFile("/proc/" + std::to_string(p) + "/stat");
    const size_t close = stat.rfind(')');
    return ::kill(p, 0) != 0 || stat.empty() ||
           (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
  };
  EXPECT_TRUE(gone(pid)) << "the old server ended";
  // Ended by the restart, not by itself: nothing says it ended.
  EXPECT_EQ(std::string::npos, run.demoLog().find("demo: crash ended")) << run.demoLog();

  // Quitting the client ends every process of the run, checked by pid.
  EXPECT_EQ(0, run.quit()) << run.output();
  const std::vector<std::string> leftOver = run.left();
  EXPECT_TRUE(leftOver.empty()) << joined(leftOver);
  EXPECT_TRUE(testsupport::waitFor([&] { return gone(restarted); }, std::chrono::seconds(5)))
      << "the restarted server ended with the demo";
  // Don't send: nothing reached the collector by the end of the run.
  EXPECT_EQ(std::string::npos, run.demoLog().find("demo: crash report received")) << run.demoLog();
  EXPECT_TRUE(e2e::crashReportsKept(run).empty());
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
    const int status =
        testsupport::Process::run({"env", "DISPLAY=", "VX_RUN_DIR=" + dir.file("run"), "bash",
                                   std::string(VX_SOURCE_DIR) + "/scripts/run", "--server", url,
                                   "--no-build", "--program", VX_PROGRAM},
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
  const std::vector<std::string> leftOver = run.left();
  EXPECT_TRUE(leftOver.empty()) << joined(leftOver);
}

} // namespace
