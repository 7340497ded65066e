// The platform start and finish: the masked command-line log line as a
// table, then a real process (tools/platformstart_instance.cpp) on the
// program's private X server and buses: the log line for a join with a
// password and for a launch link, help, the locale rules, two SIGTERMs in a
// meeting, and a simulated crash reaching the crash collector with consent.

#include "Mootline/CommandLineMask.h"

#include "support/Process.h"
#include "support/ProgramDesktop.h"
#include "support/TempDir.h"
#include "support/TestCA.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::Process;

TEST(PlatformStartMask, SecretValuesInEverySpelling) {
  const struct {
    std::vector<std::string> args;
    std::string shown;
  } cases[] = {
      {{"--join", "123456789", "--pwd", "secret"}, "--join 123456789 --pwd *** "},
      {{"-pwd", "secret", "-n", "Ann Lee"}, "-pwd *** -n Ann Lee "},
      {{"--pwd=secret"}, "--pwd=*** "},
      {{"-pwd=secret"}, "-pwd=*** "},
      {{"--s1", "tok"}, "--s1 *** "},
      {{"-s1=tok"}, "-s1=*** "},
      {{"--st", "tok", "--host"}, "--st *** --host "},
      {{"--shared_token=tok"}, "--shared_token=*** "},
      {{"--identity", "refresh", "access", "--host"}, "--identity *** *** --host "},
      {{"-i", "refresh", "access"}, "-i *** *** "},
      {{"-identity", "r", "a"}, "-identity *** *** "},
      {{"--host", "-s", "user@example.com", "pw"}, "--host -s *** *** "},
      {{"-suser@example.com", "pw"}, "-s*** *** "},
      // Flags cluster before the option that takes a value.
      {{"-ps", "user", "pw"}, "-ps *** *** "},
      {{"-bt", "sub", "tok"}, "-bt *** *** "},
      {{"-t", "sub", "tok"}, "-t *** *** "},
      {{"-r", "11", "22"}, "-r *** *** "},
      // An argument holding a blank is one word for the parser.
      {{"--pwd secret"}, "--pwd *** "},
      // Values of other options stay.
      {{"-j", "1-2-3", "-e", "a@b.c", "-u", "10"}, "-j 1-2-3 -e a@b.c -u 10 "},
      {{"-jstir"}, "-jstir "},
      {{"--locale", "de", "--tel", "123"}, "--locale de --tel 123 "},
      // A launch link carries options in its path too: only its scheme shows.
      {{"qzv://join/123/pwd/secret?x=1"}, "qzv://*** "},
      {{"qzv://host?s1=tok"}, "qzv://*** "},
      {{}, ""},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& a : c.args)
      joined += "[" + a + "]";
    EXPECT_EQ(c.shown, os::masked_command_line(c.args)) << joined;
  }
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void copyExecutable(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  out.close();
  ::chmod(to.c_str(), 0755);
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

class PlatformStart : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string missing = testsupport::ProgramDesktop::missingTools();
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
    testsupport::ProgramDesktop::instance();
    ::mkdir(home.file("QZV").c_str(), 0700);
    copyExecutable(VX_CRASH_HANDLER, home.file("QZV/QZV_crashpad_handler"));
  }

  std::string logText() { return readAll(home.file(".qzv/QZV.log")); }

  // Starts the instance with the arguments after its path.
  void start(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    std::vector<std::string> argv = {VX_PLATFORMSTART_INSTANCE};
    argv.insert(argv.end(), args.begin(), args.end());
    Process::Options options;
    options.env = {"Home=" + home.path(), "VX_DEPLOYMENT=" + deploymentFile,
                   "QZV_MULTIPLE_INSTANCES=1"};
    options.env.insert(options.env.end(), env.begin(), env.end());
    instance.start(argv, options);
  }

  // Waits for "started", asks the instance to quit and expects a clean end.
  void startedThenQuit() {
    ASSERT_FALSE(instance.waitForLine("started", testsupport::kPeerStartLimit).empty())
        << instance.output() << instance.output(Process::Stderr);
    instance.writeStdin("quit\n");
    EXPECT_EQ(0, instance.wait(testsupport::kPeerStartLimit)) << instance.output(Process::Stderr);
    EXPECT_NE(std::string::npos, instance.output().find("finished"));
  }

  testsupport::TempDir home;
  // The deployment settings the instance reads (none by default).
  std::string deploymentFile;
  Process instance;
};

