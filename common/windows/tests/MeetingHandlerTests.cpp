// The meeting handlers end to end in the real meeting window under the
// private X server: notifications given to the event wiring's delegates on
// an SDK thread reach the window's own handlers, which raise into a test
// meeting document through its UQ event module ("UQ.sendEvent" queued,
// "UQ.sendEventSync" at once, "compound" unpacked into an event log), and
// into the application's meeting document (a re-join replaces the
// attendee, a shared file's fields show as text, linked only over https).
// The session is the fake one behind the SDK facade's seam.

#include "HandlerDoubles.h"
#include "KVXApplicationEvents.h"
#include "MeetingDoubles.h"
#include "Support/UIFixture.h"

#include "TR3/Delegates/AttendeeNotificationsDelegate.h"
#include "TR3/Delegates/ChatNotificationsDelegate.h"
#include "TR3/Delegates/SessionNotificationsDelegate.h"
#include "UI/windows/MainWindow.h"
#include "UIValue/TextConvert.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace meetinghandlertest {

using sciter::value;

std::string source(const char* path) {
  std::ifstream in(std::string(VX_UI_DIR) + "/" + path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const char* kTestDocument = R"(<html><head><style>html { behavior: main_window; }</style>
<script src="js/UQ.js"></script>
<script>
var log = [];
function deliver(name, data) {
  UQEvents.each(name, data, function (n, d) { log.push(n + ' ' + JSON.stringify(d)); });
}
var UQ = UQEvents.create({ deliver: deliver });
function eventLog() { return JSON.stringify(log); }
function pending() { return UQ.pending(); }
var ready = true;
</script></head><body></body></html>)";

class MeetingHandler : public uifix::UITest {
protected:
  void SetUp() override {
    windows::linkWindowBehaviours();
    windows::linkDomBehaviours();
    handlerdoubles::reset();
    uifix::addDocument("meetingtest.html", kTestDocument);
    for (const char* path : {"meeting.html", "css/app.css", "tis/app/Localization.js"})
      uifix::addDocument(path, source(path));
    uifix::UITest::SetUp();
    wiring = KVXApplicationEvents::instance();
    session.reset(new meetingdoubles::FakeSession);
    session->clientId = 5;
    session->attendee(5).local = true;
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
  // As the SDK's threads call the delegates.
  template <class F> void fromSdk(F step) {
    std::thread t(step);
    t.join();
  }
  std::string eval(uifix::Window* w, const char16_t* script) {
    value v;
    std::u16string s(script);
    if (!SciterEval(w->get_hwnd(), s.c_str(), static_cast<unsigned>(s.size()), &v)) return "<failed>";
    return v.is_string() ? aux::w2utf(std::u16string(v.get_chars())) : uifix::json(v);
  }
  bool waitLog(uifix::Window* w, const std::string& piece) {
    return uitest::waitFor([&] { return eval(w, u"eventLog()").find(piece) != std::string::npos; });
  }

  KVXApplicationEvents* wiring = nullptr;
  boost::shared_ptr<meetingdoubles::FakeSession> session;
  std::unique_ptr<meetingdoubles::SessionScope> scope;
  std::unique_ptr<meetingdoubles::RecordingAppUI> app;
};

TEST_F(MeetingHandler, AttendeesBeforeTheJoinArriveAsOneCompoundUnpackedInOrder) {
  uifix::Window* w = open("meetingtest.html");
  session->attendee(7).name = "Ann";
  session->attendee(8).name = "Bo";
  fromSdk([this] {
    wiring->bundledAttendeeDelegate->onAttendeeJoined(7);
    wiring->bundledAttendeeDelegate->onAttendeeJoined(8);
  });
  ASSERT_TRUE(uitest::waitFor([&] { return app->events.size() == 2; }));
  EXPECT_EQ("[]", eval(w, u"eventLog()")) << "held until the join";
  fromSdk([this] { wiring->sessionDelegate->sessionJoined(); });
  ASSERT_TRUE(waitLog(w, "session.joined"));
  const std::string log = eval(w, u"eventLog()");
  const size_t ann = log.find(R"(attendee.joined {\"sessionId\":7,)");
  const size_t bo = log.find(R"(attendee.joined {\"sessionId\":8,)");
  ASSERT_NE(std::string::npos, ann) << log;
  ASSERT_NE(std::string::npos, bo) << log;
  EXPECT_LT(ann, bo);
  EXPECT_NE(std::string::npos, log.find(R"(\"eventId\":\"attendee.joined\")")) << log;
  EXPECT_EQ(std::string::npos, log.find("compound")) << "unpacked";
}

TEST_F(MeetingHandler, SessionStartedIsDeliveredAtOnceAheadOfQueuedEvents) {
  uifix::Window* w = open("meetingtest.html");
  session->conferenceNumber = 123456789;
  fromSdk([this] {
    wiring->sessionDelegate->sessionLocked();
    wiring->sessionDelegate->sessionStarted();
  });
  ASSERT_TRUE(waitLog(w, "session.locked"));
  const std::string log = eval(w, u"eventLog()");
  const size_t started = log.find("session.started");
  ASSERT_NE(std::string::npos, started) << log;
  EXPECT_LT(started, log.find("session.locked")) << "the synchronous event overtakes the queue";
  EXPECT_NE(std::string::npos, log.find(R"(\"conferenceNumber\":123456789)")) << log;
}

TEST_F(MeetingHandler, TheMeetingDocumentReplacesARejoinedAttendeeAndShowsFilesAsText) {
  uifix::Window* w = open("meeting.html");
  session->attendee(7).name = "Ann";
  fromSdk([this] {
    wiring->sessionDelegate->sessionJoined();
    wiring->bundledAttendeeDelegate->onAttendeeJoined(7);
  });
  ASSERT_TRUE(uitest::waitFor([&] { return eval(w, u"meeting.json()").find("Ann") != std::string::npos; }));
  session->attendee(7).name = "Ann Again";
  fromSdk([this] { wiring->bundledAttendeeDelegate->onAttendeeJoined(7); });
  ASSERT_TRUE(uitest::waitFor(
      [&] { return eval(w, u"meeting.json()").find("Ann Again") != std::string::npos; }));
  EXPECT_NE(std::string::npos, eval(w, u"meeting.json()").find(R"("order":[7])"));

  const std::string evil =
      R"j({"type":"TARVEX.STORAGE.FILE","name":"<img src=x onerror=alert(1)>","url":"javascript:alert(1)"})j";
  const std::string good =
      R"({"type":"TARVEX.STORAGE.FILE","name":"notes.pdf","url":"https://files.example.com/notes.pdf"})";
  fromSdk([&] {
    wiring->chatDelegate->onMessageReceived(7, tvrq::types::ChatMessageType::Private, evil);
    wiring->chatDelegate->onMessageReceived(7, tvrq::types::ChatMessageType::Private, good);
    wiring->chatDelegate->onMessageReceived(7, tvrq::types::ChatMessageType::Private, "<b>hi</b>");
  });
  ASSERT_TRUE(uitest::waitFor([&] { return eval(w, u"meeting.model.chat.length") == "3"; }));
  EXPECT_EQ("false", eval(w, u"meeting.model.chat[0].file.https"));
  EXPECT_EQ("<img src=x onerror=alert(1)>", eval(w, u"meeting.model.chat[0].file.name"));
  EXPECT_EQ("true", eval(w, u"meeting.model.chat[1].file.https"));
  EXPECT_EQ("0", eval(w, u"document.querySelectorAll('#chat-list img').length"));
  EXPECT_EQ("1", eval(w, u"document.querySelectorAll('#chat-list a').length")) << "only the https file links";
  EXPECT_EQ("https://files.example.com/notes.pdf",
            eval(w, u"$('#chat-list a').getAttribute('href')"));
  EXPECT_EQ("0", eval(w, u"document.querySelectorAll('#chat-list b').length"));
}

} // namespace meetinghandlertest
