// The meeting document's attendee list and breakout-rooms panel end to end
// in the real meeting window under the private X server: 2,000 attendees
// given to the event wiring's delegates on an SDK thread reach the
// window's list handler (over the real active-speaker seats) and the
// document, which polls its pages; scrolled to the end (the wheel's
// listener, or the script) the list shows the last page; attendees the
// document moves into rooms (the session confirming each move) show under
// their room and in the list. The session is the fake one behind the SDK
// facade's seam.

#include "HandlerDoubles.h"
#include "KVXApplicationEvents.h"
#include "MeetingDoubles.h"
#include "UIFixture.h"

#include "Team/TeamClient.h"
#include "Team/TeamClientSharedInstance.h"
#include "Team/TeamClientThread.h"
#include "ThreadDispatcher.h"
#include "UCC/UI/ObjectInfo.h"

#include "TR3/Delegates/AttendeeNotificationsDelegate.h"
#include "TR3/Delegates/SessionNotificationsDelegate.h"
#include "UI/dom_behaviors/behavior_topmost.h"
#include "UI/windows/MainWindow.h"
#include "UI/windows/OtherWindows.h"
#include "UI/windows/behavior_window_factory.h"
#include "UIValue/TextConvert.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace meetinglistsjourney {

using sciter::value;

const int kAttendees = 2000;
const int kFirstId = 1000;
const int kOwnId = 5;
// The rows the document asks for at a time (its page of the list).
const int kPage = 40;

std::string uiFile(const char* path) {
  std::ifstream in(std::string(VX_UI_DIR) + "/" + path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A probe of the document's rows and boxes.
const char* kProbe = R"(<script>
function rowsOf(selector) {
  var r = document.querySelectorAll(selector), out = [];
  for (var i = 0; i < r.length; ++i) out.push(r[i].textContent);
  return JSON.stringify(out);
}
function boxOf(selector) { var e = document.querySelector(selector); return e ? e.box() : []; }
// One notch of the wheel over the attendee list (down, or up).
function wheelDown(selector) { document.querySelector(selector).sendEvent('wheel', { deltaX: 0, deltaY: 1 }); return true; }
function wheelUp(selector) { document.querySelector(selector).sendEvent('wheel', { deltaX: 0, deltaY: -1 }); return true; }
// The host moves the attendees of the list ("room:id,id,...") into a room.
function moveInto(what) {
  var p = String(what).split(':'), ids = p[1].split(','), ok = true;
  for (var i = 0; i < ids.length; ++i) ok = meeting.lists.moveToRoom(Number(ids[i]), Number(p[0])) && ok;
  return ok;
}
</script>)";

// A meeting window's document whose scripts dial a team user out and, from
// inside "dialout.joined" (delivered while their call is on the stack),
// read the list's rows back through the same handler.
const char* kDialDocument = R"(<html><head><style>html { behavior: main_window; }</style>
<script src="js/UQ.js"></script>
<script>
var log = [], depth = 0, root = document.documentElement;
function deliver(name, data) {
  UQEvents.each(name, data, function (n, d) {
    if (n !== 'dialout.joined') return;
    log.push('joined depth=' + depth + ' ' + JSON.stringify(d));
    var a = root.attlistGetUpdatesPresence({ showAll: true, limit: 40, ignoreUpdates: true });
    var ids = [];
    var items = (a && a.list && a.list.items) || [];
    for (var i = 0; i < items.length; ++i) ids.push(items[i].id);
    log.push('rows ' + ids.join(','));
  });
}
var UQ = UQEvents.create({ deliver: deliver });
function dial(uid) {
  ++depth;
  var created = root.attlistDialOut([String(uid)], undefined);
  --depth;
  log.push('returned ' + created);
  return JSON.stringify(log);
}
var ready = true;
</script></head><body></body></html>)";

std::string guest(int id) {
  std::string n = std::to_string(id - kFirstId);
  return "Guest " + std::string(4 - n.size(), '0') + n;
}

