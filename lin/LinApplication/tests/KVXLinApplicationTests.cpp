// The Linux core on a private X server: remote keys, pointer and wheel as
// the server sees them (through an XInput 2 listener), the gates of remote
// control, the presenter taking control back and returning it on an
// injected clock, the clipboard's gates and the shared monitor. Each case
// starts the SDK, so it runs in a process of its own.

#include "Mootline/KVXLinApplication.h"
#include "Mootline/Mootline.h"

#include "CoreDoubles.h"
#include "Log/LogLines.h"
#include "support/OwnProcess.h"
#include "support/ScopedEnv.h"
#include "support/XI2Listener.h"
#include "support/Xvfb.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

using Core = kvx::KVXLinApplication;

// (event type, key symbol or button, x, y) of the master devices' events.
struct Event {
  int type;
  long what;
  int x, y;
  bool operator==(const Event& o) const {
    return type == o.type && what == o.what && x == o.x && y == o.y;
  }
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "{" << e.type << "," << e.what << "," << e.x << "," << e.y << "}";
}

class KVXLinApplicationTest : public ::testing::Test {
public:
  void SetUp() override {
    if (!testsupport::isOwnProcessChild()) return;
    const std::string missing = testsupport::Xvfb::missingTools(false);
    if (!missing.empty()) GTEST_SKIP() << "needs " << missing << " on PATH";
    // Wide enough for both monitors side by side.
    testsupport::Xvfb::Options o;
    o.width = 3200;
    o.height = 1080;
    xvfb.start(o);
    target.reset(new testsupport::ScopedEnv("VX_CAPTURE_DISPLAY", xvfb.display().c_str()));
    coredoubles::resetAnswers();
    coredoubles::setMonitors({{"A", 0, 0, 1920, 1080}, {"B", 1920, 0, 1280, 1024}});
    core()->start(kvx::ApplicationConfigParams());
    ASSERT_TRUE(core()->injectorReady());
    ASSERT_TRUE(core()->selectScreenIfValid(1));
    core()->setClock([this] { return now.load(); });
    listener.reset(new xi2test::Listener(xvfb.display()));
    coredoubles::clearCalls();
  }
  void TearDown() override {
    if (!testsupport::isOwnProcessChild()) return;
    listener.reset();
    if (kvx::KVXApplicationManager::instance()->application()->isStarted()) {
      core()->stop();
      core()->wait(boost::function<void()>(), 50);
    }
    kvx::KVXApplicationManager::release();
  }
  static Core* core() {
    return static_cast<Core*>(kvx::KVXApplicationManager::instance()->application());
  }
  // The events injected since the last call: keys as key symbols.
  std::vector<Event> seen(size_t atLeast = 0) {
    std::vector<Event> out;
    for (const xi2test::Seen& s : listener->drain(atLeast, 200)) {
      const bool key = s.type == XI_KeyPress || s.type == XI_KeyRelease;
      out.push_back({s.type, key ? static_cast<long>(listener->keysymOf(s.detail)) : s.detail,
                     key ? 0 : s.x, key ? 0 : s.y});
    }
    return out;
  }
  // Only the events of one kind.
  static std::vector<Event> only(std::initializer_list<int> types, const std::vector<Event>& all) {
    std::vector<Event> out;
    for (const Event& e : all)
      if (std::find(types.begin(), types.end(), e.type) != types.end()) out.push_back(e);
    return out;
  }
  static Event down(long keysym) { return {XI_KeyPress, keysym, 0, 0}; }
  static Event up(long keysym) { return {XI_KeyRelease, keysym, 0, 0}; }
  void grant() { core()->presenterActivity(Core::RemoteControlGranted); }
  // The presenter's own input at `ms` on the injected clock.
  void localInputAt(int64_t ms) {
    now = ms * 1000000;
    core()->onSystemInputEvent();
  }
  // The answers of a session in which this user presents to director 9.
  static void presentingToDirector() {
    coredoubles::Answers& a = coredoubles::answers();
    a.isPresenter = true;
    a.screenActive = true;
    a.directorId = 9;
    a.presenterKnown = true;
  }
  static bool called(const std::string& call) {
    const std::vector<std::string> c = coredoubles::calls();
    return std::find(c.begin(), c.end(), call) != c.end();
  }

