// The connection-test behaviour in a document of its own: its registry
// name while attached, one run at a time (the next one made before the
// previous one goes), the run's results reaching the document's scripts,
// the calls it declines, and a window closed mid-test dropping what its run
// still had queued.

#include "HandlerDoubles.h"
#include "UIFixture.h"

#include "GtkFixture.h"
#include "Log/LogCapture.h"
#include "UI/dom_behaviors/behavior_topmost.h"
#include "UI/handlers/UIUtil.h"
#include "UI/windows/NetworkTester.h"
#include "UI/windows/OtherWindows.h"
#include "UI/windows/TestConnection.h"
#include "UIValue/TextConvert.h"

#include "KVXApplicationEvents.h"
#include "MeetingDoubles.h"

#include <boost/asio/io_context.hpp>

#include <fstream>
#include <sstream>

#include <string>
#include <vector>

using sciter::value;

namespace testconnectionwindowtest {

// The page the connection tests open. Its UQ stub records each event as name, item and then state
// or report_line, with a missing field left as an empty string, and events() joins the records
// with '|'. callRoot() invokes a method of the root element by name; a call that throws comes back
// as 'unhandled', and an object result is reduced to the word 'object' so that it can be compared
// as text.
const char kDocument[] =
    "<html><head><style>html { behavior: test_connection_window; }</style><script>"
    "var UQ = { events: [], sendEvent: function(name, data) {"
    "  UQ.events.push(name + ' ' + (data.item || '') + ' ' + (data.state || data.report_line || "
    "''));"
    "} };"
    "function events() { return UQ.events.join('|'); }"
    "function callRoot(args) { var r = document.documentElement;"
    "  try { var v = r[args[0]].apply(r, args.slice(1));"
    "    return typeof v === 'object' && v !== null ? 'object' : v; }"
    "  catch (e) { return 'unhandled'; } }"
    "var ready = true;</script></head><body></body></html>";

class TestConnectionWindow : public uifix::UITest {
protected:
  // The behaviours and the document are registered before the base SetUp, so both are in place by
  // the time a test opens a window.
  void SetUp() override {
    windows::linkWindowBehaviours();
    handlerdoubles::reset();
    uifix::addDocument("test.html", kDocument);
    uifix::UITest::SetUp();
    // The inspector's starts queue on a loop that never runs.
    NetworkTester::setIOContextOverride(&idle);
  }
  // The base TearDown goes first, then the override is cleared while idle still exists, since
  // members are destroyed only after TearDown returns. A name still registered, as when a test
  // stops before closing its window, is removed so that it can't reach the next test.
  void TearDown() override {
    uifix::UITest::TearDown();
    NetworkTester::setIOContextOverride(nullptr);
    if (registry().findWindow("test_connection_window"))
      registry().notifyWindowClosed("test_connection_window");
  }
  AppWindows& registry() { return Util::Singleton<AppWindows>::instance(); }
  // args[0] is the method name and the rest are its arguments, packed into one array because the
  // script function takes a single parameter. The result is JSON text, so a string keeps its
  // quotes ("\"unhandled\"") while a boolean does not ("false").
  std::string callRoot(uifix::Window* w, const std::vector<value>& args) {
    value a = value::make_array();
    for (const value& v : args)
      a.append(v);
    return uifix::json(w->call("callRoot", a));
  }
  std::string events(uifix::Window* w) { return json::to_string(w->call("events")); }
  value result(bool success, const char* report) {
    value r = value::make_map();
    r.set_item("success", value(success));
    r.set_item("report", value(report));
    return r;
  }
  // Nothing here runs this loop, so work posted to it stays queued. It has to outlive the override
  // that points at it.
  boost::asio::io_context idle;
};

TEST_F(TestConnectionWindow, RunsOneTestAtATimeAndItsResultsReachTheScripts) {
  uifix::Window* w = open("test.html");
  EXPECT_EQ(w->get_hwnd(), registry().findWindow("test_connection_window"));
  EXPECT_EQ("false", callRoot(w, {value(u"testStandalone")}));
  EXPECT_EQ("\"unhandled\"",
            callRoot(w, {value(u"postTestConnectionCompleted"), value(0), result(true, "")}))
      << "no run yet";
  // startTest takes no arguments; with one it is declined like an unknown call.
  EXPECT_EQ("\"unhandled\"", callRoot(w, {value(u"startTest"), value(1)}));

  // Capturing starts before both starts, so the log holds the whole life of the first run.
  LogTest::ScopedCapture log(Log::EVT);
  callRoot(w, {value(u"startTest")});
  callRoot(w, {value(u"startTest")});
  std::vector<std::string> lifecycle;
  // rfind with position 0 can match only at the start of the text, so this is a prefix test that
  // skips other EVT lines.
  for (const std::string& t : log->texts())
    if (t.rfind("test_connection ", 0) == 0) lifecycle.push_back(t);
  EXPECT_EQ((std::vector<std::string>{"test_connection created", "test_connection created",
                                      "test_connection deleted"}),
            lifecycle)
      << "the second run exists before the first one goes";

  callRoot(w, {value(u"postTestConnectionCompleted"), value(0), result(false, "offline")});
  // The results arrive through the main loop, not during the call. "complete" comes last, so once
  // it is there the earlier events can be compared too.
  EXPECT_TRUE(uitest::waitFor([&] { return events(w).find("complete") != std::string::npos; }));
  // One failed result marks all four items as fail, and its report becomes a line of the first
  // item only. The final event has neither item nor state, so the stub's two separators leave
  // "complete" with two trailing spaces.
  EXPECT_EQ("item.state online_configuration fail|item.state web_services fail|"
            "item.state media_server fail|item.state available_bandwidth fail|"
            "item.report_line online_configuration offline|complete  ",
            events(w));

  // The devices handler answers what the run does not.
  EXPECT_EQ("\"Same as System\"", callRoot(w, {value(u"getDefaultAudioDeviceName")}));
  // Stopping drops the run, so a result posted afterwards is declined just as it was before the
  // first start.
  callRoot(w, {value(u"stopTest")});
  callRoot(w, {value(u"stopTest")}); // none: nothing
  EXPECT_EQ("\"unhandled\"",
            callRoot(w, {value(u"postTestConnectionCompleted"), value(0), result(true, "")}));
  closeWindow(w);
  EXPECT_EQ(nullptr, registry().findWindow("test_connection_window"));
}

TEST_F(TestConnectionWindow, AWindowClosedMidTestDropsItsRunsQueuedResults) {
  uifix::Window* w = open("test.html");
  callRoot(w, {value(u"startTest")});
  // Capturing begins after startTest, so the "created" line is left out and only the deletion is
  // expected below.
  LogTest::ScopedCapture log(Log::EVT);
  // Queued, then the window closes before the main loop delivers it.
  callRoot(w, {value(u"postTestConnectionCompleted"), value(0), result(false, "late")});
  closeWindow(w);
  // The run went with the window and its result with it; nothing ran
  // against the closed document.
  auto lifecycle = [&] {
    std::vector<std::string> out;
    for (const std::string& t : log->texts())
      if (t.rfind("test_connection ", 0) == 0) out.push_back(t);
    return out;
  };
  EXPECT_TRUE(uitest::waitFor([&] { return !lifecycle().empty(); }));
  // Gives anything still queued its chance to run, so that a late delivery would happen before the
  // final check.
  uitest::drain();
  EXPECT_EQ(std::vector<std::string>{"test_connection deleted"}, lifecycle());
}

// The meeting window's own check-connection popup over the native test:
// without the application's checks the online configuration fails, and the
// native run's events reach the popup's items and its button.
std::string uiSource(const char* path) {
  // Binary mode keeps the file's bytes as they are. A file that can't be opened yields an empty
  // string, not an error.
  std::ifstream in(std::string(VX_UI_DIR) + "/" + path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Script added to the real meeting page. popup() flattens the popup into one line: each item's id
// and whole class attribute, its detail lines in brackets if it has some, then the button text and
// whether the popup is shown. A failed item with one detail reads
// "online_configuration=fail[...]".
const char* kPopupProbe = R"(<script>
function popup() {
  var ids = ['online_configuration', 'web_services', 'media_server', 'available_bandwidth'];
  var out = [];
  for (var i = 0; i < ids.length; ++i) {
    var item = $('#' + ids[i]);
    var details = item.querySelectorAll('ul.details li'), lines = [];
    for (var j = 0; j < details.length; ++j) lines.push(details[j].textContent);
    out.push(ids[i] + '=' + item.getAttribute('class') + (lines.length ? '[' + lines.join(';') + ']' : ''));
  }
  out.push('button=' + $('#check-connection-cancel').textContent);
  out.push('shown=' + !$('#check-connection').hasAttribute('hidden'));
  return out.join(' ');
}
function showCheck() { meeting.checkConnection.show(); return true; }
function dismissCheck() { meeting.checkConnection.dismiss(); return true; }
</script>)";

class CheckConnectionPopup : public TestConnectionWindow {
protected:
  void SetUp() override {
    for (const char* path : {"css/app.css", "tis/app/Localization.js", "js/UQ.js"})
      uifix::addDocument(path, uiSource(path));
    std::string meeting = uiSource("meeting.html");
    // Inserted before the last closing body tag, after the page's own markup. Without that tag
    // rfind gives npos and insert throws std::out_of_range.
    meeting.insert(meeting.rfind("</body>"), kPopupProbe);
    uifix::addDocument("meeting.html", meeting);
    windows::linkDomBehaviours();
    TestConnectionWindow::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked here
    // before the doubles are built.
    if (IsSkipped()) return;
    wiring = KVXApplicationEvents::instance();
    session.reset(new meetingdoubles::FakeSession);
    scope.reset(new meetingdoubles::SessionScope(session));
    app.reset(new meetingdoubles::RecordingAppUI);
  }
  void TearDown() override {
    // Windows go before the doubles they may use, and app before scope, the reverse of SetUp.
    // After a skipped SetUp these pointers are null and the resets do nothing.
    TestConnectionWindow::TearDown();
    app.reset();
    scope.reset();
    AppWindows& r = registry();
    for (const char* name : {"main_window", "meeting_viewer_window"})
      if (r.findWindow(name)) r.notifyWindowClosed(name);
  }
  std::string popup(uifix::Window* w) { return json::to_string(w->call("popup")); }
  KVXApplicationEvents* wiring = nullptr;
  boost::shared_ptr<meetingdoubles::FakeSession> session;
  std::unique_ptr<meetingdoubles::SessionScope> scope;
  std::unique_ptr<meetingdoubles::RecordingAppUI> app;
};

TEST_F(CheckConnectionPopup, ShowsTheNativeRunsItemsAndEndsWithOK) {
  uifix::Window* w = open("meeting.html");
  EXPECT_EQ("online_configuration=idle web_services=idle media_server=idle "
            "available_bandwidth=idle button= shown=false",
            popup(w));
  w->call("showCheck");
  // The button's OK marks the end of the run; on a timeout the popup's state is printed.
  EXPECT_TRUE(uitest::waitFor([&] { return popup(w).find("button=OK") != std::string::npos; }))
      << popup(w);
  EXPECT_EQ("online_configuration=fail[Unable to load the online configuration] "
            "web_services=fail media_server=fail available_bandwidth=fail button=OK shown=true",
            popup(w));
  // Dismissing hides the popup, returns the items to idle and clears the detail line, but the
  // button keeps its OK text.
  w->call("dismissCheck");
  EXPECT_EQ("online_configuration=idle web_services=idle media_server=idle "
            "available_bandwidth=idle button=OK shown=false",
            popup(w));
}

} // namespace testconnectionwindowtest
