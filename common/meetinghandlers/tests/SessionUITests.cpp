// The session handler: its twenty methods against the fake session (what
// reaches the session, what the scripts get back, with and without a
// session), and every session notification turned into its event, in one
// table, through the handler and through the real event path into two
// handlers at once (the meeting window's and the tray window's).

#include "HandlerFixture.h"

#include "KVXApplication.h"
#include "TR3/Delegates/SessionNotificationsDelegate.h"
#include "UI/handlers/SessionUI.h"
#include "UIDoubles.h"
#include "proxies/ConferenceAttribute.h"

#include <functional>

namespace sessionuitest {

using namespace handlertest;
using tvrq::meeting::Attribute;
using tvrq::types::CallRole;
typedef tvrq::types::ConferenceAttributeType AT;

// Every test gets its own handler, built on the fixture's recording host, so state the handler
// gathers, such as attendee ids waiting for their event, does not carry over from one test to the
// next.
class SessionUI : public HandlerTest {
protected:
  void SetUp() override {
    HandlerTest::SetUp();
    // The base fixture is set up first because the handler is built on its host; the handler keeps
    // working with that host and the fake session for the whole test.
    ui.reset(new CSessionUI(&host));
  }
  void TearDown() override {
    // Tear-down runs in the reverse order of set-up: the handler goes while the base fixture it
    // works on is still standing.
    ui.reset();
    HandlerTest::TearDown();
  }
  // The session's records that are commands (queries of the group state
  // and attributes included), without the handler's look-ups.
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    // rfind with position 0 can match only at the start of the record, so this is a prefix test: a
    // command that merely contains the word further on is kept.
    for (const std::string& c : session->calls)
      if (c.rfind("getAttendee", 0) != 0) out.push_back(c);
    // Reading consumes the records, the skipped look-ups included. A second call returns only what
    // came after the first, so a test that needs the list twice must keep the returned copy.
    session->calls.clear();
    return out;
  }
  std::unique_ptr<CSessionUI> ui;
};

// One script call and what it must cause. A row passes only if both the records in the session and
// the answer match in full.
struct MethodCase {
  const char* name;
  std::vector<value> args;
  // Compared as a whole list, so order, number and text of the records all count. An empty list
  // states that no command may reach the session.
  std::vector<std::string> reached;
  std::string result; // JSON of the answer ("undefined" for none)
};

