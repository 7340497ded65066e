// The program as a real process on the test program's private X server and
// buses: start-up, the tray window's script main, a quit by SIGTERM and the
// ordered shutdown, with the order of the log lines as the oracle; a reload
// the scripts ask for; the first run's preference; help and a second
// instance ending the start; a GTK option consumed before the command line
// is parsed.

#include "support/GrowingFile.h"
#include "support/Process.h"
#include "support/ProgramDesktop.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::Process;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ProgramEntry : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string missing = testsupport::ProgramDesktop::missingTools();
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
    testsupport::ProgramDesktop::instance();
    // GTK's and fontconfig's caches and libdbus's connection state live as long as
    // the process.
    std::ofstream(home.file("lsan.supp"))
        << "leak:libfontconfig.so\nleak:libglib-2.0.so\nleak:libgtk-3.so\nleak:libgdk-3.so\n"
           "leak:libgio-2.0.so\nleak:libdbusmenu\nleak:libayatana\nleak:libpango\n"
           "leak:libdbus-1.so\nleak:libdbus-c++-1.so\n";
  }

  std::vector<std::string> environment(bool multipleInstances = true) {
    std::vector<std::string> env = {"Home=" + home.path(), "VX_DEPLOYMENT=",
                                    "LSAN_OPTIONS=suppressions=" + home.file("lsan.supp"),
                                    "http_proxy=", "https_proxy="};
    if (multipleInstances) env.push_back("QZV_MULTIPLE_INSTANCES=1");
    return env;
  }

  void start(Process& program, const std::vector<std::string>& args, std::vector<std::string> env) {
    std::vector<std::string> argv = {VX_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    Process::Options options;
    options.env = std::move(env);
    program.start(argv, options);
  }

  std::string log() { return readAll(home.file(".qzv/QZV.log")); }

  bool waitForLog(const std::string& needle) {
    return qzvLog.waitFor(needle, 0, testsupport::kPeerStartLimit) != std::string::npos;
  }

  // Starts the program, waits for the tray document's main, ends it with
  // SIGTERM and returns its exit status.
  int startAndTerminate(const std::vector<std::string>& args) {
    Process program;
    start(program, args, environment());
    EXPECT_TRUE(waitForLog("Calling script main COMPLETED")) << log();
    EXPECT_EQ(0, ::kill(program.pid(), SIGTERM));
    const int status = program.wait(testsupport::kPeerStartLimit);
    EXPECT_EQ(0, status) << program.output(Process::Stderr);
    return status;
  }

  testsupport::TempDir home;
  // The program's log as it grows (the program makes its folder).
  testsupport::GrowingFile qzvLog{home.file(".qzv/QZV.log")};
};

// Each line after the one before it.
void expectInOrder(const std::string& text, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& line : lines) {
    const size_t found = text.find(line, at);
    ASSERT_NE(std::string::npos, found) << "\"" << line << "\" missing or out of order in\n"
                                        << text;
    at = found + line.size();
  }
}

TEST_F(ProgramEntry, StartsRunsTheTrayWindowAndShutsDownInOrder) {
  EXPECT_EQ(0, startAndTerminate({}));
  expectInOrder(log(), {"New application instance...",
                        "***** App event: Application Started. installation_id: ",
                        "KVXApplication start", "Calling script main COMPLETED",
                        "Termination signal: leaving the meeting and exiting",
                        "Main runloop completed", "***** App event: Application Stopped"});
  EXPECT_EQ(std::string::npos, log().find("Failed to start application"));
}

// A reload the scripts ask for: the first tray window (a document named on
// the command line, which counts as the application's own) asks for one
// once its main has run, and closes; the second loads the archive's tray document, whose main gets
// the reload arguments; the application core is not started again.
TEST_F(ProgramEntry, AReloadTheScriptsAskForRunsASecondTrayWindowWithItsArguments) {
  const std::string doc = home.file("reloader.html");
  std::ofstream(doc)
      << "<html><head><script>\n"
         "view.app = { main: function () {\n"
         "  setTimeout(function () {\n"
         "    view.native().util.requestReload({ request: 'try-again', mode: '' });\n"
         "    view.close();\n"
         "  }, 0);\n"
         "  return true;\n"
         "} };\n"
         "</script></head><body></body></html>\n";
  Process program;
  start(program, {"--ui", "file://" + doc}, environment());
  // The second tray window's main has run.
  ASSERT_TRUE(qzvLog.waitUntil(
      [&](const std::string& t) {
        const size_t at = t.find("[app] reload: try-again");
        return at != std::string::npos &&
               t.find("Calling script main COMPLETED", at) != std::string::npos;
      },
      testsupport::kPeerStartLimit))
      << log();
  EXPECT_EQ(0, ::kill(program.pid(), SIGTERM));
  EXPECT_EQ(0, program.wait(testsupport::kPeerStartLimit)) << program.output(Process::Stderr);
  const std::string text = log();
  expectInOrder(text, {"KVXApplication start", "Calling script main STARTED",
                       "Calling script main COMPLETED", "Reload=", "Calling script main STARTED",
                       "[app] reload: try-again", "Calling script main COMPLETED",
                       "Termination signal: leaving the meeting and exiting",
                       "Main runloop completed", "***** App event: Application Stopped"});
  size_t starts = 0;
  for (size_t at = text.find("KVXApplication start"); at != std::string::npos;
       at = text.find("KVXApplication start", at + 1))
    ++starts;
  EXPECT_EQ(1u, starts) << text;
}

