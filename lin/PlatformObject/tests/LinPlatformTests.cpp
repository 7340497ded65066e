#include "Mootline/Utils/LinPlatform.h"

#include "CommandLine/CommandLine.h"
#include "Mootline/Devices.h"
#include "RecordedApp.h"
#include "support/DesktopSession.h"
#include "support/ScopedEnv.h"
#include "support/Wait.h"

#include "Log/LogCapture.h"

#include <dbus/dbus-shared.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

// libdbus keeps per-connection state that the binding never frees at exit.
extern "C" const char* __lsan_default_suppressions() {
  // The leak sanitizer looks this function up by name and reads one pattern per line. A leak is
  // passed over when its allocation stack goes through a matching library, whoever made the call.
  return "leak:libdbus-1.so\nleak:libdbus-c++-1.so\n";
}

extern "C" void dbus_shutdown(void);

namespace {

using testsupport::PrivateBuses;
using Calls = std::vector<std::string>;

// One X server for the suite; buses, mocks and the platform object per test.
class LinPlatformTest : public testsupport::DesktopSessionTest {
protected:
  // Hides the base's function of the same name, so the base has to be called by hand or its suite
  // setup would not run.
  static void SetUpTestSuite() {
    // The logger keeps its handlers: set it up once per process.
    static const bool logging = (Log::Logger::instance()->init(Log::WRN, nullptr), true);
    (void)logging;
    DesktopSessionTest::SetUpTestSuite();
  }

  void SetUp() override {
    DesktopSessionTest::SetUp();
    // A skip in the base's SetUp only leaves that function; without this check the rest would run
    // all the same.
    if (IsSkipped()) return;
    // libdbus reads the bus addresses from the environment once per process
    // and keeps them until it is shut down.
    dbus_shutdown();
    capture.reset(new LogTest::ScopedCapture(Log::FLT | Log::WRN | Log::INF));
    recorded::clearCalls();
    recorded::answers().busy = false;
    recorded::answers().hasSession = true;
    IAppUI::c_xInstance = &ui;
    IAppUI::c_xStatus.setStatus(UIStatus::Ready);
  }

  void TearDown() override {
    // inst(true) gives null when no object exists, so nothing is created just to be torn down, as
    // after the test that has already called cleanup.
    if (LinPlatform* p = Singleton<LinPlatform>::inst(true)) {
      p->stop();
      p->cleanup();
    }
    // Runs leftover posted calls while the UI is still there; otherwise they would run when a
    // later test turns the context.
    drain();
    IAppUI::c_xInstance = nullptr;
    IAppUI::c_xStatus.setStatus(UIStatus::NotReady);
    capture.reset();
  }

  // The first call in a test creates the object, which records "subscribe"; later calls return the
  // same one.
  static LinPlatform* platform() { return Singleton<LinPlatform>::inst(false); }

  // Runs the default main context (the GTK main thread's) until `count`
  // calls were recorded.
  static bool pumpUntil(size_t count) {
    return testsupport::waitFor([&] {
      // Does not block: it works off all that is ready and then looks at the count. More calls
      // than asked for also end the wait, so callers compare the whole list afterwards.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      return recorded::calls().size() >= count;
    });
  }
  static void drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // The calls recorded after construction (which subscribes).
  static Calls callsAfterStart() {
    Calls c = recorded::calls();
    if (!c.empty() && c.front() == "subscribe") c.erase(c.begin());
    return c;
  }

  std::vector<std::string> logged() { return (*capture)->texts(); }