// The fake session is first given values that differ from the defaults, so a query that answered
// with a default instead of asking the session would fail its row.
TEST_F(SessionUI, EachMethodReachesTheSessionAndAnswers) {
  tvrq::GroupState listeners;
  listeners.role = CallRole::Listener;
  listeners.mutePolicy = tvrq::types::MutePolicy::Strict;
  listeners.hold = true;
  listeners.screenSharingAllowed = true;
  // Only group 4 is filled in. A getGroupState with null asks for group 2 instead, and that row
  // therefore expects zeros and false throughout.
  session->groups[4] = listeners;
  session->qaMode = true;
  session->locked = true;
  session->ssPolicy = 5;
  // The list has a repeat and an entry that is no number. From 3, 1, 3, "x" the session gets 0 1
  // 3: the text counts as 0, the repeat is dropped and the numbers arrive in ascending order,
  // while the script gets its own list back unchanged.
  value rooms = value::make_array();
  for (value v : {value(3), value(1), value(3), text("x")})
    rooms.append(v);
  // Several rows pin down what happens to arguments of the wrong type. Text is not parsed as a
  // number: muteGroup with "2" reaches the session as 0, and setSsPolicyAttribute with "3" gives 1
  // h where the number 3 gives 3 hp. One holdGroup call must reach group 4 and then group 2. The
  // lobby attribute goes through setLobbyMode rather than setConferenceAttribute, and an unknown
  // attribute name reaches nothing.
  const std::vector<MethodCase> cases = {
      {"muteGroup", {value(1)}, {"muteGroup 1 2"}, "undefined"},
      {"muteGroup", {text("2")}, {"muteGroup 0 2"}, "undefined"},
      {"holdGroup", {value(true)}, {"holdGroup 1 4", "holdGroup 1 2"}, "undefined"},
      {"holdGroup", {text("yes")}, {"holdGroup 0 4", "holdGroup 0 2"}, "undefined"},
      {"getGroupState",
       {value(4)},
       {"getGroupState 4"},
       R"({"mutePolicy":1,"callRole":4,"hold":true,"sharingPolicy":true})"},
      {"getGroupState",
       {value::null()},
       {"getGroupState 2"},
       R"({"mutePolicy":0,"callRole":0,"hold":false,"sharingPolicy":false})"},
      {"qaMode", {value(1)}, {"setQAMode 1"}, "undefined"},
      {"isQAMode", {}, {}, "true"},
      {"qaTalkNext", {}, {"qaTalkNext"}, "undefined"},
      {"qaClearQueue", {}, {"qaClearQueue"}, "undefined"},
      {"toggleLock", {}, {"toggleLock"}, "undefined"},
      {"isLocked", {}, {}, "true"},
      {"setModerator", {value(1234)}, {"setModerator 1234"}, "undefined"},
      {"providePassword", {text("s3cret")}, {"providePassword s3cret"}, "undefined"},
      {"conferenceAttributeSet",
       {text("conference_subconf_policy"), text("hpl")},
       {"setConferenceAttribute 10 7 hpl"},
       "undefined"},
      {"conferenceAttributeSet",
       {text("conference_lobby"), text("wait")},
       {"setLobbyMode 2"},
       "undefined"},
      {"conferenceAttributeSet", {text("no_such_attribute"), text("1")}, {}, "undefined"},
      {"setSsPolicyAttribute", {value(3)}, {"setConferenceAttribute 2 3 hp"}, "undefined"},
      {"setSsPolicyAttribute", {text("3")}, {"setConferenceAttribute 2 1 h"}, "undefined"},
      {"getSsPolicyAttribute", {}, {"getConferenceAttribute 2"}, "5"},
      {"stopBroadcaster", {}, {"broadcast.stop"}, "undefined"},
      {"createRooms", {value(4)}, {"rooms.create 4"}, "4"},
      {"createRooms", {text("4")}, {"rooms.create 0"}, "\"4\""},
      {"updateRooms", {rooms}, {"rooms.update 0 1 3"}, R"([3,1,3,"x"])"},
      {"updateRooms", {value(3)}, {"rooms.update"}, "3"},
      {"closeAllRooms", {}, {"rooms.closeAll"}, "undefined"},
      {"setClickThru", {value(true), text("tag")}, {}, "undefined"},
      {"setClickThru", {value(0), value(12)}, {}, "undefined"},
  };
  // The platform records are kept apart from the session's and are checked once after the loop, so
  // they are emptied here, before the first row.
  uidoubles::platformCalls().clear();
  for (const MethodCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Whatever was recorded before the row, by the set-up for instance, must not count as reached
    // by this method.
    session->calls.clear();
    const value r = callv(*ui, c.name, c.args);
    EXPECT_EQ(c.reached, commands());
    // A method without an answer is spelled "undefined" in the table, which keeps it distinct from
    // one that answers the JSON string, as createRooms does with "4" in quotes.
    EXPECT_EQ(c.result, r.is_undefined() ? std::string("undefined") : json(r));
  }
  // Checked once for the whole table: none of these calls may raise an event by itself. Events
  // come from the session's notifications.
  EXPECT_TRUE(host.events.empty());
  // The two setClickThru rows leave no trace in the session; this is where their effect shows. The
  // flag arrives as 1 or 0, and the tag as text even when the script passed the number 12.
  EXPECT_EQ((std::vector<std::string>{"setClickThruOnOff 1 tag", "setClickThruOnOff 0 12"}),
            uidoubles::platformCalls());
}

TEST_F(SessionUI, ClipboardSharingReachesTheApplicationCore) {
  kvx::KVXApplication* core = kvx::KVXApplicationManager::instance()->application();
  // The flag is switched on first so that the later check for off proves a change and not just a
  // starting value. It is read back from the application, not from the handler. The number 0
  // counts as false, and the test leaves the flag off.
  call(*ui, "setClipboardSharingActive", {value(true)});
  EXPECT_TRUE(core->isClipboardSharingActive());
  call(*ui, "setClipboardSharingActive", {value(0)});
  EXPECT_FALSE(core->isClipboardSharingActive());
}

