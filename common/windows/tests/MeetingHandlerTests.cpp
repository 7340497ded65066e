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
#include "UIFixture.h"
#include "WindowSuite.h"

#include "TR3/Delegates/AttendeeNotificationsDelegate.h"
#include "TR3/Delegates/ChatNotificationsDelegate.h"
#include "TR3/Delegates/SessionNotificationsDelegate.h"
#include "TR3/Delegates/VoIPNotificationsDelegate.h"
#include "UI/dom_behaviors/behavior_topmost.h"
#include "UI/handlers/UIUtil.h"
#include "UI/windows/MainWindow.h"
#include "UI/windows/OtherWindows.h"
#include "UI/windows/behavior_window_factory.h"
#include "UIValue/TextConvert.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace meetinghandlertest {

using sciter::value;

using windowsuite::uiFile;

// Each log entry is the event's name, a space and its data as JSON. eventLog stringifies the whole
// array once more, so quotes inside the data come back as \" and searches for them must contain
// the backslash. An untouched log reads "[]". BEHAVIOUR is a placeholder that testDocument fills
// in.
const char* kTestDocument = R"(<html><head><style>html { behavior: BEHAVIOUR; }</style>
<script src="js/UQ.js"></script>
<script>
var log = [];
function deliver(name, data) {
  UQEvents.each(name, data, function (n, d) { log.push(n + ' ' + JSON.stringify(d)); });
}
var UQ = UQEvents.create({ deliver: deliver });
function eventLog() { return JSON.stringify(log); }
function pending() { return UQ.pending(); }
function enableSendVolume(on) { return document.documentElement.enableSendVolume(on); }
var ready = true;
</script></head><body></body></html>)";

// The file names are read with textContent, and img and b elements are counted apart, so a name or
// message parsed as markup would show up as a count above 0. The chat length comes from the model
// rather than the page, which tells when every message has arrived.
const char* kProbe = R"(<script>
function probe() {
  var links = document.querySelectorAll('#chat-list a'), hrefs = [];
  for (var i = 0; i < links.length; ++i) hrefs.push(links[i].getAttribute('href'));
  var files = document.querySelectorAll('#chat-list .file'), names = [];
  for (var j = 0; j < files.length; ++j) names.push(files[j].textContent);
  return JSON.stringify({ links: hrefs, files: names,
                          images: document.querySelectorAll('#chat-list img').length,
                          bold: document.querySelectorAll('#chat-list b').length,
                          chat: meeting.model.chat.length });
}
</script>)";

// Builds the test page for one window behaviour. The 9 is the length of "BEHAVIOUR", and only its
// first occurrence is replaced; if the placeholder were missing, find would give npos and replace
// would throw std::out_of_range.
std::string testDocument(const char* behaviour) {
  std::string d = kTestDocument;
  d.replace(d.find("BEHAVIOUR"), 9, behaviour);
  return d;
}

