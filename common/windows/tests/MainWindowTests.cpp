// The meeting window's behaviour over recording handlers (the session,
// call, attendee and chat handlers are the real ones, which record
// nothing): what it builds and in which order, its hooks on attach and
// detach, the dispatch of script calls down the handler chain, the main
// window it names to the screen capture; and the registry of behaviour
// names with the preferences and meeting-viewer windows.

#include "HandlerDoubles.h"
#include "TestCore.h"
#include "UIFixture.h"
#include "support/OwnProcess.h"

#include "UI/dom_behaviors/behavior_topmost.h"
#include "UI/handlers/UIUtil.h"
#include "UI/windows/MainWindow.h"
#include "UI/windows/OtherWindows.h"
#include "UI/windows/behavior_window_factory.h"
#include "UIEngine/Dom.h"
#include "UIEngine/Tabs.h"
#include "VideoLib/behavior-ucc-video.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <gdk/gdkx.h>

using sciter::value;

namespace windows {
extern behavior_window_factory<main_window<MainWindowId>> x_main_window_factory;
}

namespace {

const std::vector<std::string> kBuilt = {
    "CSessionUI ctor",     "CVoIPUI ctor",         "CScreenSharingUI ctor", "CAttendeeUI ctor",
    "CChatUI ctor",        "CVideoUI ctor",        "CDevicesUI ctor",       "CAttendeeListUI ctor",
    "CPreferencesUI ctor", "CDevicesCheckUI ctor", "CRoomsUI ctor",         "CacheManager ctor"};

// The expected records without the real handlers' (they record nothing).
std::vector<std::string> doubled(const std::vector<std::string>& v) {
  std::vector<std::string> out;
  for (const std::string& c : v) {
    const std::string cls = c.substr(0, c.find(' '));
    if (cls != "CSessionUI" && cls != "CVoIPUI" && cls != "CAttendeeUI" && cls != "CChatUI" &&
        cls != "CVideoUI" && cls != "CScreenSharingUI" && cls != "CacheManager" &&
        cls != "CDevicesUI" && cls != "CDevicesCheckUI" && cls != "CPreferencesUI" &&
        cls != "CAttendeeListUI" && cls != "CRoomsUI")
      out.push_back(c);
  }
  return out;
}

// The classes asked, in order, for a call of that name with that count.
std::vector<std::string> asked(const std::string& name, unsigned argc) {
  std::vector<std::string> out;
  const std::string tail = " call " + name + " " + std::to_string(argc);
  for (const std::string& c : handlerdoubles::calls())
    if (c.size() > tail.size() && c.compare(c.size() - tail.size(), tail.size(), tail) == 0)
      out.push_back(c.substr(0, c.size() - tail.size()));
  return out;
}

std::string doc(const char* behaviours) {
  return std::string("<html><head><style>html { behavior: ") + behaviours +
         "; }</style><script>"
         "function callRoot(args) { var r = document.documentElement;"
         "  try { var v = r[args[0]].apply(r, args.slice(1));"
         "    return typeof v === 'object' && v !== null ? 'object' : v; }"
         "  catch (e) { return 'unhandled'; } }"
         "var ready = true;</script></head><body></body></html>";
}

class MainWindowTest : public uifix::UITest {
protected:
  void SetUp() override {
    windows::linkWindowBehaviours();
    windows::linkDomBehaviours();
    handlerdoubles::reset();
    uifix::addDocument("main.html", doc("main_window"));
    uifix::addDocument("meeting.html", doc("main_window test_connection_window "
                                           "topmost_aware_window layered sticky_window "
                                           "meeting_viewer_window compact_view_window"));
    uifix::addDocument("prefs.html", doc("preferences_window"));
    uifix::addDocument("viewer.html", doc("meeting_viewer_window"));
    uifix::addDocument("plain.html", doc("none"));
    uifix::addDocument("video.html",
                       "<html><head><style>#v { behavior: ucc-video-stream video; }</style>"
                       "<script>var ready = true;</script></head><body><section id=v></section>"
                       "</body></html>");
    uifix::UITest::SetUp();
  }
  void TearDown() override {
    uifix::UITest::TearDown();
    for (const char* name : {"presence_conference_window", "test_connection_window", "main_window",
                             "preferences_window", "meeting_viewer_window"})
      if (registry().findWindow(name)) registry().notifyWindowClosed(name);
    handlerdoubles::reset();
  }
  AppWindows& registry() { return Util::Singleton<AppWindows>::instance(); }
  std::string callRoot(uifix::Window* w, const std::vector<value>& args) {
    value a = value::make_array();
    for (const value& v : args)
      a.append(v);
    return uifix::json(w->call("callRoot", a));
  }
};

TEST_F(MainWindowTest, BuildsItsHandlersInOrderAndTearsThemDownInReverse) {
  uifix::Window* w = open("main.html");
  GtkWidget* h = w->get_hwnd();
  std::vector<std::string> calls = handlerdoubles::calls();
  const std::vector<std::string> built = doubled(kBuilt);
  ASSERT_GE(calls.size(), built.size());
  EXPECT_EQ(built, std::vector<std::string>(calls.begin(), calls.begin() + built.size()));
  // Every handler is real (none records); the hooks after the window is known.
  EXPECT_TRUE(built.empty());
  EXPECT_EQ(doubled({"CVideoUI attached", "CDevicesUI attached"}),
            std::vector<std::string>(calls.begin() + built.size(), calls.end()));
  EXPECT_EQ(h, registry().findWindow("main_window"));

  handlerdoubles::calls().clear();
  closeWindow(w);
  std::vector<std::string> expected = {"CDevicesUI detached", "CVideoUI detached",
                                       "CScreenSharingUI detached", "CPreferencesUI detached"};
  for (auto it = kBuilt.rbegin(); it != kBuilt.rend(); ++it)
    expected.push_back(it->substr(0, it->size() - 4) + "dtor");
  EXPECT_EQ(doubled(expected), handlerdoubles::calls());
  EXPECT_EQ(nullptr, registry().findWindow("main_window"));
}

TEST_F(MainWindowTest, ScriptCallsGoToItsOwnMethodsThenTheHandlersInOrder) {
  uifix::Window* w = open("main.html");
  const std::vector<std::string> chain =
      doubled({"CAttendeeListUI", "CSessionUI", "CAttendeeUI", "CVoIPUI", "CScreenSharingUI",
               "CChatUI", "CVideoUI", "CDevicesUI", "CPreferencesUI"});
  handlerdoubles::calls().clear();
  EXPECT_EQ("\"object\"", callRoot(w, {value(u"native")}));
  EXPECT_EQ("true", callRoot(w, {value(u"testStandalone")}));
  EXPECT_EQ("true", callRoot(w, {value(u"activateApp")}));
  EXPECT_EQ("true", callRoot(w, {value(u"cancelPopup")}));
  EXPECT_TRUE(handlerdoubles::calls().empty());

  // "native" with an argument goes down the whole chain to the cache (the
  // real one, which records nothing).
  EXPECT_EQ("\"unhandled\"", callRoot(w, {value(u"native"), value(1)}));
  const std::vector<std::string> all = chain;
  EXPECT_EQ(all, asked("native", 1));

  // The first handler that takes a call ends the search: the real chat
  // handler (no session: undefined) before the video handler is asked.
  EXPECT_NE("\"unhandled\"", callRoot(w, {value(u"sendRoomMessage"), value(1), value(2)}));
  // Every handler of the chain is real now (none records what it is asked).
  EXPECT_TRUE(chain.empty());
  EXPECT_TRUE(asked("sendRoomMessage", 2).empty());
  // The cache manager answers its own calls after all the others declined.
  EXPECT_EQ("\"object\"", callRoot(w, {value(u"checkCacheFile"), value(u"a.png")}));
  EXPECT_EQ(chain, asked("checkCacheFile", 1));
  EXPECT_EQ("false", callRoot(w, {value(u"addToCache"), value(u"a.png")}));

  // Answered only after the nine handlers declined them.
  EXPECT_EQ("\"object\"", callRoot(w, {value(u"devicesCheck")}));
  EXPECT_EQ(chain, asked("devicesCheck", 0));
  // The rooms handler's list object (the script sees an object).
  EXPECT_EQ("\"object\"", callRoot(w, {value(u"roomsStartList")}));
  EXPECT_EQ(chain, asked("roomsStartList", 0));
  EXPECT_EQ("\"unhandled\"", callRoot(w, {value(u"roomsStartList"), value(1)}));
  EXPECT_EQ(all, asked("roomsStartList", 1));
  EXPECT_EQ("\"unhandled\"", callRoot(w, {value(u"testStandalone"), value(true)}));
  EXPECT_EQ(all, asked("testStandalone", 1));
}

TEST(MediaSource, Names) {
  EXPECT_EQ(u"remote:camera", mediaSourceToString(0));
  EXPECT_EQ(u"remote:camera:3", mediaSourceToString(3));
  EXPECT_EQ(u"remote:camera:12", mediaSourceToString(12));
  EXPECT_EQ(u"remote:camera:4294967295", mediaSourceToString(4294967295u));
}

TEST_F(MainWindowTest, MainWindowShownNamesTheFirstOfThreeWindowsByItsX11Id) {
  // The SDK (with its screen capture) starts once per process.
  if (!testsupport::runsInOwnProcess()) return;
  kvx::KVXApplicationManager::release();
  coredoubles::resetAnswers();
  coredoubles::clearCalls();
  coretest::core()->start(kvx::ApplicationConfigParams());
  auto captured = [] {
    std::vector<std::string> out;
    for (const std::string& c : coredoubles::calls())
      if (c.rfind("capture.setMainWindow", 0) == 0) out.push_back(c);
    return out;
  };
  auto xidOf = [](uifix::Window* w) {
    gtk_widget_realize(w->get_hwnd());
    return std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(w->get_hwnd())));
  };
  // The scripts call it once the window shows (it has its X11 window).
  uifix::Window* main = open("main.html");
  const std::string mainId = xidOf(main);
  EXPECT_EQ("true", callRoot(main, {value(u"mainWindowShown")}));
  uifix::Window* test = open("plain.html");
  const std::string testId = xidOf(test);
  registry().notifyWindowOpened(test->get_hwnd(), "test_connection_window");
  EXPECT_EQ("true", callRoot(main, {value(u"mainWindowShown")}));
  uifix::Window* presence = open("plain.html");
  const std::string presenceId = xidOf(presence);
  registry().notifyWindowOpened(presence->get_hwnd(), "presence_conference_window");
  EXPECT_EQ("true", callRoot(main, {value(u"mainWindowShown")}));
  EXPECT_EQ((std::vector<std::string>{"capture.setMainWindow " + mainId,
                                      "capture.setMainWindow " + testId,
                                      "capture.setMainWindow " + presenceId}),
            captured());
  // None of the three: no window (0).
  for (const char* name : {"presence_conference_window", "test_connection_window", "main_window"})
    registry().notifyWindowClosed(name);
  coredoubles::clearCalls();
  mainwindow::mainWindowShown();
  EXPECT_EQ(std::vector<std::string>{"capture.setMainWindow 0"}, captured());
  coretest::core()->stop();
  coretest::core()->wait(boost::function<void()>(), 50);
  kvx::KVXApplicationManager::release();
}