TEST_F(SessionUI, WithoutAnActiveSessionNothingIsCalledAndQueriesAnswerUndefined) {
  // The session is still there but not active, which is a different case from noSession() below:
  // most of the handler's methods treat it as no session, the room methods do not.
  session->active = false;
  // toggleLock has no answer even with an active session, so for it the undefined here proves
  // little; that it did not reach the session is shown by the empty command list below.
  for (const char* name : {"isQAMode", "isLocked", "getSsPolicyAttribute", "toggleLock"})
    EXPECT_TRUE(call(*ui, name, {}).is_undefined()) << name;
  EXPECT_TRUE(call(*ui, "getGroupState", {value(1)}).is_undefined());
  call(*ui, "muteGroup", {value(1)});
  call(*ui, "conferenceAttributeSet", {text("conference_lobby"), text("2")});
  EXPECT_TRUE(commands().empty());
  // The rooms take the session whether active or not.
  EXPECT_EQ("2", json(call(*ui, "createRooms", {value(2)})));
  // The earlier check already emptied the records, so this list holds the room command alone.
  EXPECT_EQ(std::vector<std::string>{"rooms.create 2"}, commands());

  // From here the handler finds no session at all. The room methods still hand the script its own
  // argument back, so a script cannot tell from the answer whether the rooms were made.
  noSession();
  EXPECT_EQ("2", json(call(*ui, "createRooms", {value(2)})));
  EXPECT_EQ("[1]", json(call(*ui, "updateRooms", {[] {
              value a = value::make_array();
              a.append(value(1));
              return a;
            }()})));
  EXPECT_TRUE(call(*ui, "closeAllRooms", {}).is_undefined());
  // Looks at the raw records instead of commands(), so even an attendee look-up would fail the
  // test. The fake object itself outlives noSession() and can still be inspected.
  EXPECT_TRUE(session->calls.empty());
}

// A call is taken only if the name matches in full, including case, and the argument count is the
// method's own. Longer and shorter names and the empty name are refused.
TEST_F(SessionUI, NamesAreTakenExactlyWithTheirArgumentCount) {
  struct Case {
    const char* name;
    unsigned argc;
    bool taken;
  } cases[] = {
      {"muteGroup", 1, true},    {"muteGroup", 0, false},    {"muteGroup", 2, false},
      {"MuteGroup", 1, false},   {"muteGroupX", 1, false},   {"muteGrou", 1, false},
      {"isLocked", 0, true},     {"isLocked", 1, false},     {"", 0, false},
      {"setClickThru", 2, true}, {"setClickThru", 1, false}, {"updateRooms", 1, true},
  };
  for (const Case& c : cases) {
    // The vector has exactly argc values, so a handler that read an argument before checking the
    // count would read past the end, as in the row with muteGroup and 0.
    std::vector<value> argv(c.argc, value(1));
    // A marker that no method here would answer, to show whether the handler wrote to the result.
    value result(u"untouched");
    EXPECT_EQ(c.taken, ui->on_script_call(nullptr, c.name, c.argc, argv.data(), result))
        << c.name << "/" << c.argc;
    // A refused call must leave the result alone. For a taken one the answer is not checked here,
    // as the method may write whatever it returns.
    if (!c.taken) EXPECT_EQ("\"untouched\"", json(result)) << c.name;
  }
  value result(u"untouched");
  // A null name is refused like an unknown one and must not be read as text.
  EXPECT_FALSE(ui->on_script_call(nullptr, nullptr, 0, nullptr, result));
  // With no arguments the argument pointer may be null. The result still holds the marker at this
  // point, so the next check shows that a taken call resets it.
  EXPECT_TRUE(ui->on_script_call(nullptr, "toggleLock", 0, nullptr, result));
  EXPECT_TRUE(result.is_undefined()) << "a method with nothing to return leaves undefined";
}

// One notification and the events it must raise. The handler is passed in when the row runs, so
// the table itself holds no handler.
struct EventCase {
  const char* what;
  std::function<void(CSessionUI&)> raise;
  std::vector<std::string> events;
};