TEST_F(PlatformStart, JoinWithPasswordIsLoggedMasked) {
  start({"--join", "123456789", "--pwd", "s3cr3t-pw"});
  startedThenQuit();
  const std::string log = logText();
  EXPECT_NE(std::string::npos, log.find("New application instance...")) << log;
  EXPECT_NE(std::string::npos, log.find("Command line: --join 123456789 --pwd *** ")) << log;
  EXPECT_EQ(std::string::npos, log.find("s3cr3t-pw")) << log;
  EXPECT_EQ(std::string::npos, log.find("Failed to start Crash handler")) << log;
}

TEST_F(PlatformStart, LaunchLinkShowsOnlyItsScheme) {
  start({"qzv://join/987654321/pwd/s3cr3t?s1=t0ken"});
  startedThenQuit();
  const std::string log = logText();
  EXPECT_NE(std::string::npos, log.find("Command line: qzv://*** ")) << log;
  EXPECT_EQ(std::string::npos, log.find("s3cr3t")) << log;
  EXPECT_EQ(std::string::npos, log.find("t0ken")) << log;
}

TEST_F(PlatformStart, HelpPrintsUsageAndEndsTheStart) {
  start({"--help"});
  EXPECT_EQ(3, instance.wait(testsupport::kPeerStartLimit)) << instance.output(Process::Stderr);
  const std::string out = instance.output();
  EXPECT_NE(std::string::npos, out.find("USAGE:")) << out;
  EXPECT_NE(std::string::npos, out.find("refused")) << out;
  // The crash handler was never armed: its database does not exist.
  struct stat st;
  EXPECT_NE(0, ::stat(home.file("QZV/crashpad").c_str(), &st));
}

TEST_F(PlatformStart, MissingCrashHandlerStartsWithAWarning) {
  ::unlink(home.file("QZV/QZV_crashpad_handler").c_str());
  ::rmdir(home.file("QZV").c_str());
  start({});
  startedThenQuit();
  EXPECT_NE(std::string::npos, logText().find("Failed to start Crash handler")) << logText();
}

// Neither a Home variable nor a home folder in the password file (a user id
// without an entry): the start ends before the crash handler and the tray.
TEST_F(PlatformStart, NoHomeFolderEndsTheStart) {
  const uid_t stranger = 54321;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a user without a passwd entry";
  if (::getpwuid(stranger)) GTEST_SKIP() << "user id 54321 has a passwd entry here";
  if (Process::run({"setpriv", "--version"}) != 0) GTEST_SKIP() << "needs setpriv";
  // The build folder may lie below a folder only its owner can enter (a
  // clone in a mktemp folder): the stranger runs a copy in a folder of its
  // own that anybody may read.
  char folder[] = "/tmp/vxstranger.XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(folder));
  const std::string program = std::string(folder) + "/vx_platformstart_instance";
  {
    std::ifstream in(VX_PLATFORMSTART_INSTANCE, std::ios::binary);
    std::ofstream out(program, std::ios::binary);
    out << in.rdbuf();
    ASSERT_TRUE(in && out) << "copying the instance program failed";
  }
  ASSERT_EQ(0, ::chmod(folder, 0755));
  ASSERT_EQ(0, ::chmod(program.c_str(), 0755));
  Process::Options options;
  options.env = {"VX_DEPLOYMENT=", "QZV_MULTIPLE_INSTANCES=1"};
  options.cwd = folder;
  instance.start({"setpriv", "--reuid", std::to_string(stranger), "--regid",
                  std::to_string(stranger), "--clear-groups", "env", "-u", "Home", "-u", "HOME",
                  program},
                 options);
  const int status = instance.wait(testsupport::kPeerStartLimit);
  ::unlink(program.c_str());
  ::rmdir(folder);
  EXPECT_EQ(3, status) << instance.output(Process::Stderr);
  EXPECT_NE(std::string::npos, instance.output().find("refused")) << instance.output();
  EXPECT_EQ(std::string::npos, instance.output().find("started")) << instance.output();
}

