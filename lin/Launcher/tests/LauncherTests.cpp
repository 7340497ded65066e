#include "launcher/Launcher.h"

#include "support/DesktopSession.h"
#include "support/Process.h"
#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::PrivateBuses;
using testsupport::Process;

// Starts of the program (the helper) on one X server and private buses.
class LauncherTest : public testsupport::DesktopSessionTest {
protected:
  // The first instance, serving until its standard input closes.
  void startFirst() {
    Process::Options options;
    options.env = {"VX_TEST_SERVE=1"};
    first.start({VX_LAUNCHER_INSTANCE}, options);
    ASSERT_NE("", first.waitForLine("SERVING", testsupport::kPeerStartLimit))
        << first.output(Process::Stderr);
  }

  void stopFirst() {
    first.closeStdin();
    EXPECT_EQ(0, first.wait(std::chrono::seconds(30))) << first.output(Process::Stderr);
  }

  // Runs a later start to its end; returns its exit status.
  static int later(const std::vector<std::string>& args, std::string* output,
                   const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv = {"env"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(VX_LAUNCHER_INSTANCE);
    argv.insert(argv.end(), args.begin(), args.end());
    return Process::run(argv, output, std::chrono::seconds(30));
  }

  Process first;
};

// Each later start hands its whole command line over and exits with -1; the
// first instance applies it (or shows itself for an empty one).
TEST_F(LauncherTest, LaterStartsHandOverAndExit) {
  startFirst();
  struct Case {
    std::vector<std::string> args;
    const char* call;
  };
  const Case cases[] = {
      {{}, "CALL showSplashScreen"},
      {{"--join", "123456789", "-n", "my name"},
       "CALL applyCommandLine {\"join\":true,\"credentials\":{\"meetingId\":\"123456789\","
       "\"name\":\"my name\",\"email\":\"\",\"join_password\":\"\"},\"updateCode\":-1}"},
      {{"quorivox://--join%20987654321/"},
       "CALL applyCommandLine {\"join\":true,\"credentials\":{\"meetingId\":\"987654321\","
       "\"name\":\"\",\"email\":\"\",\"join_password\":\"\"},\"updateCode\":-1}"},
      {{"tel:+4930123"}, "CALL applyCommandLine {\"updateCode\":-1,\"tel\":\"+4930123\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    std::string output;
    EXPECT_EQ(255, later(c.args, &output)) << output;
    EXPECT_NE(std::string::npos, output.find("Another instance is already running. Exit."))
        << output;
    EXPECT_EQ(std::string::npos, output.find("MAIN")) << output;
    EXPECT_NE("", first.waitForLine(c.call)) << first.output();
  }
  stopFirst();
}

// With QZV_MULTIPLE_INSTANCES present (even empty) a later start runs its
// main function and hands nothing over.
TEST_F(LauncherTest, MultipleInstancesAllowed) {
  startFirst();
  std::string output;
  EXPECT_EQ(7, later({"--join", "123456789"}, &output,
                     {"QZV_MULTIPLE_INSTANCES=", "VX_TEST_MAIN_RESULT=7"}))
      << output;
  EXPECT_NE(std::string::npos, output.find("MAIN")) << output;
  stopFirst();
  EXPECT_EQ(std::string::npos, first.output().find("CALL")) << first.output();
}

// Alone, or without a display (no services), the main function's result
// comes back unchanged.
TEST_F(LauncherTest, MainResultUnchanged) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"alone", {"VX_TEST_MAIN_RESULT=42"}},
      {"no display", {"VX_TEST_MAIN_RESULT=42", "DISPLAY=:65000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    std::string output;
    EXPECT_EQ(42, later({}, &output, c.second)) << output;
    EXPECT_NE(std::string::npos, output.find("MAIN")) << output;
  }
  // Without a display the start acts alone even while another instance runs.
  startFirst();
  std::string output;
  EXPECT_EQ(3, later({}, &output, {"VX_TEST_MAIN_RESULT=3", "DISPLAY=:65000"})) << output;
  EXPECT_NE(std::string::npos, output.find("Can't open display")) << output;
  stopFirst();
}

TEST(LauncherRun, CallsTheMainFunctionOnceWithoutServices) {
  // No display for this process: the platform stays off.
  testsupport::ScopedEnv display("DISPLAY", ":65000");
  int calls = 0;
  kvx::Launcher launcher;
  EXPECT_EQ(5, launcher.run([&] {
    ++calls;
    return 5;
  }));
  EXPECT_EQ(1, calls);
}

} // namespace