class MeetingListsJourney : public uifix::UITest {
protected:
  void SetUp() override {
    windows::linkWindowBehaviours();
    windows::linkDomBehaviours();
    handlerdoubles::reset();
    for (const char* path : {"css/app.css", "tis/app/Localization.js"})
      uifix::addDocument(path, uiFile(path));
    std::string meeting = uiFile("meeting.html");
    meeting.insert(meeting.rfind("</body>"), kProbe);
    uifix::addDocument("meeting.html", meeting);
    uifix::addDocument("dialtest.html", kDialDocument);
    uifix::UITest::SetUp();
    wiring = KVXApplicationEvents::instance();
    session.reset(new meetingdoubles::FakeSession);
    session->clientId = kOwnId;
    session->clientRole = 1; // the host: every room's attendees are listed
    session->attendee(kOwnId).local = true;
    session->attendee(kOwnId).name = "Me Myself";
    session->useRealSeats();
    for (int id = kFirstId; id < kFirstId + kAttendees; ++id) {
      meetingdoubles::FakeAttendee& a = session->attendee(static_cast<tvrq::types::SessionId>(id));
      a.name = guest(id);
      a.primary = a.name;
    }
    scope.reset(new meetingdoubles::SessionScope(session));
    app.reset(new meetingdoubles::RecordingAppUI);
  }
  void TearDown() override {
    uifix::UITest::TearDown();
    app.reset();
    scope.reset();
    AppWindows& r = Util::Singleton<AppWindows>::instance();
    for (const char* name : {"main_window", "test_connection_window", "meeting_viewer_window"})
      if (r.findWindow(name)) r.notifyWindowClosed(name);
    handlerdoubles::reset();
  }
  template <class F> void fromSdk(F step) {
    std::thread t(step);
    t.join();
  }
  std::string eval(uifix::Window* w, const char* function, const value& arg = value()) {
    const value v = w->call(function, arg);
    return v.is_string() ? aux::w2utf(std::u16string(v.get_chars())) : uifix::json(v);
  }
  // The document's list state, parsed.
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
  // Dark (text) pixels inside an element's box: its rows are drawn.
  int inkIn(uifix::Window* w, const char* selector) {
    const value b = w->call("boxOf", value(selector));
    if (!b.is_array() || b.length() != 4) return -1;
    return uitest::darkPixels(w->get_hwnd(), b.get_item(0).get(0), b.get_item(1).get(0),
                              b.get_item(2).get(0), b.get_item(3).get(0));
  }

  KVXApplicationEvents* wiring = nullptr;
  boost::shared_ptr<meetingdoubles::FakeSession> session;
  std::unique_ptr<meetingdoubles::SessionScope> scope;
  std::unique_ptr<meetingdoubles::RecordingAppUI> app;
};