TEST_F(PlatformStart, LocaleNotInstalledBecomesC) {
  start({}, {"LANG=xx_YY.UTF-8", "LC_ALL=", "LC_TIME="});
  startedThenQuit();
  EXPECT_NE(std::string::npos, instance.output().find("locale LC_ALL=C numeric=C time=C"))
      << instance.output();
}

TEST_F(PlatformStart, OnlyTheTimeCategoryKeepsTheUsersLocale) {
  start({}, {"LANG=C", "LC_ALL=", "LC_TIME=C.UTF-8"});
  startedThenQuit();
  EXPECT_NE(std::string::npos, instance.output().find("numeric=C time=C.UTF-8"))
      << instance.output();
}

TEST_F(PlatformStart, TwoTerminationSignalsLeaveTheMeetingOnce) {
  start({}, {"VX_TEST_IN_MEETING=1"});
  ASSERT_FALSE(instance.waitForLine("started", testsupport::kPeerStartLimit).empty())
      << instance.output(Process::Stderr);
  ASSERT_EQ(0, ::kill(instance.pid(), SIGTERM));
  ASSERT_FALSE(instance.waitForLine("exit silent=1 shortcut=0").empty()) << instance.output();
  ASSERT_EQ(0, ::kill(instance.pid(), SIGTERM));
  // The second is consumed on the main thread without effect.
  EXPECT_TRUE(testsupport::waitFor([&] {
    return logText().find("Termination signal again: already handled") != std::string::npos;
  }));
  instance.writeStdin("quit\n");
  EXPECT_EQ(0, instance.wait(testsupport::kPeerStartLimit)) << instance.output(Process::Stderr);
  const std::string out = instance.output();
  EXPECT_EQ(out.find("leaveMeeting"), out.rfind("leaveMeeting")) << out;
  EXPECT_NE(std::string::npos, out.find("leaveMeeting")) << out;
  EXPECT_LT(out.find("leaveMeeting"), out.find("exit silent=1")) << out;
  EXPECT_EQ(out.find("exit silent"), out.rfind("exit silent")) << out;
}

// Before the SDK is initialised a monitor change finds no meeting client.
TEST_F(PlatformStart, MonitorChangeBeforeTheSdkIsHarmless) {
  start({});
  ASSERT_FALSE(instance.waitForLine("started", testsupport::kPeerStartLimit).empty());
  instance.writeStdin("monitors\n");
  ASSERT_FALSE(instance.waitForLine("monitors changed").empty()) << instance.output();
  instance.writeStdin("quit\n");
  EXPECT_EQ(0, instance.wait(testsupport::kPeerStartLimit)) << instance.output(Process::Stderr);
}

TEST_F(PlatformStart, TerminationOutsideAMeetingOnlyAsksToExit) {
  start({});
  ASSERT_FALSE(instance.waitForLine("started", testsupport::kPeerStartLimit).empty());
  ASSERT_EQ(0, ::kill(instance.pid(), SIGTERM));
  ASSERT_FALSE(instance.waitForLine("exit silent=1 shortcut=0").empty()) << instance.output();
  instance.writeStdin("quit\n");
  EXPECT_EQ(0, instance.wait(testsupport::kPeerStartLimit));
  EXPECT_EQ(std::string::npos, instance.output().find("leaveMeeting"));
}

// Installed, the program finds the crash handler beside itself
// (bin/../libexec/quorivox) when the application's folder holds none.
TEST_F(PlatformStart, AnInstalledProgramFindsItsCrashHandler) {
  ::unlink(home.file("QZV/QZV_crashpad_handler").c_str());
  for (const char* dir : {"prefix", "prefix/bin", "prefix/libexec", "prefix/libexec/quorivox"})
    ::mkdir(home.file(dir).c_str(), 0700);
  copyExecutable(VX_PLATFORMSTART_INSTANCE, home.file("prefix/bin/quorivox"));
  copyExecutable(VX_CRASH_HANDLER, home.file("prefix/libexec/quorivox/vx_crash_handler"));
  Process::Options options;
  options.env = {
      "Home=" + home.path(), "VX_DEPLOYMENT=", "QZV_MULTIPLE_INSTANCES=1",
      "ASAN_OPTIONS=handle_segv=0:handle_abort=0:detect_leaks=0:allow_user_segv_handler=1"};
  instance.start({home.file("prefix/bin/quorivox"), "--simulate_crash"}, options);
  EXPECT_EQ(128 + SIGABRT, instance.wait(testsupport::kPeerStartLimit))
      << instance.output(Process::Stderr);
  EXPECT_TRUE(testsupport::waitFor(
      [&] { return filesIn(home.file("QZV/crashpad/db/reports")).size() == 1; },
      testsupport::kPeerStartLimit))
      << instance.output(Process::Stderr) << logText();
  EXPECT_EQ(std::string::npos, logText().find("Failed to start Crash handler")) << logText();
}