  testsupport::Xvfb xvfb;
  std::unique_ptr<testsupport::ScopedEnv> target;
  std::unique_ptr<xi2test::Listener> listener;
  std::atomic<int64_t> now{0};
};

#define VX_OWN_PROCESS()                                                                           \
  if (!testsupport::runsInOwnProcess()) return

TEST_F(KVXLinApplicationTest, RemoteKeysAreTypedAsTheirPathsSay) {
  VX_OWN_PROCESS();
  grant();
  const struct {
    const char* name;
    std::string text;
    int code;
    bool keyDown;
    unsigned flags;
    std::vector<Event> expected;
  } cases[] = {
      {"letter", "a", 0, true, 0, {down(XK_a), up(XK_a)}},
      {"release", "a", 0, false, 0, {}},
      // The A key (its first key symbol is a), with Shift around it.
      {"capital", "A", 0, true, 0x01, {down(XK_Shift_L), down(XK_a), up(XK_a), up(XK_Shift_L)}},
      {"shortcut", "", 8, true, 0x14, {down(XK_Control_L), down(XK_c), up(XK_c), up(XK_Control_L)}},
      {"ctrl alt delete",
       "",
       117,
       true,
       0x0A,
       {down(XK_Control_L), down(XK_Alt_L), down(XK_Delete), up(XK_Delete), up(XK_Control_L),
        up(XK_Alt_L)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core()->keyboardEvent(c.text, c.code, c.keyDown, false, c.flags);
    EXPECT_EQ(c.expected, seen(c.expected.size()));
  }
}

// Key codes outside the universal key table press nothing: taken as keysyms
// they named any key of the presenter's machine. One warning per director
// and code.
class RemoteKeyTable : public KVXLinApplicationTest {
protected:
  size_t warnings(const std::string& part) { return log.count(part); }
  // Outlives the core (stopped by the base's TearDown).
  vietest::LogLines log{Log::WRN};
};

TEST_F(RemoteKeyTable, CodesOutsideTheTableAreDroppedAndToldOncePerDirectorAndCode) {
  VX_OWN_PROCESS();
  grant();
  presentingToDirector();
  const int outside[] = {0x1008FF2A /* XF86PowerOff */,
                         0x1008FF2F /* XF86Sleep */,
                         0x1008FF61 /* XF86LogOff */,
                         0x1008FE01 /* XF86Switch_VT_1 */,
                         0xFED5 /* Terminate_Server */,
                         0xFF15 /* Sys_Req */,
                         0xFFBE /* F1 as a keysym */,
                         0x41 /* A as a keysym */,
                         146,
                         200,
                         39,
                         -5};
  // Each code with no modifier, Ctrl, Ctrl+Alt and Shift; then a key of the
  // table, the first thing pressed.
  for (int code : outside)
    for (unsigned flags : {0x00u, 0x02u, 0x0Au, 0x01u})
      core()->keyboardEvent("", code, true, false, flags);
  core()->keyboardEvent("", 122, true, false, 0);
  EXPECT_EQ((std::vector<Event>{down(XK_F1), up(XK_F1)}), seen(2));
  for (int code : outside)
    EXPECT_EQ(1u, warnings("key code " + std::to_string(code) + " of director 9 ")) << code;
  // Another director's codes are told again, once.
  coredoubles::answers().directorId = 10;
  for (int code : outside)
    for (int twice = 0; twice < 2; ++twice)
      core()->keyboardEvent("", code, true, false, 0);
  for (int code : outside)
    EXPECT_EQ(1u, warnings("key code " + std::to_string(code) + " of director 10 ")) << code;
  // A director sending every code: 256 are told, the last as the end.
  for (int code = 1000; code < 1400; ++code)
    core()->keyboardEvent("", code, true, false, 0);
  EXPECT_EQ(255u, warnings("is not in the key table"));
  EXPECT_EQ(1u, warnings("further ones are not told"));
  // Typed text goes in whatever its code.
  core()->keyboardEvent("A", 0x41, true, false, 0x01);
  EXPECT_EQ((std::vector<Event>{down(XK_Shift_L), down(XK_a), up(XK_a), up(XK_Shift_L)}), seen(4));
}

// A key of the table that gives a switch of virtual terminal with the
// director's modifiers (Ctrl+Alt+F1..F12) is not pressed (the server would
// swallow it as it switched, so the refusal shows in the injector's
// warning); the function keys alone or with one modifier are.
TEST_F(RemoteKeyTable, KeysGivingAServerFunctionAreNotPressed) {
  VX_OWN_PROCESS();
  grant();
  presentingToDirector();
  const int fkeys[] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111};
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(fkeys[i]);
    core()->keyboardEvent("", fkeys[i], true, false, 0x0A);
    EXPECT_EQ(
        (std::vector<Event>{down(XK_Control_L), down(XK_Alt_L), up(XK_Control_L), up(XK_Alt_L)}),
        only({XI_KeyPress, XI_KeyRelease}, seen(4)));
  }
  core()->keyboardEvent("", 122, true, false, 0x02);
  EXPECT_EQ((std::vector<Event>{down(XK_Control_L), down(XK_F1), up(XK_F1), up(XK_Control_L)}),
            seen(4));
  core()->keyboardEvent("", 118, true, false, 0x08);
  EXPECT_EQ((std::vector<Event>{down(XK_Alt_L), down(XK_F4), up(XK_F4), up(XK_Alt_L)}), seen(4));
  EXPECT_EQ(1u, warnings("keysym 0x1008fe01 is never injected"));
  EXPECT_EQ(1u, warnings("keysym 0x1008fe0c is never injected"));
}

