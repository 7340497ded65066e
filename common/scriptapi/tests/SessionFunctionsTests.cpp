// The meeting session and conference functions against the recording
// session of the core's doubles: the start parameters field by field, the
// conference mode and its event, and the answers without a session; the
// UI's finalising state and reload request. Cases with a session run in a
// process of their own: they start the SDK.

#include "Support/SessionCore.h"

#include "Util/Singleton.h"
#include "preferences.h"
#include "script-api-impl/Session.h"

#include "Log/Levels.h"

using namespace coretest;
using sciter::value;
using sessioncore::jsonText;

namespace {

// Limits the record to these three groups, so calls to other parts of the core do not disturb the
// exact comparisons. callsOf() also leaves out session.isActive, which lets a function ask for the
// session's state without showing up in the lists.
std::vector<std::string> sessionCalls() {
  return sessioncore::callsOf({"session.", "screen.", "video."});
}

TEST(SessionFunctionsWithoutSession, EveryFunctionAnswersItsNoSessionValue) {
  // The record is shared by the process, so calls left by earlier tests must go before the check
  // for an empty one.
  coredoubles::clearCalls();
  // Installs itself as the tray window, so an event raised by mistake would be caught and the
  // check for no events means something.
  sessioncore::RecordingUI ui;
  value params = value::make_map();
  params.set_item("meetingId", value(u"123"));
  EXPECT_TRUE(sapi_startMeetingSession(params).is_undefined());
  EXPECT_TRUE(sapi_stopMeetingSession().is_undefined());
  EXPECT_TRUE(sapi_stopConference().is_undefined());
  EXPECT_TRUE(sapi_getClientId().is_undefined());
  EXPECT_TRUE(sapi_getConferenceMode2().is_undefined());
  // Unlike its sibling above, this function has a text answer even without a session.
  EXPECT_EQ(sapi_getConferenceMode(value()), value(u"single"));
  value mode = value::make_map();
  // Four streams are a valid mode, so the missing session is the only reason why nothing is set or
  // announced.
  mode.set_item("streams", value(4));
  EXPECT_TRUE(sapi_setConferenceMode(mode).is_undefined());
  EXPECT_TRUE(ui.events.empty());
  EXPECT_TRUE(sessionCalls().empty());
}

TEST(SessionFunctionsUI, FinalisingFollowsTheIntegerReading) {
  // The status is global to the process; it is put back at the end so that later tests find it as
  // it was.
  const UIStatus::StatusEnum saved = IAppUI::c_xStatus.status();
  struct Row {
    value flag;
    UIStatus::StatusEnum status;
  };
  // Only booleans and integers are read, and a nonzero reading means finalising. 1.5 is not cut
  // down to 1 but counts as unreadable, so it gives Ready just like text and undefined.
  for (const Row& row : {Row{value(true), UIStatus::Finalizing}, Row{value(false), UIStatus::Ready},
                         Row{value(7), UIStatus::Finalizing}, Row{value(0), UIStatus::Ready},
                         Row{value(u"yes"), UIStatus::Ready}, Row{value(), UIStatus::Ready},
                         Row{value(1.5), UIStatus::Ready}}) {
    // Starting from a third status makes sure that an expected Ready was really written and not
    // just left over.
    IAppUI::c_xStatus.setStatus(UIStatus::NotReady);
    EXPECT_TRUE(sapi_setFinalizing(row.flag).is_undefined());
    EXPECT_EQ(IAppUI::c_xStatus.status(), row.status) << jsonText(row.flag);
  }
  // A repeated finalising call changes (and logs) nothing.
  IAppUI::c_xStatus.setStatus(UIStatus::Ready);
  // Opened after the status is set to Ready, so that change is not captured and only the
  // finalising calls can add lines.
  LogTest::ScopedCapture capture(Log::EVT);
  sapi_setFinalizing(value(true));
  sapi_setFinalizing(value(true));
  EXPECT_EQ(capture->texts(), std::vector<std::string>{"set UIStatus from 2 to 1"});
  IAppUI::c_xStatus.setStatus(saved);
}

TEST(SessionFunctionsUI, AReloadKeepsAnIsolatedCopyOfItsParameter) {
  value p = value::make_map();
  p.set_item("page", value(u"join"));
  EXPECT_TRUE(sapi_requestReload(p).is_undefined());
  // Maps are shared between copies of a value, so without isolation this change would show up in
  // the stored request.
  p.set_item("page", value(u"changed"));
  EXPECT_TRUE(IAppUI::c_xReload.requested);
  EXPECT_EQ(jsonText(IAppUI::c_xReload.parameter), R"({"page":"join"})");
  value second = value::make_map();
  second.set_item("page", value(u"host"));
  // A second request replaces the parameter of the first; the requests do not queue up.
  sapi_requestReload(second);
  EXPECT_EQ(jsonText(IAppUI::c_xReload.parameter), R"({"page":"host"})");
  // Clears the global request, which would otherwise still look pending to later tests.
  IAppUI::c_xReload = IAppUI::ReloadRequest();
}

using SessionFunctions = sessioncore::SessionTest;

TEST_F(SessionFunctions, StartTakesEveryFieldAndLogsOnlyTheInstallationId) {
  // SetUp starts the core only in the child process, so this check has to come first: without it
  // the body would run in the parent against a session that was never started.
  if (!testsupport::runsInOwnProcess()) return;
  value p = value::make_map();
  p.set_item("phoneNumber", value(u"+15550001"));
  p.set_item("hostPin", value(u"987654"));
  p.set_item("meetingId", value(u"123456789"));
  p.set_item("remoteAddress", value(u"bridge.example"));
  p.set_item("wsURL", value(u"wss://sbc.example/ws"));
  p.set_item("isModerator", value(true));
  p.set_item("callingName", value(u"Jürgen Name"));
  p.set_item("email", value(u"j@example.com"));
  p.set_item("enableWelcomePrompt", value(1));
  p.set_item("locale", value(u"de"));
  p.set_item("enableRingingTone", value(true));
  p.set_item("enableBusyTone", value(true));
  p.set_item("ringingTimeout", value(30));
  p.set_item("busyTimeout", value(15));
  p.set_item("chatEnabled", value(true));
  p.set_item("userToken", value(u"secret-token-value"));
  p.set_item("userPhoneNumber", value(u"+15550002"));
  p.set_item("audio", value(true));
  p.set_item("sessionId", value(u"123"));
  // Text with a minus sign wraps around in the unsigned 32-bit field: -1 becomes 4294967295.
  p.set_item("sessionKey", value(u"-1"));
  p.set_item("isPresenter", value(true));

  // All bits of the level mask are set, so the search for personal data below covers every level
  // and not just warnings.
  LogTest::ScopedCapture capture(0xFFFFFFFFu);
  EXPECT_TRUE(sapi_startMeetingSession(p).is_undefined());
  const tvrq::MeetingSessionParameters got = coredoubles::lastStartParameters();
  EXPECT_EQ(got.phoneNumber, "+15550001");
  EXPECT_EQ(got.hostPin, "987654");
  EXPECT_EQ(got.meetingId, "123456789");
  EXPECT_EQ(got.remoteAddress, "bridge.example");
  EXPECT_EQ(got.wsURL, "wss://sbc.example/ws");
  EXPECT_TRUE(got.isModerator);
  EXPECT_EQ(got.callingName, "Jürgen Name");
  EXPECT_EQ(got.email, "j@example.com");
  EXPECT_TRUE(got.enableWelcomePrompt);
  EXPECT_EQ(got.locale, "de");
  EXPECT_TRUE(got.enableRingingTone);
  EXPECT_TRUE(got.enableBusyTone);
  EXPECT_EQ(got.ringingTimeoutSec, 30u);
  EXPECT_EQ(got.busyTimeoutSec, 15u);
  EXPECT_TRUE(got.chatEnabled);
  EXPECT_EQ(got.userToken, "secret-token-value");
  EXPECT_EQ(got.userPhoneNumber, "+15550002");
  // Masked, because other media bits may be set as well and only audio is decided by this
  // parameter.
  EXPECT_EQ(got.mediaFlags & tvrq::types::MediaAudio, tvrq::types::MediaAudio);
  EXPECT_EQ(got.sessionId, 123u);
  EXPECT_EQ(got.sessionKey, 4294967295u);
  EXPECT_TRUE(got.isPresenter);
  // Starting a session also ends any watching of a shared screen, and does so after the start
  // call.
  EXPECT_EQ(sessionCalls(), (std::vector<std::string>{"session.start", "screen.stopWatching"}));

  std::vector<std::string> start = linesStartingWith(capture.handler(), "Start meeting session");
  // An ASSERT, because the next check indexes the first line; it also rules out a second start
  // message.
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0], "Start meeting session. installation_id=" +
                          Util::Singleton<AppPreferences>::instance().installation_id());
  // Searches every line captured during the start, not only the start message, for the PIN, the
  // token, the name and the e-mail address.
  for (const std::string& line : capture->texts())
    for (const char* secret : {"987654", "secret-token-value", "Jürgen", "j@example.com"})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST_F(SessionFunctions, MissingAndOddMembersTakeTheirDefaults) {
  if (!testsupport::runsInOwnProcess()) return;
  // An empty map still starts the session; each field then takes its zero, false or empty default.
  EXPECT_TRUE(sapi_startMeetingSession(value::make_map()).is_undefined());
  tvrq::MeetingSessionParameters got = coredoubles::lastStartParameters();
  EXPECT_FALSE(got.enableWelcomePrompt);
  EXPECT_FALSE(got.chatEnabled);
  EXPECT_EQ(got.mediaFlags & tvrq::types::MediaAudio, 0u);
  EXPECT_EQ(got.ringingTimeoutSec, 0u);
  EXPECT_EQ(got.busyTimeoutSec, 0u);
  EXPECT_EQ(got.sessionId, 0u);
  EXPECT_EQ(got.sessionKey, 0u);
  EXPECT_FALSE(got.isPresenter);
  EXPECT_EQ(got.meetingId, "");

  struct Number {
    value text;
    uint32_t result;
  };
  // The whole text must be a number with an optional sign: 12a does not give 12, and a leading
  // space is refused. 4294967296 is one more than 32 bits can hold and gives 0 instead of
  // wrapping, while -1 does wrap. A real number such as 77 is taken as it is.
  for (const Number& n :
       {Number{value(u"123"), 123}, Number{value(u"-1"), 4294967295u}, Number{value(u"+8"), 8},
        Number{value(u"12a"), 0}, Number{value(u" 12"), 0}, Number{value(u"4294967296"), 0},
        Number{value(u""), 0}, Number{value(77), 77}}) {
    value p = value::make_map();
    // The same value goes into both fields, which shows that the id and the key are read by the
    // same rule.
    p.set_item("sessionId", n.text);
    p.set_item("sessionKey", n.text);
    sapi_startMeetingSession(p);
    got = coredoubles::lastStartParameters();
    EXPECT_EQ(got.sessionId, n.result) << jsonText(n.text);
    EXPECT_EQ(got.sessionKey, n.result) << jsonText(n.text);
  }
  struct Presenter {
    value text;
    bool result;
  };
  // Text counts as true only if it reads as the number 1, so 001 and +001 pass, while 10, -1 and
  // the word yes do not.
  for (const Presenter& pr :
       {Presenter{value(true), true}, Presenter{value(u"001"), true},
        Presenter{value(u"+001"), true}, Presenter{value(u"1"), true}, Presenter{value(1), true},
        Presenter{value(u"yes"), false}, Presenter{value(u"0"), false},
        Presenter{value(u"-1"), false}, Presenter{value(u"10"), false},
        Presenter{value(false), false}, Presenter{value(), false}}) {
    // A new map for each row, so no member carries over from the row before.
    value p = value::make_map();
    p.set_item("isPresenter", pr.text);
    sapi_startMeetingSession(p);
    EXPECT_EQ(coredoubles::lastStartParameters().isPresenter, pr.result) << jsonText(pr.text);
  }
}