// The crash handler records the simulated crash and, with the user's
// consent, sends it to the collector named by the deployment settings.
TEST_F(PlatformStart, SimulatedCrashReachesTheCollectorWithConsent) {
  testsupport::TestCA ca(home.file("ca"), "Platform Start Test CA");
  const testsupport::TestCA::Cert cert =
      ca.issue("collector", "127.0.0.1", {"IP:127.0.0.1", "DNS:localhost"});
  Process collector;
  collector.start(
      {"node", std::string(VX_PEERS_DIR) + "/crash/collector.js", cert.certFile, cert.keyFile});
  const std::string line = collector.waitForLine("listening ", testsupport::kPeerStartLimit);
  ASSERT_FALSE(line.empty()) << collector.output(Process::Stderr);
  const std::string url = "https://127.0.0.1:" + line.substr(line.find(' ') + 1) + "/";
  deploymentFile = home.file("deployment.json");
  std::ofstream(deploymentFile) << "{\"crash_collector\": \"" << url << "\", \"crash_token\": \""
                                << std::string(64, 'a') << "\"}";

  ::mkdir(home.file(".qzv").c_str(), 0700);
  std::ofstream(home.file(".qzv/QZV.json")) << "{\"crash_reports\": {\"upload\": true}}";
  start({"--simulate_crash"},
        {"SSL_CERT_FILE=" + ca.certFile(),
         "ASAN_OPTIONS=handle_segv=0:handle_abort=0:detect_leaks=0:allow_user_segv_handler=1"});
  const int status = instance.wait(testsupport::kPeerStartLimit);
  EXPECT_EQ(128 + SIGABRT, status) << instance.output() << instance.output(Process::Stderr);
  EXPECT_EQ(std::string::npos, instance.output().find("started"));
  EXPECT_TRUE(
      testsupport::waitFor([&] { return !filesIn(home.file("QZV/crashpad/db/reports")).empty(); },
                           testsupport::kPeerStartLimit))
      << instance.output(Process::Stderr);
  EXPECT_TRUE(testsupport::waitFor(
      [&] { return collector.output().find("\"event\":\"report\"") != std::string::npos; },
      testsupport::kPeerStartLimit))
      << collector.output() << collector.output(Process::Stderr)
      << instance.output(Process::Stderr);
  EXPECT_NE(std::string::npos, collector.output().find("\"token\":\"" + std::string(64, 'a')))
      << collector.output();

  // Consent withdrawn: the next crash is recorded and stays on the machine.
  std::ofstream(home.file(".qzv/QZV.json"), std::ios::trunc)
      << "{\"crash_reports\": {\"upload\": false}}";
  Process again;
  Process::Options options;
  options.env = {
      "Home=" + home.path(), "VX_DEPLOYMENT=" + deploymentFile, "QZV_MULTIPLE_INSTANCES=1",
      "SSL_CERT_FILE=" + ca.certFile(),
      "ASAN_OPTIONS=handle_segv=0:handle_abort=0:detect_leaks=0:allow_user_segv_handler=1"};
  again.start({VX_PLATFORMSTART_INSTANCE, "--simulate_crash"}, options);
  EXPECT_EQ(128 + SIGABRT, again.wait(testsupport::kPeerStartLimit));
  EXPECT_TRUE(testsupport::waitFor(
      [&] { return filesIn(home.file("QZV/crashpad/db/reports")).size() == 2; },
      testsupport::kPeerStartLimit));
  const size_t before = collector.output().size();
  ASSERT_TRUE(collector.writeStdin("count\n"));
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return collector.output().find("count ", before) != std::string::npos; }));
  EXPECT_NE(std::string::npos, collector.output().find("count 1", before)) << collector.output();
}

} // namespace