TEST_F(ProgramEntry, FirstNormalExitClearsFirstRun) {
  startAndTerminate({});
  const std::string prefs = readAll(home.file(".qzv/QZV.json"));
  EXPECT_NE(std::string::npos, prefs.find("\"first_run\":false")) << prefs;
  EXPECT_NE(std::string::npos, prefs.find("\"share_main_window\":false")) << prefs;
}

// A start after a self-update leaves the preference as it was.
TEST_F(ProgramEntry, UpdatedStartLeavesFirstRun) {
  ::mkdir(home.file(".qzv").c_str(), 0700);
  std::ofstream(home.file(".qzv/QZV.json")) << "{\"general\": {\"first_run\": true}}";
  startAndTerminate({"-u", "10"});
  const std::string prefs = readAll(home.file(".qzv/QZV.json"));
  EXPECT_NE(std::string::npos, prefs.find("\"first_run\":true")) << prefs;
}

// Advanced logging: QZV_LOG_EXTENDED present (even empty) or the level word
// "extended"; the proxy: the effective one (here the environment's, reduced
// to host and port).
TEST_F(ProgramEntry, StartParametersFromTheEnvironmentAndPreferences) {
  const struct {
    std::vector<std::string> env;
    const char* level;
    const char* line;
  } cases[] = {
      {{}, nullptr, "Start parameters: advanced logging off, proxy none"},
      {{"QZV_LOG_EXTENDED="}, "normal", "Start parameters: advanced logging on, proxy none"},
      {{}, "extended", "Start parameters: advanced logging on, proxy none"},
      {{"http_proxy=http://user:pw@127.0.0.1:3128/"},
       nullptr,
       "Start parameters: advanced logging off, proxy 127.0.0.1:3128"},
  };
  for (const auto& c : cases) {
    ::unlink(home.file(".qzv/QZV.log").c_str());
    ::unlink(home.file(".qzv/QZV.json").c_str());
    if (c.level) {
      ::mkdir(home.file(".qzv").c_str(), 0700);
      std::ofstream(home.file(".qzv/QZV.json"))
          << "{\"startup\": {\"log_level\": \"" << c.level << "\"}}";
    }
    Process program;
    std::vector<std::string> env = environment();
    env.insert(env.end(), c.env.begin(), c.env.end());
    start(program, {}, env);
    EXPECT_TRUE(waitForLog("Calling script main COMPLETED")) << log();
    EXPECT_NE(std::string::npos, log().find(c.line)) << c.line << "\n" << log();
    EXPECT_EQ(std::string::npos, log().find("user:pw")) << log();
    EXPECT_EQ(0, ::kill(program.pid(), SIGTERM));
    EXPECT_EQ(0, program.wait(testsupport::kPeerStartLimit)) << program.output(Process::Stderr);
  }
}

// Under Wayland the program asks GTK for its X11 back end; under X11 it
// leaves the variable alone.
TEST_F(ProgramEntry, WaylandSessionsRunOnX11) {
  const char* inherited = std::getenv("GDK_BACKEND");
  const std::pair<std::string, std::string> cases[] = {
      {"XDG_SESSION_TYPE=wayland", "Display server: Wayland, GDK_BACKEND=x11"},
      {"XDG_SESSION_TYPE=x11",
       std::string("Display server: X11, GDK_BACKEND=") + (inherited ? inherited : "(unset)")},
  };
  for (const auto& c : cases) {
    ::unlink(home.file(".qzv/QZV.log").c_str());
    Process program;
    std::vector<std::string> env = environment();
    env.push_back(c.first);
    start(program, {}, env);
    EXPECT_TRUE(waitForLog("Calling script main COMPLETED")) << log();
    EXPECT_NE(std::string::npos, log().find(c.second)) << c.second << "\n" << log();
    EXPECT_EQ(0, ::kill(program.pid(), SIGTERM));
    EXPECT_EQ(0, program.wait(testsupport::kPeerStartLimit)) << program.output(Process::Stderr);
  }
}

TEST_F(ProgramEntry, HelpEndsTheStartWithFailure) {
  Process program;
  start(program, {"--help"}, environment());
  EXPECT_EQ(255, program.wait(testsupport::kPeerStartLimit)) << program.output(Process::Stderr);
  EXPECT_NE(std::string::npos, program.output().find("USAGE:"));
  EXPECT_NE(std::string::npos, log().find("Failed to start application")) << log();
}

// GTK takes its own options before the command line is parsed and logged.
TEST_F(ProgramEntry, GtkOptionsNeverReachTheCommandLine) {
  startAndTerminate({"--class=VxTest", "--join", "123456789"});
  EXPECT_NE(std::string::npos, log().find("Command line: --join 123456789 \n")) << log();
  EXPECT_EQ(std::string::npos, log().find("VxTest")) << log();
}

// A second start hands its command line to the running one and ends with -1.
TEST_F(ProgramEntry, SecondInstanceHandsOverAndEnds) {
  Process first;
  start(first, {}, environment(false));
  ASSERT_TRUE(waitForLog("Calling script main COMPLETED")) << log();
  Process second;
  start(second, {"--join", "987654321"}, environment(false));
  EXPECT_EQ(255, second.wait(testsupport::kPeerStartLimit)) << second.output(Process::Stderr);
  EXPECT_EQ(0, ::kill(first.pid(), SIGTERM));
  EXPECT_EQ(0, first.wait(testsupport::kPeerStartLimit)) << first.output(Process::Stderr);
}

} // namespace