TEST_F(SessionFunctions, StopCloseAndClientId) {
  if (!testsupport::runsInOwnProcess()) return;
  // Prepares the answer of the recording session; the function must pass the number on unchanged.
  coredoubles::answers().clientId = 4711;
  EXPECT_EQ(sapi_getClientId(), value(4711));
  EXPECT_TRUE(sapi_stopConference().is_undefined());
  EXPECT_TRUE(sapi_stopMeetingSession().is_undefined());
  // Each stop function makes one call of its own, in the order used above, and reading the client
  // id leaves no line here.
  EXPECT_EQ(sessionCalls(), (std::vector<std::string>{"session.stopConference", "session.close"}));
}

TEST_F(SessionFunctions, ConferenceModeIsSetReadAndAnnouncedOnlyWhenApplied) {
  if (!testsupport::runsInOwnProcess()) return;
  sessioncore::RecordingUI ui;
  value mode = value::make_map();
  mode.set_item("layout", value(u"gallery"));
  mode.set_item("streams", value(4));
  EXPECT_TRUE(sapi_setConferenceMode(mode).is_undefined());
  // The event below repeats the map as the script gave it, while the getter builds its answer from
  // the applied mode. So the event says gallery and the getter says Sidebar, its name for layout
  // 0.
  tvrq::types::ConferenceMode m = coredoubles::conferenceMode();
  EXPECT_EQ(m.layout, 0);
  EXPECT_EQ(m.streams, 4);
  EXPECT_FALSE(m.discard);
  EXPECT_FALSE(m.refresh);
  EXPECT_EQ(ui.events, std::vector<std::string>{
                           R"(video.conference.mode.changed {"layout":"gallery","streams":4})"});
  EXPECT_EQ(jsonText(sapi_getConferenceMode2()),
            R"({"streams":4,"discard":false,"layout":"Sidebar"})");
  // The short answer depends on the number of streams: multiple for the four set here, single for
  // the one set further down.
  EXPECT_EQ(sapi_getConferenceMode(value()), value(u"multiple"));

  // Without a layout text: gallery; all flags read.
  value full = value::make_map();
  // A number is not a layout text, so the default applies: layout 1, which the getter names
  // Gallery.
  full.set_item("layout", value(5));
  full.set_item("streams", value(1));
  full.set_item("discard", value(true));
  // An integer 1 is accepted for a flag just like true. The getter's answer below has no refresh
  // member, so the flag is checked on the mode itself.
  full.set_item("refresh", value(1));
  sapi_setConferenceMode(full);
  m = coredoubles::conferenceMode();
  EXPECT_EQ(m.layout, 1);
  EXPECT_TRUE(m.discard);
  EXPECT_TRUE(m.refresh);
  EXPECT_EQ(jsonText(sapi_getConferenceMode2()),
            R"({"streams":1,"discard":true,"layout":"Gallery"})");
  EXPECT_EQ(sapi_getConferenceMode(value()), value(u"single"));
  ASSERT_EQ(ui.events.size(), 2u);

  // The engine refuses 26 streams: a warning, no event, the mode unchanged.
  value tooMany = value::make_map();
  tooMany.set_item("streams", value(26));
  // Opened just before the refused call, so the list below must hold its warning and nothing else.
  LogTest::ScopedCapture capture(Log::WRN);
  EXPECT_TRUE(sapi_setConferenceMode(tooMany).is_undefined());
  // The message joins a fixed beginning with the engine's own reason for the refusal.
  EXPECT_EQ(capture->texts(),
            std::vector<std::string>{
                "Conference mode refused: Number of video streams is out of borders"});
  EXPECT_EQ(ui.events.size(), 2u);
  // One stream is the value from the previous accepted call, so the refused map left no trace.
  EXPECT_EQ(coredoubles::conferenceMode().streams, 1);

  // An inactive session: nothing read, nothing set.
  coredoubles::answers().sessionActive = false;
  EXPECT_TRUE(sapi_getConferenceMode2().is_undefined());
  EXPECT_EQ(sapi_getConferenceMode(value()), value(u"single"));
  // This same map was accepted and announced at the start of the test, so only the inactive
  // session can explain why no third event follows.
  sapi_setConferenceMode(mode);
  EXPECT_EQ(ui.events.size(), 2u);
}

} // namespace