// Every notification of the interface, in its order.
std::vector<EventCase> eventCases() {
  // For notifications that must stay silent: the comparison is with the full event list, so an
  // empty one means that no event may come out.
  const std::vector<std::string> none;
  // The two values share no bits, and the rows show how they are read: 0x200 alone allows public
  // messages to all and neither private kind, while 0xC00, that is 0x400 and 0x800 together,
  // allows both private kinds and no public messages.
  Attribute chatPolicy(AT::ChatPolicy, 0xC00u), chatPolicy2(AT::ChatPolicy, 0x200u);
  // Recording is not a plain zero or non-zero test: 1 gives enabled true, but 3 gives enabled
  // false.
  Attribute video(AT::VideoPolicy, 2u), recording1(AT::Recording, 1u),
      recording3(AT::Recording, 3u);
  // Built from its script name and a text value, unlike the others, which take a type and a
  // number. The text comes out in the event as the policy.
  Attribute subconf = Attribute::create("conference_subconf_policy", "h");
  // Chat status carries two answers in one number: 2 means enabled and text only, 0 means neither.
  Attribute show(AT::ShowAttendees, 1u), chat2(AT::ChatStatus, 2u), chat0(AT::ChatStatus, 0u);
  // These two attributes raise no event when they change, and their rows expect none.
  Attribute ss(AT::ScreenSharingPolicy, 3u), lobby(AT::Lobby, 2u);
  // The rows that use the attributes capture them by copy. The functions run after this one has
  // returned, when references to its local variables would no longer be valid.
  return {
      {"start_initiated",
       [](CSessionUI& u) { u.OnSessionStartInitiated(); },
       {"session.start_initiated {}"}},
      {"starting", [](CSessionUI& u) { u.OnSessionStarting(); }, {"session.starting {}"}},
      {"start failed", [](CSessionUI& u) { u.OnSessionStartFailed(17); }, {"session.ended {}"}},
      {"started",
       [](CSessionUI& u) { u.OnSessionStarted(); },
       {R"(sync session.started {"sessionId":7,"conferenceId":501,"conferenceNumber":77})"}},
      {"restarted", [](CSessionUI& u) { u.OnSessionRestarted(); }, {"session.restarted {}"}},
      {"joined",
       [](CSessionUI& u) { u.OnSessionJoined(); },
       {R"(session.joined {"sessionId":7,"isInLobby":true})"}},
      {"ended", [](CSessionUI& u) { u.OnSessionEnded(); }, {"session.ended {}"}},
      {"terminated", [](CSessionUI& u) { u.OnSessionTerminated(); }, {"session.terminated {}"}},
      {"termination",
       [](CSessionUI& u) { u.OnSessionTerminateNotificationReceived("host left"); },
       {R"(session.termination_notification {"reason":"host left"})"}},
      {"dropped", [](CSessionUI& u) { u.OnSessionDropped(); }, {"session.dropped {}"}},
      {"rec will start",
       [](CSessionUI& u) { u.OnSessionRecordingWillStart(); },
       {"session.recording.will_start {}"}},
      {"rec started",
       [](CSessionUI& u) { u.OnSessionRecordingStarted(88); },
       {R"(session.recording.started {"conferenceId":88})"}},
      {"rec start failed",
       [](CSessionUI& u) { u.OnSessionRecordingStartFailed(2, "busy"); },
       {R"(session.recording.start_failed {"reason":2,"description":"busy"})"}},
      {"rec will stop",
       [](CSessionUI& u) { u.OnSessionRecordingWillStop(); },
       {"session.recording.will_stop {}"}},
      {"rec stopped",
       [](CSessionUI& u) { u.OnSessionRecordingStopped(88); },
       {R"(session.recording.stopped {"conferenceId":88})"}},
      {"rec warning",
       [](CSessionUI& u) { u.OnSessionRecordingWarning("low disk"); },
       {R"(session.recording.start_failed {"reason":0,"description":"low disk"})"}},
      {"rec warning empty", [](CSessionUI& u) { u.OnSessionRecordingWarning(""); }, none},
      {"rec failure",
       [](CSessionUI& u) { u.OnSessionRecordingFailure("gone"); },
       {R"(session.recording.start_failed {"reason":3,"description":"gone"})"}},
      {"rec failure empty", [](CSessionUI& u) { u.OnSessionRecordingFailure(""); }, none},
      {"rec stop failed",
       [](CSessionUI& u) { u.OnSessionRecordingStopFailed(4, "x"); },
       {R"(session.recording.stop_failed {"reason":4,"description":"x"})"}},
      {"will lock", [](CSessionUI& u) { u.OnSessionWillLocked(); }, {"session.will_locked {}"}},
      {"locked", [](CSessionUI& u) { u.OnSessionLocked(); }, {"session.locked {}"}},
      {"lock failed",
       [](CSessionUI& u) { u.OnSessionLockFailed(1, "no"); },
       {R"(session.lock_failed {"reason":1,"description":"no"})"}},
      {"will unlock",
       [](CSessionUI& u) { u.OnSessionWillUnlocked(); },
       {"session.will_unlocked {}"}},
      {"unlocked", [](CSessionUI& u) { u.OnSessionUnlocked(); }, {"session.unlocked {}"}},
      {"unlock failed",
       [](CSessionUI& u) { u.OnSessionUnlockFailed(5, "n"); },
       {R"(session.unlock_failed {"reason":5,"description":"n"})"}},
      {"pin", [](CSessionUI& u) { u.OnSessionPin("4321"); }, {R"(session.pin {"pin":"4321"})"}},
      {"qa mode",
       [](CSessionUI& u) { u.OnSessionQAModeChanged(true); },
       {R"(session.qaMode.changed {"qaMode":true})"}},
      {"group",
       [](CSessionUI& u) {
         // The role and the mute policy come from the arguments, the sharing policy does not: it
         // is read from the session's state of group 4, the Listener group, so the row depends on
         // the test having allowed screen sharing there.
         u.OnSessionGroupChanged(CallRole::Listener, tvrq::types::MutePolicy::Relaxed);
       },
       {R"(session.group.changed {"groupCallRole":4,"mutePolicy":2,"sharingPolicy":true})"}},
      {"conference stop failed",
       [](CSessionUI& u) { u.OnSessionConferenceStopFailed(3); },
       {R"(session.conference_stop_failed {"reason":3})"}},
      {"moderator failed",
       [](CSessionUI& u) { u.OnSetModeratorFailed(2); },
       {R"(session.set_moderator_failed {"reason":2})"}},
      {"role",
       [](CSessionUI& u) { u.OnSessionRoleChanged(CallRole::Moderator); },
       {R"(session.role_changed {"role":1,"extraRole":129})"}},
      {"attendee updated", [](CSessionUI& u) { u.OnSessionAttendeeUpdated(9); }, none},
      {"last attendee updated",
       [](CSessionUI& u) { u.OnSessionLastAttendeeUpdated(); },
       {R"(session.attendes_update {"attendees":[]})"}},
      {"chat policy C00",
       [=](CSessionUI& u) { u.OnSessionConferenceAttributeChanged(chatPolicy); },
       {R"(session.chatPolicyChanged {"publicMessageToAll":false,"privateMessageToAll":true,"privateMessageToHost":true})"}},
      {"chat policy 200",
       [=](CSessionUI& u) { u.OnSessionConferenceAttributeChanged(chatPolicy2); },
       {R"(session.chatPolicyChanged {"publicMessageToAll":true,"privateMessageToAll":false,"privateMessageToHost":false})"}},
      {"video policy",
       [=](CSessionUI& u) { u.OnSessionConferenceAttributeChanged(video); },
       {R"(session.video.policy {"enabled":true})"}},
      {"recording 1",
       [=](CSessionUI& u) { u.OnSessionConferenceAttributeChanged(recording1); },
       {R"(session.recording {"enabled":true})"}},
      {"recording 3",
       [=](CSessionUI& u) { u.OnSessionConferenceAttributeChanged(recording3); },
       {R"(session.recording {"enabled":false})"}},
      {"subconf policy",
       [=](CSessionUI& u) { u.OnSessionConferenceAttributeChanged(subconf); },
       {R"(session.subconference.policy {"policy":"h"})"}},
      {"show attendees",
       [=](CSessionUI& u) { u.OnSessionConferenceAttributeChanged(show); },
       {R"(session.showAttendees {"attendeeListEnabled":true})"}},
      {"chat status 2",
       [=](CSessionUI& u) { u.OnSessionConferenceAttributeChanged(chat2); },
       {R"(session.chatEnabled {"enabled":true,"textOnly":true})"}},
      {"chat status 0",
       [=](CSessionUI& u) { u.OnSessionConferenceAttributeChanged(chat0); },
       {R"(session.chatEnabled {"enabled":false,"textOnly":false})"}},
      {"ss policy", [=](CSessionUI& u) { u.OnSessionConferenceAttributeChanged(ss); }, none},
      {"lobby attribute", [=](CSessionUI& u) { u.OnSessionConferenceAttributeChanged(lobby); },
       none},
      {"ringing",
       [](CSessionUI& u) { u.OnSessionRingingTerminated(true); },
       {R"(session.ringing.terminated {"busy":true})"}},
      {"subconf enter",
       [](CSessionUI& u) { u.OnSessionSubconferenceEnter(3); },
       {R"(session.subconference.enter {"room":3})"}},
      {"subconf leave",
       [](CSessionUI& u) { u.OnSessionSubconferenceLeave(); },
       {"session.subconference.leave {}"}},
      {"rooms changed",
       [](CSessionUI& u) {
         // The order is deliberately unsorted: the event must pass the rooms on as they came.
         u.OnSessionSubconferenceRoomsChanged({4, 2, 9});
       },
       {R"(session.subconference.rooms-changed {"rooms":[4,2,9]})"}},
      {"set timer -4",
       [](CSessionUI& u) {
         // The timer id is 2 to the power 63, too large for a signed 64-bit number, so it travels
         // as text. The room is the first parameter, here -4, and the "8" is ignored. The rows
         // below cover the edges: no parameter, 2147483648 (one past the 32-bit signed maximum)
         // and "3a" leave the room out, while "+12" gives 12.
         u.OnSessionSubconferenceSetTimer(1ull << 63, 30, "close", {"-4", "8"});
       },
       {R"(session.subconference.set-timer {"timerId":"9223372036854775808","delay":30,"action":"close","room":-4})"}},
      {"set timer none",
       [](CSessionUI& u) { u.OnSessionSubconferenceSetTimer(5, 1, "warn", {}); },
       {R"(session.subconference.set-timer {"timerId":"5","delay":1,"action":"warn"})"}},
      {"set timer bad",
       [](CSessionUI& u) { u.OnSessionSubconferenceSetTimer(5, 1, "x", {"2147483648"}); },
       {R"(session.subconference.set-timer {"timerId":"5","delay":1,"action":"x"})"}},
      {"set timer words",
       [](CSessionUI& u) { u.OnSessionSubconferenceSetTimer(5, 1, "x", {"3a"}); },
       {R"(session.subconference.set-timer {"timerId":"5","delay":1,"action":"x"})"}},
      {"set timer plus",
       [](CSessionUI& u) { u.OnSessionSubconferenceSetTimer(5, 1, "x", {"+12"}); },
       {R"(session.subconference.set-timer {"timerId":"5","delay":1,"action":"x","room":12})"}},
      {"exec timer",
       [](CSessionUI& u) { u.OnSessionSubconferenceExecTimer(18446744073709551615ull); },
       {R"(session.subconference.exec-timer {"timerId":"18446744073709551615"})"}},
      {"delete timer",
       [](CSessionUI& u) { u.OnSessionSubconferenceDeleteTimer(0); },
       {R"(session.subconference.delete-timer {"timerId":"0"})"}},
      {"dialout started",
       [](CSessionUI& u) { u.OnDialoutStarted(4000000000u); },
       {R"(session.dialout_started {"sessionId":"4000000000"})"}},
      {"dialout failed",
       [](CSessionUI& u) { u.OnDialoutFailed(6); },
       {R"(session.dialout_failed {"reason":6})"}},
      {"dialout drop failed",
       [](CSessionUI& u) { u.OnDialoutDropFailed(6); },
       {R"(session.dialout_drop_failed {"reason":6})"}},
      {"dialout state",
       [](CSessionUI& u) { u.OnDialoutState(12, tvrq::types::DialoutState::Busy); },
       {R"(session.dialout_state {"sessionId":"12","state":8})"}},
      {"spc started",
       [](CSessionUI& u) { u.OnSpcRecordingStarted(3); },
       {R"(session.spc.recording.started {"sessionId":3})"}},
      {"spc start failed",
       [](CSessionUI& u) { u.OnSpcRecordingStartFailed(1, "a"); },
       {R"(session.spc.recording.start_failed {"reason":1,"description":"a"})"}},
      {"spc stopped",
       [](CSessionUI& u) { u.OnSpcRecordingStopped(3); },
       {R"(session.spc.recording.stopped {"sessionId":3})"}},
      {"spc stop failed",
       [](CSessionUI& u) { u.OnSpcRecordingStopFailed(2, "b"); },
       {R"(session.spc.recording.stop_failed {"reason":2,"description":"b"})"}},
      {"spc warning empty",
       [](CSessionUI& u) { u.OnSpcRecordingWarning(""); },
       {R"(session.spc.recording.warning {"reason":0,"description":""})"}},
      {"password",
       [](CSessionUI& u) { u.OnSessionPasswordRequired(); },
       {"session.security_code_required {}"}},
      {"lobby mode",
       [](CSessionUI& u) { u.OnSessionLobbyMode(tvrq::types::LobbyMode::Wait); },
       {R"(session.lobby.mode {"mode":2})"}},
      {"lobby admit", [](CSessionUI& u) { u.OnSessionLobbyAdmit(); }, {"session.lobby.admit {}"}},
      {"lobby reject",
       [](CSessionUI& u) { u.OnSessionLobbyReject(); },
       {"session.lobby.reject {}"}},
      {"time limit",
       [](CSessionUI& u) { u.OnSessionTimeLimit(3600, 60); },
       {R"(session.time_limit.changed {"duration":3600,"time_left":60})"}},
      {"link lost",
       [](CSessionUI& u) { u.OnSessionConnectionChanged(false); },
       {R"(session.connection {"connected":false})"}},
      {"link back",
       [](CSessionUI& u) { u.OnSessionConnectionChanged(true); },
       {R"(session.connection {"connected":true})"}},
      {"audio stopped",
       [](CSessionUI& u) { u.OnSessionAudioFlowChanged(false); },
       {R"(call.audio_flow {"flowing":false})"}},
  };
}

