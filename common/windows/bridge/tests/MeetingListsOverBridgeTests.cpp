// The meeting document's attendee list and breakout-rooms panel over a real
// meeting: the process's meeting client joins the scripted RT bridge with
// 2,000 attendees, the window's list and rooms handlers page them through
// the SDK facade's seam, and the document polls the pages. Scrolled to its
// end by the script the list shows the last page; three attendees the
// document moves into a room (the bridge confirming each move) show under
// their room and in the list, and the rows are on the screen.

#include "HandlerDoubles.h"
#include "KVXApplicationEvents.h"
#include "MeetingDoubles.h"
#include "SDK/SdkAPI.h"
#include "Support/BridgeMeetingFixture.h"
#include "UIFixture.h"
#include "WindowSuite.h"

#include "UI/dom_behaviors/behavior_topmost.h"
#include "UI/windows/MainWindow.h"
#include "UI/windows/OtherWindows.h"
#include "UI/windows/behavior_window_factory.h"
#include "UIValue/TextConvert.h"
#include "proxies/DelegatesProvider.h"
#include "proxies/MeetingClient.h"
#include "proxies/MeetingSessionParameters.h"

#include <gtk/gtk.h>

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace meetinglistsoverbridge {

using namespace std::chrono_literals;
using sciter::value;

const unsigned kOwn = 2000;

// The texts of the rows a selector finds, and an element's box.
const char* kRowsProbe = R"(<script>
function rowsOf(selector) {
  var r = document.querySelectorAll(selector), out = [];
  for (var i = 0; i < r.length; ++i) out.push(r[i].textContent);
  return JSON.stringify(out);
}
function boxOf(selector) { var e = document.querySelector(selector); return e ? e.box() : []; }
function moveInto(what) {
  var p = String(what).split(':'), ids = p[1].split(','), ok = true;
  for (var i = 0; i < ids.length; ++i) ok = meeting.lists.moveToRoom(Number(ids[i]), Number(p[0])) && ok;
  return ok;
}
</script>)";