TEST_F(KVXLinApplicationTest, ThePointerLandsOnTheSharedMonitorAndStaysThere) {
  VX_OWN_PROCESS();
  grant();
  core()->mouseEvent(0, 0, 0, 10, 20, 0);
  EXPECT_EQ((std::vector<Event>{{XI_Motion, 0, 1930, 20}}), only({XI_Motion}, seen(1)));
  core()->mouseEvent(1, 0, 1, 10, 20, 0);
  core()->mouseEvent(2, 0, 1, 10, 20, 0);
  const std::vector<Event> click = only({XI_ButtonPress, XI_ButtonRelease}, seen(2));
  ASSERT_EQ(2u, click.size());
  EXPECT_EQ(XI_ButtonPress, click[0].type);
  EXPECT_EQ(1, click[0].what);
  EXPECT_EQ(XI_ButtonRelease, click[1].type);
  EXPECT_TRUE(called("capture.isDesktopPointShared 1930 20"));
  // Not shared: no press; the release still goes (of the secondary
  // button, pressed while the point was shared).
  core()->mouseEvent(1, 1, 1, 10, 20, 0);
  EXPECT_EQ(1u, only({XI_ButtonPress}, seen(1)).size());
  coredoubles::answers().pointShared = false;
  core()->mouseEvent(1, 2, 1, 10, 20, 0);
  core()->mouseEvent(2, 1, 1, 10, 20, 0);
  const std::vector<Event> second = only({XI_ButtonPress, XI_ButtonRelease}, seen(1));
  ASSERT_EQ(1u, second.size());
  EXPECT_EQ(XI_ButtonRelease, second[0].type);
  EXPECT_EQ(3, second[0].what);
  // Beyond the monitor: kept at its edges.
  core()->mouseEvent(0, 0, 0, 5000, -50, 0);
  EXPECT_EQ((std::vector<Event>{{XI_Motion, 0, 3199, 0}}), only({XI_Motion}, seen(1)));
  // The wheel: -1 is one click down (button 5), 0 nothing.
  core()->wheelEvent(3, 0, 0);
  core()->wheelEvent(0, -1, 0);
  const std::vector<Event> wheel = only({XI_ButtonPress, XI_ButtonRelease}, seen(2));
  ASSERT_EQ(2u, wheel.size());
  EXPECT_EQ(5, wheel[0].what);
  EXPECT_EQ(5, wheel[1].what);
}