// All rows run on one handler in table order. The row that updates attendee 9 raises nothing, and
// the row after it gives an empty list, because the session has no attendee 9 to describe. Adding
// one here would change that result.
TEST_F(SessionUI, EveryNotificationRaisesItsEvent) {
  session->clientId = 7;
  session->conferenceId = 501;
  session->conferenceNumber = 77;
  // The joined event and the role event read these two fields from the attendee whose id is the
  // client's own, so the number must equal clientId.
  session->attendee(7).lobby = true;
  session->attendee(7).extraRole = 129;
  tvrq::GroupState g;
  g.screenSharingAllowed = true;
  // Feeds the sharingPolicy of the group row.
  session->groups[4] = g;
  for (const EventCase& c : eventCases()) {
    SCOPED_TRACE(c.what);
    // Leaves only this row's events for the comparison, which also catches a notification that
    // raises one event too many.
    host.clear();
    c.raise(*ui);
    EXPECT_EQ(c.events, host.events);
  }
}

// Conference numbers run past 32 bits: the scripts get the whole number (a
// script number; the recording host writes a double with its fraction).
TEST_F(SessionUI, ALongConferenceNumberReachesTheScriptsWhole) {
  session->clientId = 7;
  session->conferenceId = 501;
  // The largest unsigned 32-bit number is 4294967295. If the value were cut to 32 bits anywhere on
  // the way, the event would show 4106810228 instead.
  session->conferenceNumber = 987654321012ull;
  ui->OnSessionStarted();
  EXPECT_EQ((std::vector<std::string>{R"(sync session.started {"sessionId":7,"conferenceId":501,)"
                                      R"("conferenceNumber":987654321012.0})"}),
            host.events);
}