class MeetingListsOverBridge : public uifix::UITest, protected bridgemeeting::BridgeMeetingWorld {
protected:
  void SetUp() override {
    windowsuite::addDocuments("meeting.html", kRowsProbe);
    uifix::UITest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    startWorld();
    if (IsSkipped() || HasFatalFailure()) return;
    drain();
    wiring = KVXApplicationEvents::instance(); // the wiring first, as the program makes it
    app.reset(new meetingdoubles::RecordingAppUI);
  }
  void TearDown() override {
    for (uifix::Window* w : std::vector<uifix::Window*>(m_windows))
      closeWindow(w);
    if (session) session->close();
    SdkAPI::clearSessionOverride();
    session.reset();
    if (client) {
      client->stop();
      client->release();
      client.reset();
    }
    app.reset();
    stopWorld();
    windowsuite::forgetWindows();
    uifix::UITest::TearDown();
    drain();
  }
  static void drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  static bool pumpUntil(const std::function<bool()>& pred, std::chrono::seconds t = 30s) {
    const auto until = std::chrono::steady_clock::now() + t;
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  // Pumps until pred holds, for as long as progress() keeps growing: the
  // wait fails only once nothing moved for t. Taking in 2,000 attendees is
  // work proportional to the machine's speed, not a deadline. Progress is
  // looked at every 200 ms: a walk of the registry on every turn would
  // take the time of the work it waits for.
  static bool pumpWhileGrowing(const std::function<bool()>& pred,
                               const std::function<long()>& progress,
                               std::chrono::seconds t = 30s) {
    long seen = progress();
    auto until = std::chrono::steady_clock::now() + t;
    auto look = std::chrono::steady_clock::now();
    while (!pred()) {
      const auto at = std::chrono::steady_clock::now();
      if (at >= look) {
        look = at + 200ms;
        const long now = progress();
        if (now > seen) seen = now, until = at + t;
      }
      if (at >= until) return false;
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
    }
    return true;
  }
  void join() {
    const boost::shared_ptr<tvrq::IDelegatesConfiguration> provider =
        tvrq::factory::createDelegateProvider();
    wiring->handOverDelegates(*provider);
    client = tvrq::meeting::getMeetingClient();
    tvrq::meeting::MeetingClient::Parameters params;
    params.delegates = provider;
    ASSERT_TRUE(client->init(params));
    ASSERT_TRUE(client->start());
    answerWithBridge(2000, R"({"version":"4.0.188","ownId":2000,"attendees":2000,"batch":100})");
    session = client->getSession();
    ASSERT_TRUE(session);
    SdkAPI::setSessionOverride(session);
    ASSERT_TRUE(session->start(sessionParameters()));
    ASSERT_TRUE(pumpUntil([&] { return session->isActive(); })) << sbc.output();
    ASSERT_TRUE(pumpUntil([&] { return sbc.count("@1 rt-out NOTIFY-ENDOFJOINING") >= 1; }))
        << sbc.output();
  }
  // The registry's entries the list shows: one a person (a bundle of legs
  // under one audio key, or a session of its own).
  size_t listedEntries() {
    size_t n = 0;
    tvrq::types::AttendeeQueryParams params;
    session->attendees()->queryAttendees(params, [&n](tvrq::MeetingAttendeeReadonly* a) {
      if (a) ++n;
      return true;
    });
    return n;
  }
  // One look-up, not a walk of the registry: asked on every turn.
  bool hasOwn() { return !!session->attendees()->getBridgeAttendee(kOwn); }
  std::string eval(uifix::Window* w, const char* function, const value& arg = value()) {
    const value v = w->call(function, arg);
    return v.is_string() ? aux::w2utf(std::u16string(v.get_chars())) : uifix::json(v);
  }
  value lists(uifix::Window* w) {
    return sciter::parse_json_literal(aux::utf2w(eval(w, "meeting.lists.json").c_str()));
  }
  std::vector<std::string> texts(uifix::Window* w, const char* selector) {
    const value v =
        sciter::parse_json_literal(aux::utf2w(eval(w, "rowsOf", value(selector)).c_str()));
    std::vector<std::string> out;
    for (size_t i = 0; v.is_array() && i < v.length(); ++i)
      out.push_back(aux::w2utf(std::u16string(v.get_item(static_cast<int>(i)).get_chars())));
    return out;
  }
  // Dark (text) pixels inside an element's box.
  int inkIn(uifix::Window* w, const char* selector) {
    const value b = w->call("boxOf", value(selector));
    if (!b.is_array() || b.length() != 4) return -1;
    return uitest::darkPixels(w->get_hwnd(), b.get_item(0).get(0), b.get_item(1).get(0),
                              b.get_item(2).get(0), b.get_item(3).get(0));
  }

  KVXApplicationEvents* wiring = nullptr;
  std::unique_ptr<meetingdoubles::RecordingAppUI> app;
  boost::shared_ptr<tvrq::meeting::MeetingClient> client;
  boost::shared_ptr<tvrq::meeting::MeetingSession> session;
};

TEST_F(MeetingListsOverBridge, TheDocumentPagesTheBridgesAttendeesAndTheRoomsTheHostMovesThemInto) {
  uifix::Window* w = open("meeting.html");
  gtk_window_resize(GTK_WINDOW(gtk_widget_get_toplevel(w->get_hwnd())), 800, 600);
  join();
  if (HasFatalFailure()) return;
  // The document polls the window's list: everyone the bridge announced
  // (the bridge announces the own session after everybody else, so the
  // registry is complete once it has it).
  ASSERT_TRUE(pumpWhileGrowing([&] { return hasOwn(); },
                               [&] { return static_cast<long>(listedEntries()); }))
      << listedEntries() << " entries";
  const size_t entries = listedEntries();
  // 1,000 people of two legs each (a phone leg led by a computer session,
  // or two phone legs) and the own session.
  ASSERT_EQ(1001u, entries);
  ASSERT_TRUE(pumpWhileGrowing(
      [&] {
        const value l = lists(w);
        return l.get_item("native").get(false) &&
               l.get_item("total").get(0) == static_cast<int>(entries);
      },
      [&] { return static_cast<long>(lists(w).get_item("total").get(0)); }))
      << eval(w, "meeting.lists.json");
  EXPECT_EQ("Attendees (" + std::to_string(entries) + ")", texts(w, "#attendees-title").front());

  // Scrolled by the script past the end: the last page (of 40 rows), drawn.
  const int page = 40;
  eval(w, "meeting.lists.scrollAttendees", value(1000000));
  value l = lists(w);
  EXPECT_EQ(static_cast<int>(entries) - page, l.get_item("first").get(0));
  ASSERT_EQ(static_cast<size_t>(page), l.get_item("ids").length());
  // A row shows "#id" until the attendee's own event brought its name: the
  // list's pages come from the native list, the names from the event path,
  // and under load the last of 2,000 names can still be on its way.
  std::vector<std::string> last;
  EXPECT_TRUE(pumpUntil([&] {
    last = texts(w, "#attendee-list .attendee");
    return last.size() == static_cast<size_t>(page) && last.back().rfind("Guest ", 0) == 0;
  })) << (last.empty() ? std::string("no rows") : last.back());
  EXPECT_TRUE(pumpUntil([&] { return inkIn(w, "#attendee-list") > 40; }));

  // The bridge opens rooms 1 and 2; the document moves three of the first
  // page's guests into room 1 through the attendee handler, the bridge
  // confirms, and both panels show them there.
  eval(w, "meeting.lists.scrollAttendees", value(0));
  l = lists(w);
  std::vector<int> moved;
  std::string what = "1:";
  for (size_t i = 0; i < l.get_item("ids").length() && moved.size() < 3; ++i) {
    const int id = l.get_item("ids").get_item(static_cast<int>(i)).get(0);
    if (id == static_cast<int>(kOwn)) continue;
    moved.push_back(id);
    what += (moved.size() > 1 ? "," : "") + std::to_string(id);
  }
  ASSERT_EQ(3u, moved.size());
  sbc.command("rt-rooms [1,2]");
  EXPECT_EQ("true", eval(w, "moveInto", value(what)));
  for (int id : moved)
    EXPECT_TRUE(bridgeGot(" " + std::to_string(id) + " Attach 1</message>")) << id;
  ASSERT_TRUE(pumpUntil([&] {
    const std::vector<std::string> r = texts(w, "#rooms-list .room");
    return r.size() == 3 && r[1] == "Room 1 (3)";
  })) << eval(w, "meeting.lists.json");
  EXPECT_EQ("true", eval(w, "meeting.lists.toggleRoom", value(1)));
  ASSERT_TRUE(pumpUntil([&] { return texts(w, "#rooms-list .member").size() == 3; }));
  EXPECT_TRUE(pumpUntil([&] { return inkIn(w, "#rooms-list") > 20; }));
  std::vector<std::string> rows;
  EXPECT_TRUE(pumpUntil([&] {
    rows = texts(w, "#attendee-list .attendee");
    return std::count_if(rows.begin(), rows.end(), [](const std::string& r) {
             return r.find(" \xc2\xb7 Room 1") != std::string::npos;
           }) == 3;
  })) << eval(w, "meeting.lists.json");
}

} // namespace meetinglistsoverbridge