  std::unique_ptr<LogTest::ScopedCapture> capture;
  recorded::RecordingUI ui;
};

TEST_F(LinPlatformTest, ConstructionSubscribesAndCleanupUnsubscribes) {
  platform();
  EXPECT_EQ(Calls{"subscribe"}, recorded::calls());
  platform()->cleanup();
  EXPECT_EQ((Calls{"subscribe", "unsubscribe"}), recorded::calls());
  EXPECT_EQ(nullptr, Singleton<LinPlatform>::inst(true));
}

// An empty hand-over activates the UI by the state at the moment the posted
// call runs; a line is parsed and applied whatever the state.
TEST_F(LinPlatformTest, HandOverByApplicationState) {
  struct Case {
    const char* line;
    bool busy;
    bool inSession;
    bool uiReady;
    Calls expected;
  };
  // The second join row follows one with a name and still expects an empty name, so each parse has
  // to start from fresh fields. In the last row the UI is not ready: an empty hand-over is then
  // silent, but a line still leads to a call, recorded as incomplete.
  const Case cases[] = {
      {"", false, false, true, {"showSplashScreen"}},
      {"", false, true, true, {"notifyAppActivated true"}},
      {"", true, false, true, {}},
      {"", true, true, true, {}},
      // Not ready: the null object answers busy, so nothing is shown.
      {"", false, false, false, {}},
      {"--join 123456789 -n \"my name\"",
       false,
       false,
       true,
       {"applyCommandLine {\"join\":true,\"credentials\":{\"meetingId\":\"123456789\","
        "\"name\":\"my name\",\"email\":\"\",\"join_password\":\"\"},\"updateCode\":-1}"}},
      {"--join 123456789",
       true,
       true,
       true,
       {"applyCommandLine {\"join\":true,\"credentials\":{\"meetingId\":\"123456789\","
        "\"name\":\"\",\"email\":\"\",\"join_password\":\"\"},\"updateCode\":-1}"}},
      {"--join 123456789", false, false, false, {"incomplete applyCommandLine"}},
  };
  platform()->start("Quorivox");
  ASSERT_TRUE(platform()->started());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("line [") + c.line + "] busy " + std::to_string(c.busy) + " session " +
                 std::to_string(c.inSession));
    recorded::answers().busy = c.busy;
    IAppUI::c_xStatus.setStatus(c.uiReady ? UIStatus::Ready : UIStatus::NotReady);
    if (c.inSession) platform()->OnSessionStarted();
    recorded::clearCalls();
    // The D-Bus thread's call: nothing runs before the main loop turns.
    platform()->onInvoke(c.line);
    EXPECT_TRUE(recorded::calls().empty());
    // With an empty expected list the count is met after the first pass, which still runs the
    // posted call, so an unwanted UI call would show below.
    pumpUntil(c.expected.size());
    drain();
    EXPECT_EQ(c.expected, recorded::calls());
    platform()->OnSessionEnded();
  }
}

// The hand-over arrives from another process over the private bus.
TEST_F(LinPlatformTest, HandOverThroughTheBus) {
  platform()->start("Quorivox");
  ASSERT_TRUE(platform()->started());
  ASSERT_FALSE(platform()->isAlreadyRunned());
  recorded::clearCalls();
  // The main context does not turn while this script runs, so the D-Bus thread has to answer both
  // calls alone. They are posted in order of arrival: the empty one finds the application idle,
  // the other is parsed as a line.
  ASSERT_EQ(0, PrivateBuses::python("o = dbus.SessionBus().get_object('com.Quorivox', "
                                    "'/com/Quorivox')\n"
                                    "o.invoke('', dbus_interface='com.Quorivox')\n"
                                    "o.invoke('tel:+4930123', dbus_interface='com.Quorivox')\n"));
  ASSERT_TRUE(pumpUntil(2));
  EXPECT_EQ(
      (Calls{"showSplashScreen", "applyCommandLine {\"updateCode\":-1,\"tel\":\"+4930123\"}"}),
      recorded::calls());
}