// In the recorded JSON a symbol looks like any quoted text, so the event table cannot tell the two
// apart. This test looks at the values themselves.
TEST_F(SessionUI, DialOutIdsGoAsSymbols) {
  ui->OnDialoutStarted(12);
  ui->OnDialoutState(13, tvrq::types::DialoutState::Ringing);
  // Stops the test here if an event is missing, since the lines below index both entries.
  ASSERT_EQ(2u, host.data.size());
  EXPECT_TRUE(host.data[0].get_item("sessionId").is_symbol());
  EXPECT_TRUE(host.data[1].get_item("sessionId").is_symbol());
  EXPECT_EQ(u"13", host.data[1].get_item("sessionId").to_string());
}

TEST_F(SessionUI, WithoutASessionTheEventsLeaveOutWhatTheyWouldRead) {
  session->active = false;
  session->clientId = 7;
  // Set to true so that the missing isInLobby in the joined event is a real omission: the attendee
  // has the value, but the handler does not read it from an inactive session.
  session->attendee(7).lobby = true;
  ui->OnSessionJoined();
  ui->OnSessionRoleChanged(CallRole::Speaker);
  ui->OnSessionStarted(); // the session, active or not
  // Without any session the events are still raised, only thinner: started comes with no fields,
  // and the group event keeps the role and mute policy it was given but drops sharingPolicy.
  noSession();
  ui->OnSessionStarted();
  ui->OnSessionGroupChanged(CallRole::Speaker, tvrq::types::MutePolicy::Off);
  EXPECT_EQ((std::vector<std::string>{
                "session.joined {}", R"(session.role_changed {"role":2})",
                R"(sync session.started {"sessionId":7,"conferenceId":0,"conferenceNumber":0})",
                "sync session.started {}",
                R"(session.group.changed {"groupCallRole":2,"mutePolicy":0})"}),
            host.events);
}

