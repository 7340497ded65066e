// The connection-test behaviour in a document of its own: its registry
// name while attached, one run at a time (the next one made before the
// previous one goes), the run's results reaching the document's scripts,
// the calls it declines, and a window closed mid-test dropping what its run
// still had queued.

#include "HandlerDoubles.h"
#include "Support/UIFixture.h"

#include "UI/handlers/UIUtil.h"
#include "UI/windows/NetworkTester.h"
#include "UI/windows/OtherWindows.h"
#include "UI/windows/TestConnection.h"
#include "UIEngine/GtkFixture.h"
#include "UIValue/TextConvert.h"
#include "engine/vistrel2/common/tests/Log/LogCapture.h"

#include <boost/asio/io_context.hpp>

#include <string>
#include <vector>

using sciter::value;

namespace testconnectionwindowtest {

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
  void SetUp() override {
    windows::linkWindowBehaviours();
    handlerdoubles::reset();
    uifix::addDocument("test.html", kDocument);
    uifix::UITest::SetUp();
    // The inspector's starts queue on a loop that never runs.
    NetworkTester::setIOContextOverride(&idle);
  }
  void TearDown() override {
    uifix::UITest::TearDown();
    NetworkTester::setIOContextOverride(nullptr);
    if (registry().findWindow("test_connection_window"))
      registry().notifyWindowClosed("test_connection_window");
  }
  AppWindows& registry() { return Util::Singleton<AppWindows>::instance(); }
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
  boost::asio::io_context idle;
};

TEST_F(TestConnectionWindow, RunsOneTestAtATimeAndItsResultsReachTheScripts) {
  uifix::Window* w = open("test.html");
  EXPECT_EQ(w->get_hwnd(), registry().findWindow("test_connection_window"));
  EXPECT_EQ("false", callRoot(w, {value(u"testStandalone")}));
  EXPECT_EQ("\"unhandled\"",
            callRoot(w, {value(u"postTestConnectionCompleted"), value(0), result(true, "")}))
      << "no run yet";
  EXPECT_EQ("\"unhandled\"", callRoot(w, {value(u"startTest"), value(1)}));

  LogTest::ScopedCapture log(Log::EVT);
  callRoot(w, {value(u"startTest")});
  callRoot(w, {value(u"startTest")});
  std::vector<std::string> lifecycle;
  for (const std::string& t : log->texts())
    if (t.rfind("test_connection ", 0) == 0) lifecycle.push_back(t);
  EXPECT_EQ((std::vector<std::string>{"test_connection created", "test_connection created",
                                      "test_connection deleted"}),
            lifecycle)
      << "the second run exists before the first one goes";

  callRoot(w, {value(u"postTestConnectionCompleted"), value(0), result(false, "offline")});
  EXPECT_TRUE(uitest::waitFor([&] { return events(w).find("complete") != std::string::npos; }));
  EXPECT_EQ("item.state online_configuration fail|item.state web_services fail|"
            "item.state media_server fail|item.state available_bandwidth fail|"
            "item.report_line online_configuration offline|complete  ",
            events(w));

  // The devices handler answers what the run does not.
  EXPECT_EQ("\"Same as System\"", callRoot(w, {value(u"getDefaultAudioDeviceName")}));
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
  uitest::drain();
  EXPECT_EQ(std::vector<std::string>{"test_connection deleted"}, lifecycle());
}

} // namespace testconnectionwindowtest