TEST_F(MeetingListsJourney, TheDocumentPagesTwoThousandAttendeesAndTheRoomsTheyAreMovedInto) {
  uifix::Window* w = open("meeting.html");
  // The size the window asks for, so that both panels are on the screen.
  gtk_window_resize(GTK_WINDOW(gtk_widget_get_toplevel(w->get_hwnd())), 800, 600);
  fromSdk([this] {
    wiring->sessionDelegate->sessionStarted();
    wiring->sessionDelegate->sessionJoined();
    wiring->bundledAttendeeDelegate->onAttendeeJoined(kOwnId);
    for (int id = kFirstId; id < kFirstId + kAttendees; ++id)
      wiring->bundledAttendeeDelegate->onAttendeeJoined(static_cast<tvrq::types::SessionId>(id));
  });
  // The panel polls the native list: its first page, of everyone. 2,000
  // joins (each also reaching the rows' state and the tiles) are work in
  // proportion to the machine's speed, not a deadline: waited for as long
  // as the count grows; a wait of the window's limit with none new fails.
  const auto total = [&] { return lists(w).get_item("total").get(0); };
  const auto everyone = [&] {
    const value l = lists(w);
    return l.get_item("native").get(false) && l.get_item("total").get(0) == kAttendees + 1;
  };
  for (int seen = -1; !everyone();) {
    const int now = total();
    ASSERT_GT(now, seen) << "no join came in the window's limit: " << eval(w, "meeting.lists.json");
    seen = now;
    uitest::waitFor([&] { return everyone() || total() > seen; });
  }
  ASSERT_TRUE(
      uitest::waitFor([&] { return texts(w, "#attendee-list .attendee").size() == kPage; }));
  EXPECT_EQ("Attendees (2001)", texts(w, "#attendees-title").front());
  EXPECT_LT(40, inkIn(w, "#attendee-list")) << "the rows are drawn";

  // Scrolled by the script page by page: every attendee shows once; to
  // the end: the last page ends at the last row.
  std::set<int> seen;
  for (int offset = 0; offset < kAttendees + 1; offset += kPage) {
    eval(w, "meeting.lists.scrollAttendees", value(offset));
    const value ids = lists(w).get_item("ids");
    for (size_t i = 0; i < ids.length(); ++i)
      seen.insert(ids.get_item(static_cast<int>(i)).get(0));
  }
  EXPECT_EQ(static_cast<size_t>(kAttendees + 1), seen.size());
  eval(w, "meeting.lists.scrollAttendees", value(1000000));
  value l = lists(w);
  EXPECT_EQ(kAttendees + 1 - kPage, l.get_item("first").get(0));
  ASSERT_EQ(static_cast<size_t>(kPage), l.get_item("ids").length());
  std::vector<std::string> rows = texts(w, "#attendee-list .attendee");
  ASSERT_EQ(static_cast<size_t>(kPage), rows.size());
  const int lastId = l.get_item("ids").get_item(kPage - 1).get(0);
  EXPECT_EQ(lastId == kOwnId ? "Me Myself" : guest(lastId), rows.back());
  EXPECT_LT(40, inkIn(w, "#attendee-list"));
  // The wheel over the list: a notch up moves the page three rows back, a
  // notch down past the end stays on the last page.
  eval(w, "wheelUp", value("#attendee-list"));
  EXPECT_EQ(kAttendees + 1 - kPage - 3, lists(w).get_item("first").get(0));
  eval(w, "wheelDown", value("#attendee-list"));
  eval(w, "wheelDown", value("#attendee-list"));
  EXPECT_EQ(kAttendees + 1 - kPage, lists(w).get_item("first").get(0));

  // Rooms: the session opens rooms 1 and 2; the document moves three of the
  // first page's attendees into room 1 (each request reaches the session,
  // which confirms it), and both the rooms panel and the list show them
  // there.
  eval(w, "meeting.lists.scrollAttendees", value(0));
  l = lists(w);
  std::vector<int> moved;
  std::string what = "1:";
  for (size_t i = 0; i < l.get_item("ids").length() && moved.size() < 3; ++i) {
    const int id = l.get_item("ids").get_item(static_cast<int>(i)).get(0);
    if (id == kOwnId) continue;
    moved.push_back(id);
    what += (moved.size() > 1 ? "," : "") + std::to_string(id);
  }
  ASSERT_EQ(3u, moved.size());
  fromSdk([this] { wiring->sessionDelegate->sessionSubConferenceRoomsChanged({1, 2}); });
  EXPECT_EQ("true", eval(w, "moveInto", value(what)));
  for (int id : moved) {
    const std::string asked = "attendee " + std::to_string(id) + " enterSubconference 1";
    EXPECT_NE(session->calls.end(), std::find(session->calls.begin(), session->calls.end(), asked))
        << asked;
  }
  fromSdk([&] {
    for (int id : moved) {
      session->attendee(static_cast<tvrq::types::SessionId>(id)).room = 1;
      wiring->bundledAttendeeDelegate->onAttendeeSubConferenceEnter(
          static_cast<tvrq::types::SessionId>(id), 1);
    }
  });
  ASSERT_TRUE(uitest::waitFor([&] {
    const std::vector<std::string> r = texts(w, "#rooms-list .room");
    return r.size() == 3 && r[1] == "Room 1 (3)";
  })) << eval(w, "meeting.lists.json");
  EXPECT_EQ((std::vector<std::string>{"Main room (1998)", "Room 1 (3)", "Room 2 (0)"}),
            texts(w, "#rooms-list .room"));
  // The word on the rooms stands over the stage, not over the rooms panel
  // at the attendee column's foot.
  ASSERT_TRUE(uitest::waitFor([&] {
    return texts(w, "#notice") == std::vector<std::string>{"Open rooms: 1, 2"};
  })) << ::testing::PrintToString(texts(w, "#notice"));
  {
    const value n = w->call("boxOf", value("#notice")), s = w->call("boxOf", value("#stage"));
    ASSERT_EQ(4u, n.length());
    ASSERT_EQ(4u, s.length());
    EXPECT_GE(n.get_item(0).get(0), s.get_item(0).get(0));
    EXPECT_LE(n.get_item(1).get(0) + n.get_item(3).get(0),
              s.get_item(1).get(0) + s.get_item(3).get(0));
  }
  EXPECT_EQ("true", eval(w, "meeting.lists.toggleRoom", value(1)));
  ASSERT_TRUE(uitest::waitFor([&] { return texts(w, "#rooms-list .member").size() == 3; }));
  std::vector<std::string> members;
  for (int id : moved)
    members.push_back(guest(id));
  EXPECT_EQ(members, texts(w, "#rooms-list .member"));
  EXPECT_LT(20, inkIn(w, "#rooms-list"));
  // In the list: the moved attendees' rows name their room.
  uitest::waitFor([&] {
    rows = texts(w, "#attendee-list .attendee");
    return std::find(rows.begin(), rows.end(), guest(moved[2]) + " \xc2\xb7 Room 1") != rows.end();
  });
  for (int id : moved)
    EXPECT_NE(rows.end(), std::find(rows.begin(), rows.end(), guest(id) + " \xc2\xb7 Room 1"))
        << id;
  // The open room's row has its own colour on the screen.
  const value b = w->call("boxOf", value("#rooms-list .room.open"));
  ASSERT_EQ(4u, b.length());
  EXPECT_TRUE(uitest::waitFor([&] {
    return uitest::pixelAt(w->get_hwnd(), b.get_item(0).get(0) + 2, b.get_item(1).get(0) + 2) ==
           0xcfe0f5u;
  }));
}