TEST_F(MainWindowTest, MeetingRootCarriesThreeWindowBehavioursAndSkipsUnknownNames) {
  uifix::Window* w = open("meeting.html");
  GtkWidget* h = w->get_hwnd();
  for (const char* name : {"main_window", "test_connection_window", "meeting_viewer_window"})
    EXPECT_EQ(h, registry().findWindow(name)) << name;
  // A call no behaviour takes is offered to each in turn, the meeting
  // viewer taking none.
  handlerdoubles::calls().clear();
  EXPECT_EQ("\"unhandled\"", callRoot(w, {value(u"nothing")}));
  // Without a run, no behaviour takes a run's call.
  EXPECT_EQ("\"unhandled\"",
            callRoot(w, {value(u"postTestConnectionCompleted"), value(0), value(1)}));
  EXPECT_EQ("false", callRoot(w, {value(u"addToCache"), value(u"a.png")}));
  // Still the topmost-aware behaviour's methods.
  EXPECT_EQ("true", callRoot(w, {value(u"bringToTopModal")}));
  closeWindow(w);
  for (const char* name : {"main_window", "test_connection_window", "meeting_viewer_window"})
    EXPECT_EQ(nullptr, registry().findWindow(name)) << name;
}

TEST_F(MainWindowTest, PreferencesWindowAsksItsThreeHandlersThenDevicesCheck) {
  uifix::Window* w = open("prefs.html");
  EXPECT_EQ(doubled({"CPreferencesUI ctor", "CDevicesUI ctor", "CVoIPUI ctor",
                     "CDevicesCheckUI ctor", "CDevicesUI attached"}),
            handlerdoubles::calls());
  EXPECT_EQ(w->get_hwnd(), registry().findWindow("preferences_window"));
  handlerdoubles::calls().clear();
  EXPECT_EQ("true", callRoot(w, {value(u"testStandalone")}));
  EXPECT_EQ("\"object\"", callRoot(w, {value(u"devicesCheck")}));
  // The preferences handler answers its own calls, the devices handler
  // those the preferences handler declines.
  EXPECT_EQ("\"object\"", callRoot(w, {value(u"loadPreferences"), value(u"connection")}));
  EXPECT_EQ("\"Same as System\"", callRoot(w, {value(u"getDefaultAudioDeviceName")}));
  EXPECT_EQ("\"unhandled\"", callRoot(w, {value(u"roomsStartList")}));
  handlerdoubles::calls().clear();
  closeWindow(w);
  EXPECT_EQ(doubled({"CDevicesUI detached", "CDevicesCheckUI dtor", "CVoIPUI dtor",
                     "CDevicesUI dtor", "CPreferencesUI dtor"}),
            handlerdoubles::calls());
  EXPECT_EQ(nullptr, registry().findWindow("preferences_window"));
}