TEST_F(KVXLinApplicationTest, RemoteInputIsInjectedOnlyWhileControlIsGranted) {
  VX_OWN_PROCESS();
  presentingToDirector();
  const struct {
    const char* name;
    std::function<void(KVXLinApplicationTest&)> arrange;
    Core::PresenterState state;
    bool injected;
  } cases[] = {
      {"before any grant", [](KVXLinApplicationTest&) {}, Core::Idle, false},
      {"granted", [](KVXLinApplicationTest& t) { t.grant(); }, Core::Armed, true},
      {"taken back by the presenter",
       [](KVXLinApplicationTest& t) {
         t.grant();
         t.localInputAt(0);
       },
       Core::Suspended, false},
      {"control cancelled (4)",
       [](KVXLinApplicationTest& t) {
         t.grant();
         t.core()->presenterActivity(Core::RemoteControlEnded);
       },
       Core::Idle, false},
      {"presenting stops",
       [](KVXLinApplicationTest& t) {
         t.grant();
         t.core()->presenterActivity(Core::RemoteControlEnded);
       },
       Core::Idle, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core()->presenterActivity(Core::RemoteControlEnded);
    seen();
    c.arrange(*this);
    EXPECT_EQ(c.state, core()->presenterState());
    core()->keyboardEvent("z", 0, true, false, 0);
    core()->mouseEvent(0, 0, 0, 100, 100, 0);
    core()->wheelEvent(0, 1, 0);
    // A key press and release, a motion, a wheel click's press and release.
    const std::vector<Event> all = seen(c.injected ? 5 : 0);
    EXPECT_EQ(c.injected ? 4u : 0u,
              only({XI_KeyPress, XI_KeyRelease, XI_ButtonPress, XI_ButtonRelease}, all).size());
    EXPECT_EQ(c.injected, !only({XI_Motion}, all).empty());
  }
  // Keys only when the active window is shared.
  grant();
  coredoubles::answers().activeWindowShared = false;
  core()->keyboardEvent("z", 0, true, false, 0);
  EXPECT_TRUE(seen().empty());
}

TEST_F(KVXLinApplicationTest, ThePresenterTakesControlBackAndReturnsItAfterTwoQuietSeconds) {
  VX_OWN_PROCESS();
  presentingToDirector();
  grant();
  localInputAt(1000);
  EXPECT_EQ(Core::Suspended, core()->presenterState());
  EXPECT_TRUE(called("screen.presenterTakeControl 9"));
  // More input only moves the time.
  localInputAt(1500);
  now = 3500LL * 1000000;
  EXPECT_TRUE(core()->onPresenterActivityTimeout());
  EXPECT_EQ(Core::Suspended, core()->presenterState());
  now = 3501LL * 1000000;
  EXPECT_FALSE(core()->onPresenterActivityTimeout());
  EXPECT_EQ(Core::Armed, core()->presenterState());
  EXPECT_TRUE(called("screen.presenterReleaseControl 9"));
  core()->keyboardEvent("q", 0, true, false, 0);
  EXPECT_EQ((std::vector<Event>{down(XK_q), up(XK_q)}), seen(2));
  // The watch stays: the next input takes control again.
  localInputAt(4000);
  EXPECT_EQ(Core::Suspended, core()->presenterState());
}

TEST_F(KVXLinApplicationTest, LocalInputEndsTheWatchWhenTheSessionDoesNotAllowTakingControl) {
  VX_OWN_PROCESS();
  const struct {
    const char* name;
    std::function<void(coredoubles::Answers&)> change;
  } cases[] = {
      {"not presenting", [](coredoubles::Answers& a) { a.isPresenter = false; }},
      {"sharing not active", [](coredoubles::Answers& a) { a.screenActive = false; }},
      {"no director", [](coredoubles::Answers& a) { a.directorId = 0; }},
      {"director unknown", [](coredoubles::Answers& a) { a.presenterKnown = false; }},
      {"session inactive", [](coredoubles::Answers& a) { a.sessionActive = false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    coredoubles::resetAnswers();
    coredoubles::answers().clientStarted = true;
    presentingToDirector();
    c.change(coredoubles::answers());
    grant();
    localInputAt(0);
    EXPECT_EQ(Core::Idle, core()->presenterState());
  }
}

TEST_F(KVXLinApplicationTest, ClipboardTextCrossesOnlyWhenAllowedAndWithThePeer) {
  VX_OWN_PROCESS();
  presentingToDirector();
  std::vector<unsigned char> data;
  std::vector<unsigned char> type{7};
  // Off at start: nothing announced, nothing given.
  core()->onClipboardTextReceived("secret");
  EXPECT_FALSE(called("screen.directorClipboardData 9"));
  EXPECT_EQ(0, core()->getClipboard(data, type));
  EXPECT_TRUE(data.empty());
  // The scripts switch it through the platform.
  os::setClipboardSharingActive(true);
  ASSERT_TRUE(core()->isClipboardSharingActive());
  const struct {
    const char* name;
    std::function<void(coredoubles::Answers&)> change;
    const char* text;
    bool announced;
  } cases[] = {
      {"presenter to director", [](coredoubles::Answers&) {}, "one", true},
      {"the same text again", [](coredoubles::Answers&) {}, "one", false},
      {"paused", [](coredoubles::Answers& a) { a.paused = true; }, "two", false},
      {"no director", [](coredoubles::Answers& a) { a.directorId = 0; }, "three", false},
      {"neither presenter nor director", [](coredoubles::Answers& a) { a.isPresenter = false; },
       "four", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    coredoubles::resetAnswers();
    coredoubles::answers().clientStarted = true;
    presentingToDirector();
    c.change(coredoubles::answers());
    coredoubles::clearCalls();
    core()->onClipboardTextReceived(c.text);
    EXPECT_EQ(c.announced, called("screen.directorClipboardData 9"));
  }
  // A clipboard without text makes the same text new again.
  coredoubles::resetAnswers();
  coredoubles::answers().clientStarted = true;
  presentingToDirector();
  core()->onClipboardTextReceived(nullptr);
  coredoubles::clearCalls();
  core()->onClipboardTextReceived("four");
  EXPECT_TRUE(called("screen.directorClipboardData 9"));
  EXPECT_EQ(1, core()->getClipboard(data, type));
  EXPECT_EQ("four", std::string(data.begin(), data.end()));
  EXPECT_EQ(std::vector<unsigned char>{7}, type);
  // Switched off again: nothing given.
  os::setClipboardSharingActive(false);
  EXPECT_FALSE(core()->isClipboardSharingActive());
  data.clear();
  EXPECT_EQ(0, core()->getClipboard(data, type));
}

TEST_F(KVXLinApplicationTest, TheSharedMonitorChangesOnlyForAMonitorOfASession) {
  VX_OWN_PROCESS();
  EXPECT_EQ(1920, core()->selectedMonitor().left);
  EXPECT_FALSE(core()->selectScreenIfValid(2));
  EXPECT_FALSE(core()->selectScreenIfValid(-1));
  EXPECT_EQ(1920, core()->selectedMonitor().left);
  EXPECT_TRUE(core()->selectScreenIfValid(0));
  EXPECT_EQ(0, core()->selectedMonitor().left);
  EXPECT_TRUE(called("screen.updateDisplayConfiguration"));
}

} // namespace