// A team-chat dial-out from the window's scripts: its record is raised to
// them ("dialout.joined", synchronously) while their attlistDialOut call is
// still on the stack, and their call back into the list from there sees the
// new row; the call then answers one record made. The team client is an
// offline one that knows the user, shared as the presence handler shares its
// client.
TEST_F(MeetingListsJourney, ADialOutReachesTheScriptsWhileTheirCallIsOnTheStack) {
  Team::TeamClientThread::release();
  Team::TeamClientThread::setName("TEAM");
  Team::TeamClientThread::instance()->start();
  Team::TeamClientThread::instance()->wait4Run();
  std::unique_ptr<IThreadDispatcher> dispatcher(ThreadDispatcher::instance()->dispatcher());
  Team::TeamClient* team =
      new Team::TeamClient(Team::TeamClientThread::instance()->ioService(), dispatcher.get());
  team->init("key", false);
  uint64_t uid = 22;
  UCC::UI::AUserInfo* info = new UCC::UI::AUserInfo(uid, nullptr);
  info->info.uid = uid;
  info->info.groups.push_back(1);
  info->info.displayName = "Bob Team";
  info->info.email = "bob@example.org";
  info->resolved = true;
  team->teamUserList()->syncUserInfo(info);
  info->release();
  Team::TeamClientSharedInstance::set(team);

  uifix::Window* w = open("dialtest.html");
  fromSdk([this] { wiring->sessionDelegate->sessionStarted(); });
  uitest::drain();
  EXPECT_EQ(
      R"(["joined depth=1 {\"id\":\"user_22\",\"name\":\"Bob Team\",\"eventId\":\"dialout.joined\"}",)"
      R"("rows user_22","returned 1"])",
      eval(w, "dial", value(22)));

  closeWindow(w);
  Team::TeamClientSharedInstance::set(nullptr);
  team->setDispatcher(nullptr);
  delete team;
  uitest::drain();
  Team::TeamClientThread::instance()->stop(true);
  Team::TeamClientThread::release();
}

} // namespace meetinglistsjourney
