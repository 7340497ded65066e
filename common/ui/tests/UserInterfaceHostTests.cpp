// The script host bridge against real documents: events into a window's
// scripts through its behaviour, the script calls, the window registry and
// the media variables a behaviour gives its window.

#include "UIFixture.h"

#include "Log/LogCapture.h"
#include "Mootline/Posting.h"
#include "UI/handlers/UIUtil.h"
#include "UI/windows/behavior_window_factory.h"
#include "UIDoubles.h"

#include "Log/Levels.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

using sciter::value;

namespace {

// The newest behaviour made puts itself in s_current, which is how a test reaches the object built
// for its document. The destructor clears the pointer only while it still names this object, so an
// old behaviour that ends after its successor was built does not wipe the new pointer.
struct HostBehaviour : window_behavior_base<HostWindowTraits> {
  HostBehaviour() {
    s_current = this;
    ++s_made;
  }
  ~HostBehaviour() override {
    if (s_current == this) s_current = nullptr;
  }
  static HostBehaviour* s_current;
  // Counts constructions over the whole run and is not reset, so a test has to compare it with a
  // value it took earlier.
  static int s_made;
};
HostBehaviour* HostBehaviour::s_current = nullptr;
int HostBehaviour::s_made = 0;

// What the behaviour answers for its window while the registry tells its
// listeners of the window (the factory tells it from the attach).
struct AskingListener : AppWindows::WindowEventListener {
  void onWindowOpened(GtkWidget* window, const char* name) override {
    if (std::string(name) != "test-host-window") return;
    ++calls;
    told = window;
    // s_current is set in the behaviour's constructor, so the point checked is that GetWindow()
    // already answers while the notification is running.
    asked = HostBehaviour::s_current ? HostBehaviour::s_current->GetWindow() : nullptr;
  }
  int calls = 0;
  GtkWidget* told = nullptr;
  GtkWidget* asked = nullptr;
};

// The name must stay the same here, in the `behavior` rule of kHost, in the listener's filter, in
// the registry lookups and in the expected window calls.
behavior_window_factory<HostBehaviour> g_hostFactory("test-host-window");

// The document's UQ answers what T.answer says and records what it got.
const char* kHost = R"(<html><head><style>
html { behavior: test-host-window; }
html, body { margin: 0; }
#probe { width: 10px; height: 10px; }
@media (brand: qzv) { #probe { width: 20px; } }
@media (no_sciter_reload) { #probe { height: 30px; } }
</style><script>
var T = { got: [], keys: [], sync: [], answer: true, init: null };
function global() { return this; }
function defineSendEvent() {
  global().UQ = {
    sendEvent: function (name, data) {
      T.got.push([name, data.eventId, data.k === undefined ? null : data.k]);
      T.keys.push(Object.keys(data).join(','));
      return T.answer;
    },
    Initialize: function (p) { T.init = p; return true; }
  };
  return true;
}
function defineSendEventSync() {
  global().UQ.sendEventSync = function (name, data) { T.sync.push([name, data.eventId]); return true; };
  return true;
}
function setAnswer(a) { T.answer = a; return true; }
function report() { return JSON.stringify(T); }
function fails() { throw new Error('bad call'); }
function echo(x) { return x; }
function probeWidth() { var b = $('#probe').box(); return b ? b[2] - b[0] : -1; }
function probeHeight() { var b = $('#probe').box(); return b ? b[3] - b[1] : -1; }
var ready = true;
</script></head><body><div id="probe"></div></body></html>)";

class UserInterfaceHost : public uifix::UITest {
protected:
  static void SetUpTestSuite() { uifix::addDocument("host.html", kHost); }
  void SetUp() override {
    uifix::UITest::SetUp();
    // A skip raised in the base SetUp returns only from that function, so it has to be checked
    // again before going on.
    if (IsSkipped()) return;
    // Tests compare the whole recorded list, so entries left by an earlier test would break them.
    uidoubles::windowCalls().clear();
  }
  // Gives the texts of entries at exactly `level`, in order; a more severe entry in the same
  // capture is left out, so a test that expects one has to ask for its level.
  std::vector<std::string> warnings(LogTest::ScopedCapture& capture, unsigned level = Log::WRN) {
    std::vector<std::string> out;
    for (const LogTest::Entry& e : capture->entries())
      if (e.level == level) out.push_back(e.text);
    return out;
  }
};

TEST_F(UserInterfaceHost, SendEventFindsTheFunctionOnceDefinedAndTagsTheData) {
  uifix::Window* w = open("host.html");
  HostBehaviour* host = HostBehaviour::s_current;
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->GetWindow(), w->get_hwnd());

  value data = value::make_map();
  data.set_item("k", value(7));
  {
    // Not defined yet: a failure, and nothing cached.
    LogTest::ScopedCapture capture(Log::WRN);
    host->SendEvent(u"a.first", data);
    EXPECT_EQ(warnings(capture), std::vector<std::string>{"SendEventBase failed: [a.first]"});
  }
  // The script setters return true so that a call which did not run, and so gave no boolean, reads
  // as false through get(false) and stops the test.
  ASSERT_TRUE(w->call("defineSendEvent").get(false));
  {
    LogTest::ScopedCapture capture(Log::WRN);
    host->SendEvent(u"a.second", data);
    // Undefined data still has to reach the script as an object that carries eventId; k is missing
    // there, which the script records as null.
    host->SendEvent(u"a.third", value());
    EXPECT_TRUE(warnings(capture).empty());
  }
  // The name comes twice: as the argument and as eventId; the caller's map
  // is left as it was.
  EXPECT_EQ(uifix::json(w->call("report"))
                    .find(R"([[\"a.second\",\"a.second\",7],[\"a.third\",\"a.third\",null]])") !=
                std::string::npos,
            true)
      << uifix::json(w->call("report"));
  EXPECT_TRUE(data.get_item("eventId").is_undefined());
}

TEST_F(UserInterfaceHost, AListenerToldOfTheAttachFindsTheWindow) {
  AskingListener listener;
  AppWindows& windows = Util::Singleton<AppWindows>::instance();
  windows.addWindowListener(&listener);
  uifix::Window* w = open("host.html");
  // Taken off before the first ASSERT, which returns from the test at once and would leave the
  // registry with a pointer to a dead stack object.
  windows.removeWindowListener(&listener);
  // Without this check the two comparisons below would also pass if all the handles were null.
  ASSERT_NE(w->get_hwnd(), nullptr);
  EXPECT_EQ(1, listener.calls);
  EXPECT_EQ(listener.told, w->get_hwnd());
  EXPECT_EQ(listener.asked, w->get_hwnd());
}

TEST_F(UserInterfaceHost, SendEventCopiesEveryEntryInOrder) {
  uifix::Window* w = open("host.html");
  HostBehaviour* host = HostBehaviour::s_current;
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(w->call("defineSendEvent").get(false));
  value data = value::make_map();
  // The keys are in neither rising nor falling order, so a copy that sorted them would show up in
  // the recorded key list.
  for (const char* k : {"k", "b", "a", "z", "m", "q"})
    data.set_item(k, value(k));
  // An object value goes the same way as a map; its keys are also set out of alphabetical order.
  value object = value::make_object();
  object.set_item("y", value(1));
  object.set_item("x", value(2));
  host->SendEvent(u"many", data);
  host->SendEvent(u"object", object);
  // eventId comes last in both lists because it is added after the caller's entries were copied.
  EXPECT_NE(
      uifix::json(w->call("report")).find(R"(\"keys\":[\"k,b,a,z,m,q,eventId\",\"y,x,eventId\"])"),
      std::string::npos)
      << uifix::json(w->call("report"));
  // The caller's values are left as they were.
  EXPECT_EQ(data.length(), 6u);
  EXPECT_TRUE(data.get_item("eventId").is_undefined());
  EXPECT_EQ(object.length(), 2u);
}

TEST_F(UserInterfaceHost, OnlyABooleanTrueCountsAsDelivered) {
  uifix::Window* w = open("host.html");
  HostBehaviour* host = HostBehaviour::s_current;
  ASSERT_TRUE(w->call("defineSendEvent").get(false));
  struct Row {
    value answer;
    bool delivered;
  };
  // The number 1 and the text "true" are truthy in script but are not booleans. For value(1) the
  // script's sendEvent returns 1, a warning is logged, warnings().empty() is false and so equals
  // the row's `delivered`.
  for (const Row& row : {Row{value(true), true}, Row{value(false), false}, Row{value(), false},
                         Row{value(1), false}, Row{value(u"true"), false}}) {
    ASSERT_TRUE(w->call("setAnswer", row.answer).get(false));
    // A capture made anew for each row keeps the warning of one row from counting against the
    // next.
    LogTest::ScopedCapture capture(Log::WRN);
    host->SendEvent(u"x.y", value::make_map());
    EXPECT_EQ(warnings(capture).empty(), row.delivered) << uifix::json(row.answer);
  }
}

TEST_F(UserInterfaceHost, SendEventAndSendEventSyncKeepSeparateCaches) {
  uifix::Window* w = open("host.html");
  HostBehaviour* host = HostBehaviour::s_current;
  ASSERT_TRUE(w->call("defineSendEvent").get(false));
  {
    LogTest::ScopedCapture capture(Log::WRN);
    host->SendEvent(u"one", value());
    // sendEvent is cached by now. If both calls shared one cache, "two" would go to sendEvent and
    // no warning would appear.
    host->SendEventSync(u"two", value());
    EXPECT_EQ(warnings(capture), std::vector<std::string>{"SendEventBase failed: [two]"});
  }
  ASSERT_TRUE(w->call("defineSendEventSync").get(false));
  {
    LogTest::ScopedCapture capture(Log::WRN);
    host->SendEventSync(u"three", value());
    EXPECT_TRUE(warnings(capture).empty());
  }
  const std::string report = uifix::json(w->call("report"));
  // The list holds "three" alone, so the failed "two" was dropped and not kept for a later
  // delivery.
  EXPECT_NE(report.find(R"(\"sync\":[[\"three\",\"three\"]])"), std::string::npos) << report;
}

TEST_F(UserInterfaceHost, CallsAndInitializeReachTheScripts) {
  uifix::Window* w = open("host.html");
  HostBehaviour* host = HostBehaviour::s_current;
  EXPECT_EQ(host->call("echo", value(u"hi")), value(u"hi"));
  EXPECT_TRUE(host->call("missingFunction").is_undefined());
  {
    LogTest::ScopedCapture capture(Log::FLT);
    // A script exception does not come out as a C++ one: the caller gets undefined, as for a
    // missing function, and the difference shows only in the log.
    EXPECT_TRUE(host->call("fails").is_undefined());
    const std::vector<std::string> failures = warnings(capture, Log::FLT);
    ASSERT_EQ(failures.size(), 1u);
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(failures[0].rfind("Script call failed: ", 0), 0u) << failures[0];
    EXPECT_NE(failures[0].find("bad call"), std::string::npos) << failures[0];
  }
  // Without UQ, Initialize is silent; with it, the parameters arrive.
  host->Initialize(value(u"early"));
  ASSERT_TRUE(w->call("defineSendEvent").get(false));
  value params = value::make_map();
  params.set_item("meeting", value(u"42"));
  host->Initialize(params);
  const std::string report = uifix::json(w->call("report"));
  EXPECT_NE(report.find(R"(\"init\":{\"meeting\":\"42\"})"), std::string::npos) << report;
}

TEST_F(UserInterfaceHost, AttachRegistersTheWindowAndSetsTheMediaVariables) {
  uifix::Window* w = open("host.html");
  EXPECT_EQ(Util::Singleton<AppWindows>::instance().findWindow("test-host-window"), w->get_hwnd());
  // The media variables reached the window's style sheets.
  EXPECT_TRUE(uitest::waitFor([&] {
    // Without the variables the probe stays 10 by 10: the width of 20 needs `brand` to be qzv and
    // the height of 30 needs no_sciter_reload. A probe with no box yet answers -1, and the wait
    // goes on.
    return w->call("probeWidth") == value(20) && w->call("probeHeight") == value(30);
  })) << uifix::json(w->call("probeWidth"))
      << " " << uifix::json(w->call("probeHeight"));

  // Work posted for the window and not yet run is dropped on detach.
  bool ran = false;
  os::post_to_main_thread([&ran] { ran = true; }, w->get_hwnd());
  closeWindow(w);
  // Runs whatever is still queued, so a job that survived the close would set `ran` here, while
  // the local it refers to is still alive.
  uitest::drain();
  EXPECT_FALSE(ran);
  EXPECT_EQ(Util::Singleton<AppWindows>::instance().findWindow("test-host-window"), nullptr);
  EXPECT_EQ(uidoubles::windowCalls(),
            (std::vector<std::string>{"opened test-host-window", "closed test-host-window"}));
  EXPECT_EQ(HostBehaviour::s_current, nullptr);
}

TEST_F(UserInterfaceHost, ANewDocumentGetsANewBehaviourWithEmptyCaches) {
  uifix::Window* w = open("host.html");
  const int made = HostBehaviour::s_made;
  ASSERT_TRUE(w->call("defineSendEvent").get(false));
  // Makes the old behaviour find and cache the first document's sendEvent, so that there is
  // something stale to carry over.
  HostBehaviour::s_current->SendEvent(u"cached", value());
  ASSERT_TRUE(w->load_file(u"this://app/host.html"));
  // Both conditions are needed: the count shows that a second behaviour was built, and the pointer
  // that it is still there to be used.
  ASSERT_TRUE(uitest::waitFor(
      [&] { return HostBehaviour::s_made == made + 1 && HostBehaviour::s_current != nullptr; }));
  LogTest::ScopedCapture capture(Log::WRN);
  HostBehaviour::s_current->SendEvent(u"fresh", value());
  // The reloaded document has not run defineSendEvent, so the send must fail; success would mean
  // that a function of the old document was used.
  EXPECT_EQ(warnings(capture), std::vector<std::string>{"SendEventBase failed: [fresh]"});
  // The old window is reported closed before the new one is opened, even though both have the same
  // name.
  EXPECT_EQ(uidoubles::windowCalls(),
            (std::vector<std::string>{"opened test-host-window", "closed test-host-window",
                                      "opened test-host-window"}));
}

} // namespace