TEST_F(LinPlatformTest, SleepLeavesTheMeeting) {
  buses.startMock({"--system", "-t", "logind"}, PrivateBuses::System, "org.freedesktop.login1");
  platform()->start("Quorivox");
  ASSERT_TRUE(platform()->hasLogin());
  struct Case {
    const char* signal;
    const char* argument;
    bool hasSession;
    Calls expected;
  };
  const Case cases[] = {
      {"PrepareForSleep", "True", true, {"SdkAPI::session", "session.close"}},
      {"PrepareForSleep", "False", true, {}},
      {"PrepareForShutdown", "True", true, {}},
      {"PrepareForSleep", "True", false, {"SdkAPI::session"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.signal) + " " + c.argument);
    recorded::answers().hasSession = c.hasSession;
    recorded::clearCalls();
    ASSERT_EQ(0, PrivateBuses::python(
                     std::string("o = dbus.SystemBus().get_object('org.freedesktop.login1', "
                                 "'/org/freedesktop/login1')\n"
                                 "o.EmitSignal('org.freedesktop.login1.Manager', '") +
                     c.signal + "', 'b', [" + c.argument +
                     "], dbus_interface='org.freedesktop.DBus.Mock')\n"
                     "o.EmitSignal('org.freedesktop.login1.Manager', 'PrepareForSleep', 'b', "
                     "[True], dbus_interface='org.freedesktop.DBus.Mock')\n"));
    // The marker signal shows that the signal before it was handled.
    Calls expected = c.expected;
    expected.push_back("SdkAPI::session");
    if (c.hasSession) expected.push_back("session.close");
    EXPECT_TRUE(recorded::waitCalls(expected.size(), 20000));
    EXPECT_EQ(expected, recorded::calls());
  }
}