TEST_F(MainWindowTest, AVideoElementGetsTheVideoBehaviourAndItsControl) {
  uifix::Window* w = open("video.html");
  HELEMENT he = nullptr;
  SciterSelectElement(w->get_hwnd(), "#v", &he);
  ASSERT_NE(nullptr, he);
  sciter::ucc_video_stream* behaviour = nullptr;
  for (sciter::event_handler* h : he->handlers)
    if (!behaviour) behaviour = dynamic_cast<sciter::ucc_video_stream*>(h);
  ASSERT_NE(nullptr, behaviour);
  // The control's bind request reached it: bound to its destination, started
  // without a stream (the element has no source).
  EXPECT_NE(nullptr, html::behavior::zero_video_ctl::of(he));
  EXPECT_EQ(static_cast<sciter::video_destination*>(html::behavior::zero_video_ctl::of(he)),
            behaviour->destination().ptr());
  EXPECT_TRUE(behaviour->isStarted());
  EXPECT_EQ(nullptr, behaviour->getStream());
  closeWindow(w);
}

TEST(WindowBehaviours, NamesAreRegistered) {
  windows::linkWindowBehaviours();
  windows::linkDomBehaviours();
  for (const char* name :
       {"main_window", "test_connection_window", "meeting_viewer_window", "preferences_window",
        "inspectable", "topmost_window", "topmost_aware_window", "modal_window", "dashboard_window",
        "tabs", "layered", "sticky_window", "taskbar_window", "ucc-video-stream"})
    EXPECT_NE(nullptr, sciter::behavior_factory::find(name)) << name;
  EXPECT_EQ(&sciter::tabs_instance, sciter::behavior_factory::find("tabs"));
  EXPECT_EQ(&sciter::ucc_video_factory_instance,
            sciter::behavior_factory::find("ucc-video-stream"));
  for (const char* name :
       {"compact_view_window", "backmonitor_window", "status_window", "whiteboard_window",
        "sharing_highlight_window", "nc_messages_handler", "native_text_edit", "modal_touchbar"})
    EXPECT_EQ(nullptr, sciter::behavior_factory::find(name)) << name;
}

} // namespace