class MeetingHandler : public uifix::UITest {
protected:
  void SetUp() override {
    windows::linkWindowBehaviours();
    windows::linkDomBehaviours();
    handlerdoubles::reset();
    uifix::addDocument("meetingtest.html", testDocument("main_window"));
    uifix::addDocument("prefstest.html", testDocument("preferences_window"));
    for (const char* path : {"css/app.css", "tis/app/Localization.js"})
      uifix::addDocument(path, uiFile(path));
    // The application's meeting document, with a probe of its chat list.
    std::string meeting = uiFile("meeting.html");
    // Searching from the end puts the probe inside the body, after the page's own content. A page
    // without a closing body tag would make insert throw.
    meeting.insert(meeting.rfind("</body>"), kProbe);
    uifix::addDocument("meeting.html", meeting);
    uifix::UITest::SetUp();
    wiring = KVXApplicationEvents::instance();
    session.reset(new meetingdoubles::FakeSession);
    // The window's own attendee is 5, both as the client id and as the local attendee; the cases
    // use other ids, 7 and 8, for everyone else.
    session->clientId = 5;
    session->attendee(5).local = true;
    scope.reset(new meetingdoubles::SessionScope(session));
    app.reset(new meetingdoubles::RecordingAppUI);
  }
  // Takes down what SetUp built in the reverse order: the base fixture first, then the recording
  // UI, then the scope. The fixture's own pointer still holds the session while the scope goes.
  void TearDown() override {
    uifix::UITest::TearDown();
    app.reset();
    scope.reset();
    windowsuite::forgetWindows();
  }
  // As the SDK's threads call the delegates.
  template <class F> void fromSdk(F step) {
    // The join means every delegate call has returned before the test goes on, so a step may
    // capture locals by reference. Effects in the window can still come later, which is why the
    // cases wait for them. A step must not itself wait for the test's thread, as that is blocked
    // here.
    std::thread t(step);
    t.join();
  }
  // A script function's answer as text (a string's characters).
  std::string eval(uifix::Window* w, const char* function) {
    const value v = w->call(function);
    // A string is returned without quotes or escapes of its own, so JSON text made by the script
    // can be compared directly; other values are turned into JSON first.
    return v.is_string() ? aux::w2utf(std::u16string(v.get_chars())) : uifix::json(v);
  }
  bool waitLog(uifix::Window* w, const std::string& piece) {
    return uitest::waitFor([&] { return eval(w, "eventLog").find(piece) != std::string::npos; });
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
  // Both joins must have reached the application UI before the log is looked at; an empty log
  // would otherwise only show that nothing had been handled yet.
  ASSERT_TRUE(uitest::waitFor([&] { return app->events.size() == 2; }));
  EXPECT_EQ("[]", eval(w, "eventLog")) << "held until the join";
  fromSdk([this] { wiring->sessionDelegate->sessionJoined(); });
  ASSERT_TRUE(waitLog(w, "session.joined"));
  const std::string log = eval(w, "eventLog");
  // The comma after the id ends the number, so 7 cannot match an id such as 70.
  const size_t ann = log.find(R"(attendee.joined {\"sessionId\":7,)");
  const size_t bo = log.find(R"(attendee.joined {\"sessionId\":8,)");
  ASSERT_NE(std::string::npos, ann) << log.substr(0, 600);
  ASSERT_NE(std::string::npos, bo) << log;
  EXPECT_LT(ann, bo);
  EXPECT_NE(std::string::npos, log.find(R"(\"eventId\":\"attendee.joined\")")) << log;
  EXPECT_EQ(std::string::npos, log.find("compound")) << "unpacked";
}

TEST_F(MeetingHandler, SessionStartedIsDeliveredAtOnceAheadOfQueuedEvents) {
  uifix::Window* w = open("meetingtest.html");
  session->conferenceNumber = 123456789;
  fromSdk([this] {
    // The lock is sent first on purpose: finding session.started ahead of it in the log can then
    // only come from overtaking.
    wiring->sessionDelegate->sessionLocked();
    wiring->sessionDelegate->sessionStarted();
  });
  // Waits for the event expected last, so the log read next should hold both.
  ASSERT_TRUE(waitLog(w, "session.locked"));
  const std::string log = eval(w, "eventLog");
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
  // The first join has to be in the document before the name changes, or the second one would not
  // be a replacement.
  ASSERT_TRUE(
      uitest::waitFor([&] { return eval(w, "meeting.json").find("Ann") != std::string::npos; }));
  session->attendee(7).name = "Ann Again";
  fromSdk([this] { wiring->bundledAttendeeDelegate->onAttendeeJoined(7); });
  ASSERT_TRUE(uitest::waitFor(
      [&] { return eval(w, "meeting.json").find("Ann Again") != std::string::npos; }));
  // A re-join that added a row instead of replacing it would give [7,7].
  EXPECT_NE(std::string::npos, eval(w, "meeting.json").find(R"("order":[7])"));

  // The j delimiter is needed because the text contains a closing parenthesis followed by a quote,
  // which would end a plain raw string early.
  const std::string evil =
      R"j({"type":"TARVEX.STORAGE.FILE","name":"<img src=x onerror=alert(1)>","url":"javascript:alert(1)"})j";
  const std::string good =
      R"({"type":"TARVEX.STORAGE.FILE","name":"notes.pdf","url":"https://files.example.com/notes.pdf"})";
  fromSdk([&] {
    wiring->chatDelegate->onMessageReceived(7, tvrq::types::ChatMessageType::Private, evil);
    wiring->chatDelegate->onMessageReceived(7, tvrq::types::ChatMessageType::Private, good);
    wiring->chatDelegate->onMessageReceived(7, tvrq::types::ChatMessageType::Private, "<b>hi</b>");
  });
  std::string seen;
  ASSERT_TRUE(uitest::waitFor([&] {
    seen = eval(w, "probe");
    // Keeps the answer that first counts three messages, so the comparison below sees all of them
    // together.
    return seen.find(R"("chat":3)") != std::string::npos;
  })) << seen;
  // Both file names appear as plain text, but only the https address became a link. The bold
  // message adds to the chat count and creates no element.
  EXPECT_EQ(R"({"links":["https://files.example.com/notes.pdf"],)"
            R"("files":["<img src=x onerror=alert(1)>","notes.pdf"],"images":0,"bold":0,"chat":3})",
            seen);
}

// The preferences window's own call handler: the audio panel switches the
// speech levels on and receives them with the other call events.
TEST_F(MeetingHandler, ThePreferencesWindowsCallHandlerSendsTheSpeechLevelsItWasAskedFor) {
  uifix::Window* w = open("prefstest.html");
  fromSdk([this] { wiring->voipDelegate->voipSpeechLevelsUpdated(1, 2); });
  uitest::drain(); // delivered while the flag is still clear
  value on(true);
  EXPECT_TRUE(w->call("enableSendVolume", on).is_undefined());
  fromSdk([this] {
    wiring->voipDelegate->voipSpeechLevelsUpdated(3, 4);
    // The mute serves as an end marker: it is sent after the levels, so once it is logged the
    // levels should be there too.
    wiring->voipDelegate->voipMuted();
  });
  ASSERT_TRUE(waitLog(w, "call.muted"));
  const std::string log = eval(w, "eventLog");
  EXPECT_NE(std::string::npos, log.find(R"(call.speech_levels {\"input\":3,\"output\":4)")) << log;
  // The first pair, 1 and 2, was sent with the flag clear and must not turn up later either.
  EXPECT_EQ(std::string::npos, log.find(R"(\"input\":1)")) << "before it was asked for";
}

} // namespace meetinghandlertest