TEST_F(SessionUI, ARunOfAttendeeUpdatesComesAsOneEventWithRepeatsAndWithoutTheUnknown) {
  FakeSession& s = *session;
  s.attendee(7).primary = "ann@x";
  s.attendee(7).secondary = "Ann";
  s.attendee(7).called = "+1555";
  s.attendee(7).name = "Annie";
  s.attendee(9).primary = "bo";
  // Attendee 4 has no record in the session and attendee 7 comes twice. The expected list is 7, 9,
  // 7: the order of arrival is kept, the repeat stays and only 4 is skipped.
  for (tvrq::types::SessionId id : {7u, 9u, 4u, 7u})
    ui->OnSessionAttendeeUpdated(id);
  // An update by itself only notes the id; nothing is raised until the closing notification.
  EXPECT_TRUE(host.events.empty());
  ui->OnSessionLastAttendeeUpdated();
  const std::string ann =
      R"({"sessionId":7,"primaryIdentifier":"ann@x","secondaryIdentifier":"Ann","callingNumber":"+1555","customName":"Annie"})";
  const std::string bo =
      R"({"sessionId":9,"primaryIdentifier":"bo","secondaryIdentifier":"","callingNumber":"","customName":""})";
  // An assertion that ends the test, because the next check reads the first event.
  ASSERT_EQ(1u, host.events.size());
  EXPECT_EQ("session.attendes_update {\"attendees\":[" + ann + "," + bo + "," + ann + "]}",
            host.events[0]);
  // The pool was drained: the next run starts empty.
  ui->OnSessionLastAttendeeUpdated();
  // The host was not cleared, so the first event is still in its list; the new one is the last.
  EXPECT_EQ(R"(session.attendes_update {"attendees":[]})", host.events.back());
}

// Through the real event path: one SDK notification reaches the meeting
// window's handler and the tray window's, each raising into its own host.
TEST_F(SessionUI, OneNotificationReachesBothWindowsHandlers) {
  // Declared before the handler that points to it, so at the end of the test the handler is
  // destroyed first and never outlives its host.
  RecordingHost tray;
  CSessionUI trayUi(&tray);
  // The notification is raised on the session delegate and not on a handler, unlike in the table.
  // Building the second handler is all the test does for it to be told as well.
  fromSdk([this] { wiring->sessionDelegate->sessionRecordingWillStart(); });
  // The full lists are compared, so a handler reached twice by the one notification would fail
  // here just as one that was missed.
  EXPECT_EQ(std::vector<std::string>{"session.recording.will_start {}"}, host.events);
  EXPECT_EQ(std::vector<std::string>{"session.recording.will_start {}"}, tray.events);
}

} // namespace sessionuitest