// A meeting inhibits the screensaver; every end notification releases it,
// so a meeting end that raises two of them releases twice.
TEST_F(LinPlatformTest, MeetingInhibitsTheScreensaver) {
  const std::string log = buses.file("screensaver.log");
  buses.startMock({"--session", "-l", log, "org.freedesktop.ScreenSaver",
                   "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
                  PrivateBuses::Session, "org.freedesktop.ScreenSaver");
  // Inhibit answers 42 and the log is later searched for UnInhibit 42, so the test also shows that
  // the platform hands back the number it was given.
  ASSERT_EQ(0,
            PrivateBuses::python("o = dbus.SessionBus().get_object('org.freedesktop.ScreenSaver',"
                                 " '/org/freedesktop/ScreenSaver')\n"
                                 "o.AddMethod('', 'Inhibit', 'ss', 'u', 'ret = 42', "
                                 "dbus_interface='org.freedesktop.DBus.Mock')\n"
                                 "o.AddMethod('', 'UnInhibit', 'u', '', '', "
                                 "dbus_interface='org.freedesktop.DBus.Mock')\n"));
  platform()->start("Quorivox");
  ASSERT_TRUE(platform()->hasScreensaver());
  using Hook = void (LinPlatform::*)();
  const std::pair<const char*, Hook> ends[] = {
      {"ended", &LinPlatform::OnSessionEnded},
      {"terminated", &LinPlatform::OnSessionTerminated},
      {"dropped", &LinPlatform::OnSessionDropped},
  };
  size_t rounds = 0;
  for (const auto& end : ends) {
    SCOPED_TRACE(end.first);
    EXPECT_EQ(LinPlatform::Idle, platform()->obtainAppState());
    platform()->OnSessionStarted();
    EXPECT_EQ(LinPlatform::InSession, platform()->obtainAppState());
    recorded::answers().busy = true;
    EXPECT_EQ(LinPlatform::Busy, platform()->obtainAppState()) << "busy wins";
    recorded::answers().busy = false;
    (platform()->*end.second)();
    platform()->OnSessionTerminateNotificationReceived("bye");
    EXPECT_EQ(LinPlatform::Idle, platform()->obtainAppState());
    ++rounds;
  }
  const std::string calls = testsupport::readFile(log);
  size_t inhibits = 0, releases = 0;
  // Stepping at by one moves past the start of the last match, or find would return the same place
  // again.
  for (size_t at = 0; (at = calls.find("Inhibit \"Quorivox\" \"Conference in Progress\"", at)) !=
                      std::string::npos;
       ++at)
    ++inhibits;
  for (size_t at = 0; (at = calls.find("UnInhibit 42", at)) != std::string::npos; ++at)
    ++releases;
  EXPECT_EQ(rounds, inhibits) << calls;
  EXPECT_EQ(2 * rounds, releases) << calls;
}

class Observer : public os::Devices::Notifications {
public:
  void OnDevicesChanged(os::DeviceChangedType type) override { types.push_back(type); }
  std::vector<os::DeviceChangedType> types;
};

TEST_F(LinPlatformTest, DeviceChangeReachesEveryObserverOnce) {
  Observer a, b, removed;
  os::devices()->AddDeviceObserver(&a, nullptr);
  os::devices()->AddDeviceObserver(&b, nullptr);
  os::devices()->AddDeviceObserver(&removed, nullptr);
  os::devices()->RemoveDeviceObserver(&removed, nullptr);
  platform()->onDevicesChanged();
  // A list of exactly one 0, so a second delivery fails the test just as a missing one does.
  EXPECT_EQ(std::vector<os::DeviceChangedType>{0}, a.types);
  EXPECT_EQ(std::vector<os::DeviceChangedType>{0}, b.types);
  EXPECT_TRUE(removed.types.empty());
  // The observers live on this function's stack and have to be taken out before it returns, since
  // the device object outlives them.
  os::devices()->RemoveDeviceObserver(&a, nullptr);
  os::devices()->RemoveDeviceObserver(&b, nullptr);
}

TEST_F(LinPlatformTest, NumLockFollowsTheKeyboard) {
  platform()->start("Quorivox");
  // A connection of the test's own: the lock state belongs to the X server, so the platform sees
  // the change through its separate connection.
  Display* d = XOpenDisplay(xvfb()->display().c_str());
  ASSERT_NE(nullptr, d);
  for (bool on : {true, false, true, false}) {
    SCOPED_TRACE(on);
    const unsigned numLock = XkbKeysymToModifiers(d, XStringToKeysym("Num_Lock"));
    ASSERT_NE(0u, numLock);
    // The third argument picks the modifiers to touch and the fourth their new state, so 0 unlocks
    // Num Lock and leaves the others alone.
    XkbLockModifiers(d, XkbUseCoreKbd, numLock, on ? numLock : 0);
    XSync(d, False);
    EXPECT_TRUE(testsupport::waitFor([&] { return platform()->isNumlockPressed() == on; }));
  }
  XCloseDisplay(d);
  EXPECT_TRUE(logged().empty());
  // stop closes the display and sets it to null, so the next query answers false and logs the one
  // message.
  platform()->stop();
  EXPECT_FALSE(platform()->isNumlockPressed());
  EXPECT_EQ(Calls{"X11 display is not initialized yet"}, logged());
}

// Without a display the D-Bus services stay off: the process acts alone.
TEST_F(LinPlatformTest, NoDisplayNoServices) {
  // start opens the display named by the environment; this one cannot be opened, so start returns
  // before the D-Bus part.
  testsupport::ScopedEnv noDisplay("DISPLAY", ":65000");
  platform()->start("Quorivox");
  EXPECT_FALSE(platform()->started());
  EXPECT_FALSE(platform()->isAlreadyRunned());
  EXPECT_FALSE(PrivateBuses::hasOwner(PrivateBuses::Session, "com.Quorivox"));
  EXPECT_EQ(Calls{"Can't open display"}, logged());
  platform()->stop();
}

TEST_F(LinPlatformTest, StopReleasesTheNameAndStartTakesItAgain) {
  // The second round needs stop to have cleared the display pointer, because start opens a display
  // only when it is null.
  for (int round = 0; round < 2; ++round) {
    platform()->start("Quorivox");
    EXPECT_TRUE(PrivateBuses::hasOwner(PrivateBuses::Session, "com.Quorivox"));
    platform()->stop();
    EXPECT_FALSE(PrivateBuses::hasOwner(PrivateBuses::Session, "com.Quorivox"));
  }
  EXPECT_TRUE(callsAfterStart().empty());
}

} // namespace
