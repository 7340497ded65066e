#include "Mootline/Utils/DBus/DBusPlatform.h"

#include "Log/Log.h"
#include "Log/LogCapture.h"
#include "support/GrowingFile.h"
#include "support/PrivateBuses.h"
#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/Transcript.h"
#include "support/Wait.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// libdbus keeps per-connection state that the binding never frees at exit.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer looks this function up by its unmangled name. Each "leak:" line drops the
  // reports whose stack has a frame matching that pattern, so leaks that pass through neither
  // library still show.
  return "leak:libdbus-1.so\nleak:libdbus-c++-1.so\n";
}

namespace {

using testsupport::PrivateBuses;
using testsupport::Process;

// Gives "" for a file that does not exist or is empty, so a test can poll a log before the mock
// has written to it.
std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The limit of each wait for what the services deliver (the polls' it
// replaced).
constexpr std::chrono::seconds kDeliveryLimit{20};

// Records what the services deliver on the D-Bus thread.
class Recording : public DBusPlatform {
public:
  void onInvoke(const std::string& line) override { invokes.add(line); }
  void onPrepareForSleep(bool start) override { events.add(start ? "sleep:1" : "sleep:0"); }
  void onPrepareForShutdown(bool start) override {
    events.add(start ? "shutdown:1" : "shutdown:0");
  }
  std::vector<std::string> invokesCopy() const { return invokes.lines(); }
  std::vector<std::string> eventsCopy() const { return events.lines(); }
  // Waits until `n` invocations came.
  bool invoked(size_t n) const { return invokes.waitForCount(n, kDeliveryLimit); }

  testsupport::Transcript invokes, events;
};

// A private session bus and a second daemon standing in for the system bus.
class DBusPlatformTest : public ::testing::Test {
protected:
  void SetUp() override {
    // libdbus reads the bus addresses from the environment once per process
    // and keeps them until it is shut down.
    dbus_shutdown();
    // Has to follow the shutdown, or libdbus would still hold the addresses of an earlier test's
    // daemons.
    buses.start();
  }

  void startMock(const std::vector<std::string>& args, PrivateBuses::Bus bus,
                 const std::string& name) {
    buses.startMock(args, bus, name);
  }

  static int python(const std::string& code) {
    std::string output;
    const int status = PrivateBuses::python(code, &output);
    // A failed assert in the script ends Python with a non-zero status, and its traceback is
    // printed here. EXPECT lets the test carry on, so later checks still report.
    EXPECT_EQ(0, status) << output;
    return status;
  }

  PrivateBuses buses;
  testsupport::TempDir dir;
};

TEST(DBusPlatformName, Sanitised) {
  // Each character that is replaced gives one underscore and runs are not merged: "a..b" becomes
  // "a__b", two dots to two underscores. An empty name stays empty.
  const std::pair<const char*, const char*> cases[] = {
      {"Quorivox", "Quorivox"}, {"My App.x/y", "My_App_x_y"}, {"a..b", "a__b"}, {"", ""}};
  for (const auto& c : cases)
    EXPECT_EQ(c.second, DBusPlatform::sanitiseName(c.first));
}

// Uses no fixture because it wants no daemon at all: both addresses name a socket that was never
// created, so neither bus can be reached.
TEST(DBusPlatformNoBus, FeatureStaysOff) {
  dbus_shutdown();
  testsupport::TempDir dir;
  const std::string missing = "unix:path=" + dir.file("none");
  // Declared before the platform, so the variables are still overridden when the platform is
  // destroyed.
  testsupport::ScopedEnv s("DBUS_SESSION_BUS_ADDRESS", missing.c_str());
  testsupport::ScopedEnv y("DBUS_SYSTEM_BUS_ADDRESS", missing.c_str());
  Recording platform;
  platform.start("Quorivox");
  EXPECT_FALSE(platform.started());
  EXPECT_FALSE(platform.isAlreadyRunned());
  // None of these calls has a connection to work with. They must return without effect, the
  // getters with "" and false, and stop() has to cope with a start that failed.
  platform.invoke("--join 1");
  platform.changePowerSave(true);
  EXPECT_EQ("", platform.getTimezone());
  EXPECT_FALSE(platform.getNTP());
  platform.stop();
}

// Only the session address is replaced and the fixture's system bus is left alone, which shows
// that the session bus by itself decides whether the feature starts. SingleInstanceHandOver covers
// the opposite case.
TEST_F(DBusPlatformTest, NoSessionBusLeavesFeatureOff) {
  dbus_shutdown();
  const std::string missing = "unix:path=" + dir.file("none");
  testsupport::ScopedEnv s("DBUS_SESSION_BUS_ADDRESS", missing.c_str());
  Recording platform;
  platform.start("Quorivox");
  EXPECT_FALSE(platform.started());
  EXPECT_FALSE(platform.isAlreadyRunned());
}

// The running instance receives the hand-over of a second process, which
// exits with status 255; argument boundaries and empty lines arrive as sent.
TEST_F(DBusPlatformTest, SecondProcessHandsOverAndExits) {
  Recording first;
  first.start("Quorivox");
  ASSERT_TRUE(first.started());
  ASSERT_FALSE(first.isAlreadyRunned());
  EXPECT_TRUE(PrivateBuses::hasOwner(PrivateBuses::Session, "com.Quorivox"));
  const std::vector<std::string> lines = {"", "--join 2-811-111 -n \"myName myLastName\" ",
                                          "app://--join 123", "tel:+49 30 1234"};
  for (const std::string& line : lines) {
    Process second;
    second.start({VX_DBUS_INSTANCE, line});
    EXPECT_EQ(255, second.wait(std::chrono::seconds(30))) << second.output(Process::Stderr);
    EXPECT_NE("", second.waitForLine("HANDED"));
  }
  EXPECT_TRUE(first.invoked(lines.size()));
  EXPECT_EQ(lines, first.invokesCopy());
  first.stop();
  EXPECT_FALSE(PrivateBuses::hasOwner(PrivateBuses::Session, "com.Quorivox"));
}

TEST_F(DBusPlatformTest, IntrospectionAndWrongArgumentType) {
  Recording first;
  first.start("Quorivox");
  ASSERT_TRUE(first.started());
  python("b = dbus.SessionBus()\n"
         "o = b.get_object('com.Quorivox', '/com/Quorivox')\n"
         "x = o.Introspect(dbus_interface='org.freedesktop.DBus.Introspectable')\n"
         "assert '<interface name=\"com.Quorivox\">' in x, x\n"
         "assert '<method name=\"invoke\">' in x, x\n"
         "assert '<arg direction=\"in\" type=\"s\" name=\"name\"/>' in x, x\n"
         "raw = b.get_object('com.Quorivox', '/com/Quorivox', introspect=False)\n"
         "try:\n"
         "  raw.invoke(dbus.Int32(5), dbus_interface='com.Quorivox', signature='i')\n"
         "  raise SystemExit('accepted an integer')\n"
         "except dbus.DBusException as e:\n"
         "  assert e.get_dbus_name() == 'org.freedesktop.DBus.Error.InvalidArgs', e\n"
         "o.invoke('', dbus_interface='com.Quorivox')\n");
  EXPECT_TRUE(first.invoked(1));
  EXPECT_EQ(std::vector<std::string>{""}, first.invokesCopy());
}

// Starts at the same moment: the bus daemon's answer to the name request
// leaves exactly one serving instance, and the other hands over to it.
TEST_F(DBusPlatformTest, SimultaneousStartsLeaveOneInstance) {
  for (int round = 0; round < 8; ++round) {
    Process a, b;
    a.start({VX_DBUS_INSTANCE, "from-a"});
    b.start({VX_DBUS_INSTANCE, "from-b"});
    // Each decides: it serves, or it hands its line over.
    for (Process* p : {&a, &b})
      ASSERT_TRUE(p->lines()
                      .waitForLine(
                          [](const std::string& l) {
                            return l.find("SERVING") != std::string::npos ||
                                   l.find("HANDED") != std::string::npos;
                          },
                          0, kDeliveryLimit)
                      .has_value())
          << a.output() << b.output();
    Process* server = a.output().find("SERVING") != std::string::npos ? &a : &b;
    Process* other = server == &a ? &b : &a;
    EXPECT_EQ(std::string::npos, other->output().find("SERVING")) << "round " << round;
    EXPECT_EQ(255, other->wait(std::chrono::seconds(30)));
    const std::string expected = other == &a ? "INVOKE [from-a]" : "INVOKE [from-b]";
    EXPECT_NE("", server->waitForLine(expected)) << server->output();
    server->closeStdin();
    EXPECT_EQ(0, server->wait(std::chrono::seconds(30))) << server->output(Process::Stderr);
  }
}

TEST_F(DBusPlatformTest, LoginManagerSignalsReachTheListener) {
  startMock({"--system", "-t", "logind"}, PrivateBuses::System, "org.freedesktop.login1");
  Recording platform;
  platform.start("Quorivox");
  ASSERT_TRUE(platform.hasLogin());
  python("o = dbus.SystemBus().get_object('org.freedesktop.login1', '/org/freedesktop/login1')\n"
         "m = 'org.freedesktop.DBus.Mock'\n"
         "i = 'org.freedesktop.login1.Manager'\n"
         "o.EmitSignal(i, 'PrepareForSleep', 'b', [True], dbus_interface=m)\n"
         "o.EmitSignal(i, 'PrepareForSleep', 'b', [False], dbus_interface=m)\n"
         "o.EmitSignal(i, 'PrepareForShutdown', 'b', [True], dbus_interface=m)\n"
         "o.EmitSignal(i, 'PrepareForSleep', 's', ['bogus'], dbus_interface=m)\n");
  EXPECT_TRUE(platform.events.waitForCount(3, kDeliveryLimit));
  EXPECT_EQ((std::vector<std::string>{"sleep:1", "sleep:0", "shutdown:1"}), platform.eventsCopy());
}

TEST_F(DBusPlatformTest, ScreensaverInhibitCarriesExactArguments) {
  const std::string log = dir.file("screensaver.log");
  startMock({"--session", "-l", log, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
             "org.freedesktop.ScreenSaver"},
            PrivateBuses::Session, "org.freedesktop.ScreenSaver");
  python("o = dbus.SessionBus().get_object('org.freedesktop.ScreenSaver',"
         " '/org/freedesktop/ScreenSaver')\n"
         "o.AddMethod('', 'Inhibit', 'ss', 'u', 'ret = 42', "
         "dbus_interface='org.freedesktop.DBus.Mock')\n"
         "o.AddMethod('', 'UnInhibit', 'u', '', '', dbus_interface='org.freedesktop.DBus.Mock')\n");
  Recording platform;
  platform.start("Quorivox");
  ASSERT_TRUE(platform.hasScreensaver());
  platform.changePowerSave(false); // nothing held yet: nothing sent
  platform.changePowerSave(true);
  platform.changePowerSave(false);
  testsupport::GrowingFile mockLog(log);
  EXPECT_NE(std::string::npos, mockLog.waitFor("UnInhibit", 0, kDeliveryLimit));
  const std::string calls = readAll(log);
  const size_t inhibit = calls.find("Inhibit \"Quorivox\" \"Conference in Progress\"");
  const size_t uninhibit = calls.find("UnInhibit 42");
  EXPECT_NE(std::string::npos, inhibit) << calls;
  EXPECT_NE(std::string::npos, uninhibit) << calls;
  EXPECT_LT(inhibit, uninhibit) << calls;
}

// No mock owns the screensaver name here, so the platform must report the service as absent. The
// two calls at the end only have to return.
TEST_F(DBusPlatformTest, NoScreensaverSendsNothing) {
  Recording platform;
  platform.start("Quorivox");
  ASSERT_TRUE(platform.started());
  EXPECT_FALSE(platform.hasScreensaver());
  platform.changePowerSave(true);
  platform.changePowerSave(false);
}

TEST_F(DBusPlatformTest, TimedateCallsCarryExactArguments) {
  const std::string log = dir.file("timedated.log");
  startMock({"--system", "-l", log, "-t", "timedated"}, PrivateBuses::System,
            "org.freedesktop.timedate1");
  Recording platform;
  platform.start("Quorivox");
  ASSERT_TRUE(platform.hasTimedate());
  platform.setTimezone("Europe/Berlin");
  // Reads back through the service what the setter has just stored, so this covers the getter as
  // well as the setter.
  EXPECT_EQ("Europe/Berlin", platform.getTimezone());
  platform.setNTP(true);
  EXPECT_TRUE(platform.getNTP());
  platform.setNTP(false);
  EXPECT_FALSE(platform.getNTP());
  // Two seconds must appear in the log as 2000000 microseconds. The two False values after it say
  // that the time is absolute and that the user should not be asked for authorisation.
  platform.setTime(2);
  // Read once without polling, so the test relies on the setters returning only after the service
  // has handled the call.
  const std::string calls = readAll(log);
  for (const char* expected : {"SetTimezone \"Europe/Berlin\" False", "SetNTP True False",
                               "SetNTP False False", "SetTime 2000000 False False"})
    EXPECT_NE(std::string::npos, calls.find(expected)) << expected << "\n" << calls;
}

// No service owns the time-and-date name: every call fails with the bus's
// own error, the getters give their empty results, and each call leaves its
// warning (the time setter's with the error's name and text).
TEST_F(DBusPlatformTest, FailingTimedateGivesEmptyResults) {
  Recording platform;
  platform.start("Quorivox");
  // True although nobody owns the name: having the proxy does not mean that the service answers,
  // so the failure appears only when a call is made.
  ASSERT_TRUE(platform.hasTimedate());
  // Capturing begins after start(), so warnings logged while starting are not counted among the
  // five.
  LogTest::ScopedCapture cap(Log::WRN);
  EXPECT_EQ("", platform.getTimezone());
  EXPECT_FALSE(platform.getNTP());
  platform.setTimezone("UTC");
  platform.setNTP(true);
  platform.setTime(1);
  const std::vector<std::string> lines = cap->texts();
  // ASSERT, because the lines below index the vector up to 4 and must not run on a shorter one.
  ASSERT_EQ(5u, lines.size()) << ::testing::PrintToString(lines);
  EXPECT_EQ("Failed to get timezone", lines[0]);
  EXPECT_EQ("Failed to get NTP", lines[1]);
  EXPECT_EQ("Failed to set timezone", lines[2]);
  EXPECT_EQ("Failed to set ntp", lines[3]);
  // The expected text ends with the space that follows the error's name, so a line longer than
  // this prefix proves that a description came after it.
  const std::string prefix = "Failed to set timeorg.freedesktop.DBus.Error.ServiceUnknown ";
  EXPECT_EQ(0u, lines[4].find(prefix)) << lines[4];
  EXPECT_GT(lines[4].size(), prefix.size()) << "no description: " << lines[4];
  for (const auto& e : cap->entries())
    EXPECT_EQ(unsigned(Log::WRN), e.level) << e.text;
}

// A session bus that admits a second Unix user, whose process makes the
// hand-over call: the running instance serves its own user only.
class DBusSameUserTest : public ::testing::Test {
protected:
  static constexpr long kOtherUser = 65534; // nobody

  void SetUp() override {
    // Each missing requirement skips the test instead of failing it. GTEST_SKIP returns from
    // SetUp, so no daemon is started in that case.
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root (CAP_SETUID, CAP_SETGID) to run a caller as another user";
    if (::access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "needs setpriv (util-linux)";
    const std::string missing = PrivateBuses::missingTools();
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing;
    dbus_shutdown();
    // Passes the second user's id so that this bus lets that user connect. Without it the daemon
    // could turn the caller away before the platform had a chance to refuse.
    buses.start(kOtherUser);
  }

  // dbus-send's invoke call as `user` (nothing: this process's own user);
  // returns its exit status, its output in *output.
  static int invokeAs(const std::string& line, std::string* output, long user = -1) {
    std::vector<std::string> argv;
    // A negative user means no change of identity, and dbus-send runs directly. Otherwise setpriv
    // comes first, switches user and group and drops the supplementary groups.
    if (user >= 0)
      argv = {kSetpriv, "--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
              "--clear-groups"};
    // --print-reply makes dbus-send wait for the answer, so a refusal shows up in its exit status
    // and output.
    for (const char* a : {"dbus-send", "--session", "--print-reply", "--dest=com.Quorivox",
                          "/com/Quorivox", "com.Quorivox.invoke"})
      argv.push_back(a);
    // dbus-send wants a type before each value; "string:" matches the one string argument of
    // invoke.
    argv.push_back("string:" + line);
    return Process::run(argv, output);
  }

  static constexpr const char* kSetpriv = "/usr/bin/setpriv";
  PrivateBuses buses;
};

TEST_F(DBusSameUserTest, InvokeFromAnotherUserIsRefused) {
  Recording first;
  first.start("Quorivox");
  ASSERT_TRUE(first.started());
  ASSERT_FALSE(first.isAlreadyRunned());
  LogTest::ScopedCapture cap(Log::WRN);
  std::string output;
  EXPECT_NE(0, invokeAs("--join 1", &output, kOtherUser)) << output;
  EXPECT_NE(std::string::npos, output.find("org.freedesktop.DBus.Error.AccessDenied")) << output;
  bool logged = false;
  for (const std::string& t : cap->texts())
    logged |= t.find("Refused invoke from :") == 0 &&
              t.find(" of user " + std::to_string(kOtherUser)) != std::string::npos;
  EXPECT_TRUE(logged) << ::testing::PrintToString(cap->texts());
  // The same call from this process's own user goes through, and is the
  // only one the listener ever saw.
  EXPECT_EQ(0, invokeAs("--join 2", &output)) << output;
  EXPECT_TRUE(first.invoked(1));
  EXPECT_EQ(std::vector<std::string>{"--join 2"}, first.invokesCopy());
}

TEST_F(DBusPlatformTest, SecondInstanceHasNoOptionalServices) {
  // The login mock is running on purpose: hasLogin() is then false because this is the second
  // instance, not because the service is absent.
  startMock({"--system", "-t", "logind"}, PrivateBuses::System, "org.freedesktop.login1");
  Process first;
  // The roles are the reverse of the hand-over test: the child owns the name and the platform in
  // this process is the late one.
  first.start({VX_DBUS_INSTANCE});
  ASSERT_NE("", first.waitForLine("SERVING", testsupport::kPeerStartLimit));
  Recording second;
  second.start("Quorivox");
  // started() is also true for a late instance. It tells that the bus was reached, while
  // isAlreadyRunned() tells who owns the name.
  EXPECT_TRUE(second.started());
  EXPECT_TRUE(second.isAlreadyRunned());
  EXPECT_FALSE(second.hasLogin());
  EXPECT_FALSE(second.hasScreensaver());
  EXPECT_FALSE(second.hasTimedate());
  second.invoke("--join 5");
  EXPECT_NE("", first.waitForLine("INVOKE [--join 5]"));
  second.stop();
  first.closeStdin();
  EXPECT_EQ(0, first.wait());
}

TEST_F(DBusPlatformTest, RestartAfterStop) {
  Recording platform;
  platform.start("Quorivox");
  platform.start("Quorivox"); // no effect while started
  ASSERT_TRUE(platform.started());
  // Must release the name: if it were still owned, the next start would report an instance already
  // running.
  platform.stop();
  EXPECT_FALSE(platform.started());
  platform.start("Quorivox");
  EXPECT_TRUE(platform.started());
  EXPECT_FALSE(platform.isAlreadyRunned());
}

} // namespace

// Without a system bus the session's single instance still holds: the
// first start owns the name, a second one hands its command line over and
// exits with status 255; only the system's services are left out, said in
// one warning.
using SingleInstanceHandOver = DBusPlatformTest;

TEST_F(SingleInstanceHandOver, WorksWithoutASystemBus) {
  dbus_shutdown();
  const std::string missing = "unix:path=" + dir.file("no-system-bus");
  testsupport::ScopedEnv y("DBUS_SYSTEM_BUS_ADDRESS", missing.c_str());
  LogTest::CaptureHandler capture(Log::WRN | Log::INF);
  Log::Logger::instance()->addHandler(&capture);
  Recording first;
  first.start("Quorivox");
  Log::Logger::instance()->removeHandler(&capture);
  ASSERT_TRUE(first.started());
  EXPECT_FALSE(first.isAlreadyRunned());
  EXPECT_TRUE(PrivateBuses::hasOwner(PrivateBuses::Session, "com.Quorivox"));
  int warnings = 0;
  for (const LogTest::Entry& e : capture.entries())
    if (e.level == Log::WRN) {
      ++warnings;
      EXPECT_EQ("Can not connect to DBus System Bus", e.text);
    }
  EXPECT_EQ(1, warnings);
  // The system's services are not there.
  EXPECT_EQ("", first.getTimezone());
  EXPECT_FALSE(first.getNTP());

  Process second;
  second.start({VX_DBUS_INSTANCE, "--join 7000001"});
  EXPECT_EQ(255, second.wait(std::chrono::seconds(30))) << second.output(Process::Stderr);
  EXPECT_TRUE(first.invoked(1));
  EXPECT_EQ(std::vector<std::string>{"--join 7000001"}, first.invokesCopy());
  first.stop();
  EXPECT_FALSE(PrivateBuses::hasOwner(PrivateBuses::Session, "com.Quorivox"));
}
