// The attendee handler: its actions on one attendee, the strict-mute and
// unmute-promotion rules in tables, the waiting list, the headset's phone
// mute, and the attendee events held until the session is joined and then
// handed over as one "compound" (reactions going to the application at
// once), a re-join of a known id, and the mute record forgotten when a
// session ends.

#include "HandlerFixture.h"

#include "Log/LogCapture.h"
#include "UI/handlers/AttendeeUI.h"
#include "VideoLib/HIDController.h"

#include <algorithm>

namespace attendeeuitest {

using namespace handlertest;
using meetingdoubles::FakeAttendee;

// Drives one attendee handler, built afresh for each test, against the fixture's fake session,
// with id 5 as the local attendee. Tests call the handler by script name or raise session
// notifications on it, then compare what was recorded: session->calls for what reached the
// session, host.events and host.data for what was raised to the page, app->events for reactions.
// Page events are held back until OnSessionJoined, so tests about them join first. The recorders
// accumulate, so a step that checks exact contents relies on an earlier clear.
class AttendeeUI : public HandlerTest {
protected:
  // The base set-up must run first, because the following lines use its session. The local id and
  // flag are in place before the handler is constructed.
  void SetUp() override {
    HandlerTest::SetUp();
    session->clientId = 5;
    me().local = true;
    ui.reset(new CAttendeeUI(&host));
  }
  // The handler goes before the base tears down the host it was given a pointer to. The headset
  // controller is reached through a shared instance that outlives the test, so its recording flag
  // is put back by hand; otherwise it would carry over into the next test.
  void TearDown() override {
    ui.reset();
    VideoLib::HIDController::instance()->setRecordingDevice(false);
    HandlerTest::TearDown();
  }
  FakeAttendee& me() { return session->attendee(5); }
  // Returns the recorded session calls without the lookups and empties the record, so a second
  // call sees just what came in between. The lookups are dropped because a handler may read the
  // attendee or group state along the way, which the expected lists do not spell out.
  std::vector<std::string> commands() {
    std::vector<std::string> out;
    // With a start position of 0, rfind matches at the beginning alone, so this is a prefix test.
    // An entry such as "attendee 7 drop" stays, while one beginning with "getAttendee" goes.
    for (const std::string& c : session->calls)
      if (c.rfind("getAttendee", 0) != 0 && c.rfind("getGroupState", 0) != 0) out.push_back(c);
    session->calls.clear();
    return out;
  }
  // Ends the holding phase and throws away the compound the flush may have raised, so that
  // host.events starts empty. It leaves session->calls and app->events as they are.
  void join() {
    ui->OnSessionJoined();
    host.clear();
  }
  std::unique_ptr<CAttendeeUI> ui;
};

// One script call: reached is the exact, ordered list of commands expected, and an empty list
// means the call must do nothing. The result is JSON text, or the word "undefined" for a value
// that is undefined.
struct ActionCase {
  const char* name;
  std::vector<value> args;
  std::vector<std::string> reached;
  std::string result;
};

// The rows also fix how arguments are read. A numeric flag works like a boolean, so 0 unmutes. An
// id passed as text is not converted: muteAttendee with "7" acts on local attendee 5. An unknown
// id, 99, reaches nothing. Timer ids do come as text, since 18446744073709551615 is the largest
// unsigned 64-bit value and a double cannot hold it exactly; "soon" reads as 0.
TEST_F(AttendeeUI, ActionsReachTheAttendeeOrTheFeature) {
  session->attendee(7);
  const std::vector<ActionCase> cases = {
      {"dropAttendee", {value(7)}, {"attendee 7 drop"}, "undefined"},
      {"muteAttendee", {value(7), value(true)}, {"attendee 7 mute"}, "undefined"},
      {"muteAttendee", {value(7), value(0)}, {"attendee 7 unmute"}, "undefined"},
      {"muteAttendee", {text("7"), value(1)}, {"attendee 5 mute"}, "undefined"},
      {"muteSelf",
       {value(5), value(1), value(false)},
       {"attendee 5 muteWithPrompt 0"},
       "undefined"},
      {"muteSelf",
       {value(5), value(0), value(true)},
       {"attendee 5 unmuteWithPrompt 1"},
       "undefined"},
      {"holdAttendee", {value(7), value(true)}, {"attendee 7 hold"}, "undefined"},
      {"holdAttendee", {value(7), value(false)}, {"attendee 7 unhold"}, "undefined"},
      {"holdSelf", {value(true), value(true)}, {"holdSelfAttendee 1"}, "undefined"},
      {"holdSelf", {value(false), value(0)}, {"unholdSelfAttendee 0"}, "undefined"},
      {"setAttendeeCustomNameAndNumber",
       {value(7), text("Bo"), value(5551)},
       {"setAttendeeCustomName 7 Bo 5551"},
       "undefined"},
      {"setAttendeeCustomName",
       {value(7), text("Bo")},
       {"attendee 7 setCustomName Bo"},
       "undefined"},
      {"setAttendeeCallingNumber",
       {value(7), text("+1")},
       {"attendee 7 setCallingNumber +1"},
       "undefined"},
      {"qaRequest", {value(7), value(1)}, {"attendee 7 qaRequest 1"}, "undefined"},
      {"qaAllowTalk", {value(7), value(false)}, {"attendee 7 qaAllowTalk 0"}, "undefined"},
      {"lobbyAdmitReject", {value(7), value(true)}, {"attendee 7 lobbyAdmit"}, "true"},
      {"lobbyAdmitReject", {value(7), value(false)}, {"attendee 7 lobbyReject"}, "true"},
      {"lobbyAdmitReject", {value(99), value(true)}, {}, "undefined"},
      {"reactWithEmoji", {value(4)}, {"reactWithEmoji 4"}, "undefined"},
      {"reactWithEmoji", {text("4")}, {"reactWithEmoji 0"}, "undefined"},
      {"setAttendeeRole", {value(7), value(1)}, {"attendee 7 requestRole 1"}, "undefined"},
      {"enterSubconferenceAttendee",
       {value(7), value(3)},
       {"attendee 7 enterSubconference 3"},
       "undefined"},
      {"leaveSubconferenceAttendee", {value(7)}, {"attendee 7 leaveSubconference"}, "undefined"},
      {"setRoomTimeout",
       {value(2), value(300), value(true)},
       {"rooms.setRoomTimeout 2 300 1"},
       "undefined"},
      {"deleteRoomTimer",
       {text("18446744073709551615")},
       {"deleteTimer 18446744073709551615"},
       "undefined"},
      {"deleteRoomTimer", {text("soon")}, {"deleteTimer 0"}, "undefined"},
      {"dropAttendee", {value(99)}, {}, "undefined"},
  };
  // The cases share one handler and one session. They stay independent because commands() empties
  // the record after each call.
  for (const ActionCase& c : cases) {
    // The trace reads args[0], so a new row needs at least one argument.
    SCOPED_TRACE(c.name + (" " + json(c.args[0])));
    const value r = callv(*ui, c.name, c.args);
    EXPECT_EQ(c.reached, commands());
    EXPECT_EQ(c.result, r.is_undefined() ? std::string("undefined") : json(r));
  }
  // Inactive: nothing but the room timers, which take any session.
  session->active = false;
  call(*ui, "dropAttendee", {value(7)});
  call(*ui, "holdSelf", {value(true), value(true)});
  call(*ui, "setRoomTimeout", {value(1), value(5), value(false)});
  call(*ui, "deleteRoomTimer", {text("9")});
  EXPECT_EQ((std::vector<std::string>{"rooms.setRoomTimeout 1 5 0", "deleteTimer 9"}), commands());
}

// An unknown id or an inactive session gives undefined for the plain queries, but isStrictMute
// answers true in both situations.
TEST_F(AttendeeUI, QueriesAboutOneAttendee) {
  FakeAttendee& a = session->attendee(7);
  a.selfMute = 1;
  a.actualMute = true;
  a.extraRole = 129;
  me().bundling = true;
  a.bundling = true;
  EXPECT_EQ("1", json(call(*ui, "isSelfMute", {value(7)}))) << "an integer, not true";
  EXPECT_EQ("true", json(call(*ui, "isActualMute", {value(7)})));
  EXPECT_EQ("129", json(call(*ui, "getAttendeeExtraRole", {value(7)})));
  EXPECT_EQ("true", json(call(*ui, "isBundled", {value(7)})));
  // Both attendees carry the bundling flag, so the false cannot come from an unbundled local
  // attendee: had 0 been taken as the own id 5, the flag would have been found set.
  EXPECT_EQ("false", json(call(*ui, "isBundled", {value(0)})))
      << "id 0 is not the attendee's own id";
  for (const char* q : {"isSelfMute", "isActualMute", "getAttendeeExtraRole", "isBundled"})
    EXPECT_TRUE(call(*ui, q, {value(99)}).is_undefined()) << q;
  EXPECT_EQ("true", json(call(*ui, "isStrictMute", {value(99)})));
  session->active = false;
  EXPECT_EQ("true", json(call(*ui, "isStrictMute", {value(7)})));
  EXPECT_TRUE(call(*ui, "isSelfMute", {value(7)}).is_undefined());
}

// clientRole is the role of the asking client, role that of the attendee asked about. By the row
// names, 1 is host, 2 participant, 129 co-host and 130 panelist; room -1 stands for being in no
// room.
struct StrictCase {
  const char* what;
  int clientRole;
  bool local;
  int role, self, moderator, qa, room;
  bool strict;
};

// The pairs of rows show what a room changes. A participant with self and moderator mute is strict
// at room -1 but not in room 3, the same answer as with the self mute alone. For a host asking
// about another, the same mutes give not strict at -1 and strict in room 3, again matching the
// self-mute-only row. So inside a room the moderator mute stops counting.
TEST_F(AttendeeUI, StrictMuteRule) {
  const StrictCase cases[] = {
      {"participant about another, no mute", 2, false, 2, 0, 0, 0, -1, true},
      {"participant about itself, self mute only", 2, true, 2, 1, 0, 0, -1, false},
      {"participant about itself, moderator mute", 2, true, 2, 1, 1, 0, -1, true},
      {"participant about itself, qa mute", 2, true, 2, 0, 0, 1, -1, true},
      {"participant about itself in a room, moderator mute", 2, true, 2, 1, 1, 0, 3, false},
      {"participant about itself as host", 2, true, 1, 0, 0, 0, -1, true},
      {"host about another, self mute only", 1, false, 2, 1, 0, 0, -1, true},
      {"host about another, moderator mute too", 1, false, 2, 1, 1, 0, -1, false},
      {"host about another in a room, moderator and self", 1, false, 2, 1, 1, 0, 3, true},
      {"host about itself, self mute", 1, true, 1, 1, 0, 0, -1, false},
      {"co-host acts as participant", 129, false, 2, 1, 1, 0, -1, true},
      {"panelist about itself, self mute", 130, true, 2, 1, 0, 0, -1, false},
  };
  for (const StrictCase& c : cases) {
    session->clientRole = c.clientRole;
    // Attendee 7 is reused for the whole table, so each field the rule depends on has to be
    // written in each round, or a value from the previous row would leak in. The client id stays
    // 5; a row is "about itself" through the local flag.
    FakeAttendee& a = session->attendee(7);
    a.local = c.local;
    a.role = c.role;
    a.selfMute = c.self;
    a.moderatorMute = c.moderator;
    a.qaMute = c.qa;
    a.room = c.room;
    // The direct method and the script call must agree, so both are checked against the same row.
    EXPECT_EQ(c.strict, ui->hasStrictedMute(7)) << c.what;
    EXPECT_EQ(c.strict ? "true" : "false", json(call(*ui, "isStrictMute", {value(7)}))) << c.what;
  }
}

// The fields ending in 0 describe the state at the first notification, those ending in 1 the state
// at the second. self and role hold for both.
struct PromotionCase {
  const char* what;
  // Before: the record is primed with a first notification of these.
  int moderator0, qa0, policy0;
  bool qaMode0;
  // Then the notification with these.
  int moderator1, qa1, policy1;
  bool qaMode1;
  int self;
  int role;
  bool promoted;
};

// A promotion needs a moderator or qa mute going from 1 to 0 while the attendee is self-muted and
// is not a host. It is withheld when qa mode ends or the policy drops to 0 in the same step. First
// row: moderator 1 to 0, policy 1 to 1, self 1, role 2 gives two events. Policy 1 to 0 gives one,
// yet 0 to 2 still promotes.
TEST_F(AttendeeUI, UnmutePromotionRule) {
  const PromotionCase cases[] = {
      {"moderator mute lifted, policy unchanged", 1, 0, 1, false, 0, 0, 1, false, 1, 2, true},
      {"qa mute lifted", 0, 1, 0, true, 0, 0, 0, true, 1, 2, true},
      {"lifted while qa mode ends", 0, 1, 0, true, 0, 0, 0, false, 1, 2, false},
      {"lifted while the policy goes to none", 1, 0, 1, false, 0, 0, 0, false, 1, 2, false},
      {"lifted, policy none to relaxed", 1, 0, 0, false, 0, 0, 2, false, 1, 2, true},
      {"lifted but not self-muted", 1, 0, 1, false, 0, 0, 1, false, 0, 2, false},
      {"nothing lifted", 1, 0, 1, false, 1, 0, 1, false, 1, 2, false},
      {"mute imposed", 0, 0, 1, false, 1, 0, 1, false, 1, 2, false},
      {"host never promoted", 1, 0, 1, false, 0, 0, 1, false, 1, 1, false},
  };
  for (const PromotionCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new handler per row keeps the mute record of the previous row out of this one. It starts
    // in the holding phase again, hence the join that follows.
    ui.reset(new CAttendeeUI(&host));
    join();
    FakeAttendee& a = me();
    a.role = c.role;
    tvrq::GroupState g;
    a.selfMute = c.self;
    a.muted = true;
    a.moderatorMute = c.moderator0;
    a.qaMute = c.qa0;
    g.mutePolicy = static_cast<tvrq::types::MutePolicy>(c.policy0);
    session->groups[c.role] = g;
    session->qaMode = c.qaMode0;
    // This first notification makes the handler record the starting state; without it there would
    // be no earlier mute to see lifted. Its own event is then cleared, so the counts below cover
    // the second notification alone.
    ui->onAttendeeMuteStateChanged(5, true);
    host.clear();
    a.moderatorMute = c.moderator1;
    a.qaMute = c.qa1;
    g.mutePolicy = static_cast<tvrq::types::MutePolicy>(c.policy1);
    // The session holds its own copy of the group state, so changing g has no effect until it is
    // stored again.
    session->groups[c.role] = g;
    session->qaMode = c.qaMode1;
    ui->onAttendeeMuteStateChanged(5, true);
    const std::vector<std::string> names = host.names();
    // Stops here on an empty list, because names[0] and names.back() below would be undefined
    // behaviour.
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(c.promoted ? 2u : 1u, names.size());
    if (c.promoted) EXPECT_EQ("call.unmute.promotion", names[0]) << "before the mute state";
    EXPECT_EQ("attendee.mute_state_changed", names.back());
  }
}

// A lift seen only across two meetings is no promotion: the record is
// forgotten when a session ends, is terminated, dropped or restarted.
TEST_F(AttendeeUI, TheMuteRecordIsForgottenWhenTheSessionGoes) {
  // One round for each way a session can go, with a fresh handler every time so that no round
  // profits from the reset of another.
  for (int end = 0; end < 4; ++end) {
    ui.reset(new CAttendeeUI(&host));
    join();
    me().selfMute = 1;
    me().moderatorMute = 1;
    ui->onAttendeeMuteStateChanged(5, true);
    // Shows that the record was really filled; without this the check for 0 afterwards would pass
    // on a handler that records nothing.
    EXPECT_EQ(1, ui->muteState().moderatorMute);
    switch (end) {
    case 0:
      ui->OnSessionEnded();
      break;
    case 1:
      ui->OnSessionTerminated();
      break;
    case 2:
      ui->OnSessionDropped();
      break;
    default:
      ui->OnSessionRestarted();
      break;
    }
    EXPECT_EQ(0, ui->muteState().moderatorMute) << end;
    // The next meeting starts with the moderator mute off.
    ui->OnSessionJoined();
    host.clear();
    me().moderatorMute = 0;
    // Self mute is still 1 and the moderator mute has gone from 1 to 0, which within one meeting
    // would be a promotion. Just the mute state may be raised here, since the old 1 was forgotten.
    ui->onAttendeeMuteStateChanged(5, true);
    EXPECT_EQ(std::vector<std::string>{"attendee.mute_state_changed"}, host.names()) << end;
  }
}

// Of the lobby ids 3, 8, 9, 12 and 20, the console 9 and the second session 20 are left out, while
// broadcaster 8 stays. An empty result is undefined, not an empty array.
TEST_F(AttendeeUI, TheWaitingListInVisitingOrder) {
  EXPECT_TRUE(call(*ui, "getWaitingList", {}).is_undefined()) << "nobody waits";
  session->attendee(12).lobby = true;
  session->attendee(3).lobby = true;
  session->attendee(8).lobby = true;
  session->attendee(8).broadcaster = true;
  session->attendee(9).lobby = true;
  session->attendee(9).console = true;
  session->attendee(20).lobby = true;
  session->attendee(20).bundle = 12; // a second session of 12's person
  // Drops the calls made by the first query. The raw record is compared below instead of
  // commands(), so it also shows that one query sufficed, without a recorded lookup per attendee.
  session->calls.clear();
  EXPECT_EQ("[3,8,12]", json(call(*ui, "getWaitingList", {})));
  EXPECT_EQ(std::vector<std::string>{"queryAttendees -2 0 1"}, session->calls);
  session->active = false;
  EXPECT_TRUE(call(*ui, "getWaitingList", {}).is_undefined());
}

// Two conditions must hold together: an active call, and the headset being the recording device.
// The steps try neither, the call alone, both, and finally the device alone; just the third
// reaches local attendee 5.
TEST_F(AttendeeUI, TheHeadsetPhoneMuteActsOnlyInACallOnTheHeadsetMicrophone) {
  ui->onHIDPhoneMuted();
  session->callActive = true;
  ui->onHIDPhoneMuted();
  EXPECT_TRUE(commands().empty()) << "the headset is not the microphone";
  VideoLib::HIDController::instance()->setRecordingDevice(true);
  ui->onHIDPhoneMuted();
  ui->onHIDPhoneUnmuted();
  EXPECT_EQ((std::vector<std::string>{"attendee 5 mute", "attendee 5 unmute"}), commands());
  session->callActive = false;
  ui->onHIDPhoneUnmuted();
  EXPECT_TRUE(commands().empty());
}

TEST_F(AttendeeUI, EventsWaitForTheJoinAndArriveAsOneCompound) {
  LogTest::ScopedCapture log(Log::EVT);
  session->attendee(7).primary = "";
  session->attendee(8).primary = "bo";
  ui->onAttendeeJoined(7);
  ui->onAttendeeJoined(8);
  ui->onAttendeeJoined(31); // not known
  EXPECT_TRUE(host.events.empty());
  // Three joins give three reaction events, the unknown id 31 included, each with code 0. This
  // path does not wait for the session join.
  EXPECT_EQ(3u, app->events.size()) << "the reactions went to the application at once";
  EXPECT_EQ(R"(attendee.reaction.changed {"sessionId":7,"code":0})", app->events[0]);
  ui->OnSessionJoined();
  // The checks are assertions because the lines below index host.data[0], which must exist.
  ASSERT_EQ(1u, host.events.size());
  ASSERT_EQ(1u, host.data.size());
  EXPECT_EQ("compound", host.names()[0]);
  const value events = host.data[0].get_item("events");
  ASSERT_EQ(3u, events.length());
  std::vector<int> ids;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(u"attendee.joined", events.get_item(i).get_item("eventId").to_string());
    ids.push_back(events.get_item(i).get_item("sessionId").get(0));
  }
  EXPECT_EQ((std::vector<int>{7, 8, 31}), ids);
  // Attendee 7 has an empty primary identifier, which reaches the page as "Anonymous".
  EXPECT_EQ(u"Anonymous",
            events.get_item(0).get_item("attendee").get_item("primaryIdentifier").to_string());
  EXPECT_EQ(std::vector<std::string>{"Flushing attendee events queue: # 3"}, log->texts());

  // A second join flushes nothing; events now go straight through.
  host.clear();
  // The log must be emptied too, or the flush line of the first join would hide whether the second
  // one wrote its own.
  log->clear();
  ui->OnSessionJoined();
  EXPECT_TRUE(log->texts().empty());
  ui->onAttendeeLeft(8);
  EXPECT_EQ(std::vector<std::string>{R"(attendee.left {"sessionId":8})"}, host.events);
  // A leaving attendee's reaction is reset to code 0, just as on joining.
  EXPECT_EQ(R"(attendee.reaction.changed {"sessionId":8,"code":0})", app->events.back());

  // After a restart they queue again until the next join.
  ui->OnSessionRestarted();
  host.clear();
  ui->onAttendeeHoldStateChanged(7, true);
  EXPECT_TRUE(host.events.empty());
  ui->OnSessionJoined();
  EXPECT_EQ(1u, host.events.size());
  EXPECT_NE(std::string::npos, host.events[0].find(R"("eventId":"attendee.hold_state_changed")"));
}

// The flush is logged even with a count of 0, but no empty compound is raised. This differs from a
// second join in a row, which does not log at all.
TEST_F(AttendeeUI, AJoinWithNothingQueuedRaisesNothing) {
  LogTest::ScopedCapture log(Log::EVT);
  ui->OnSessionJoined();
  EXPECT_TRUE(host.events.empty());
  EXPECT_EQ(std::vector<std::string>{"Flushing attendee events queue: # 0"}, log->texts());
}

TEST_F(AttendeeUI, TheJoinedAttendeeObject) {
  join();
  FakeAttendee& a = session->attendee(7);
  a.audioKey = 4;
  a.name = "Ann";
  a.customized = true;
  a.phone = "+14155550123";
  a.called = "5551";
  a.mediaFlags = 5;
  a.role = 4;
  a.extraRole = 4;
  a.origin = 2;
  a.createTime = 1700000000;
  a.room = -1;
  a.holdFlag = true;
  a.broadcaster = false;
  a.lobby = true;
  a.tags = 3;
  a.muted = true;
  a.primary = "ann@x";
  a.secondary = "Ann X";
  a.subscription = 12345;
  ui->onAttendeeJoined(7);
  ASSERT_EQ(1u, host.data.size());
  const value o = host.data[0].get_item("attendee");
  std::vector<std::string> keys;
  for (size_t i = 0; i < o.length(); ++i)
    keys.push_back(aux::w2utf(o.key(i).to_string()));
  // The keys are compared in order as well as by name, so moving a field in the object fails here
  // just as dropping one does.
  EXPECT_EQ((std::vector<std::string>{"id",
                                      "audioKey",
                                      "name",
                                      "customName",
                                      "hasCustomizedName",
                                      "phoneNumber",
                                      "calledNumber",
                                      "mediaFlags",
                                      "role",
                                      "extraRole",
                                      "origin",
                                      "createTime",
                                      "room",
                                      "hold",
                                      "recBroadcaster",
                                      "isInLobby",
                                      "isTeamMember",
                                      "mute",
                                      "mute_strict",
                                      "primaryIdentifier",
                                      "secondaryIdentifier",
                                      "subscriptionID"}),
            keys);
  // The flag is an integer, not a boolean. Tags 3 gives 1 here and tags 2 gives 0 further down, as
  // the lowest bit does.
  EXPECT_EQ(1, o.get_item("isTeamMember").get(0));
  EXPECT_TRUE(o.get_item("isTeamMember").is_int());
  EXPECT_EQ(u"12345", o.get_item("subscriptionID").to_string());
  EXPECT_TRUE(o.get_item("mute_strict").get(false)) << "another attendee's mute is strict";
  EXPECT_EQ(1700000000, o.get_item("createTime").get(0));
  EXPECT_NE(u"+14155550123", o.get_item("phoneNumber").to_string()) << "formatted for display";

  // Unknown: the fallback, with a warning; tags 2 is no team member.
  host.clear();
  LogTest::ScopedCapture log(Log::WRN);
  ui->onAttendeeJoined(31);
  EXPECT_EQ(std::vector<std::string>{"Unable to obtain attendee by sessionId 31"}, log->texts());
  // The fallback is a different shape, not the same object with blanks: it lacks extraRole and
  // isInLobby, its isTeamMember is a boolean at the end, its origin is -1, and the empty primary
  // identifier is not replaced by "Anonymous".
  EXPECT_EQ(
      R"({"id":31,"audioKey":0,"name":"","customName":"","hasCustomizedName":false,"phoneNumber":"","calledNumber":"","mediaFlags":0,"role":0,"origin":-1,"createTime":0,"room":0,"hold":false,"recBroadcaster":false,"mute":false,"mute_strict":false,"primaryIdentifier":"","secondaryIdentifier":"","subscriptionID":"","isTeamMember":false})",
      json(host.data[0].get_item("attendee")));
  session->attendee(7).tags = 2;
  session->attendee(7).subscription = 0;
  host.clear();
  ui->onAttendeeJoined(7);
  // The default of 9 makes a missing or non-numeric field fail; with a default of 0 it would pass
  // unnoticed.
  EXPECT_EQ(0, host.data[0].get_item("attendee").get_item("isTeamMember").get(9));
  // Subscription ids travel as text, and 0 becomes an empty string instead of "0".
  EXPECT_EQ(u"", host.data[0].get_item("attendee").get_item("subscriptionID").to_string());
  // No active session: the id alone.
  session->active = false;
  host.clear();
  ui->onAttendeeJoined(7);
  EXPECT_EQ(R"({"id":7})", json(host.data[0].get_item("attendee")));
}

// The events are compared as one list at the end, so their order and number count too. The calls
// for id 99 are in the sequence because they must add nothing to it.
TEST_F(AttendeeUI, TheOtherAttendeeEvents) {
  join();
  FakeAttendee& a = session->attendee(7);
  a.name = "Bo";
  a.customized = true;
  a.primary = "";
  a.secondary = "b";
  a.extraRole = 130;
  ui->onAttendeeAssociate(7, 3);
  ui->onAttendeeMediaChanged(7, 5);
  // The name in the notification is not used: the events carry "Bo", read from the session. A
  // custom name change raises two events, identifiers_changed and then custom_name_changed with
  // the same data, while a calling number change raises the first alone, without the custom name
  // fields.
  ui->onAttendeeCustomNameChanged(7, "ignored");
  ui->onAttendeeCallingNumberChanged(7, "ignored");
  ui->onAttendeeCustomNameChanged(99, "x");
  ui->onAttendeeDropFailed(7, 2);
  ui->onAttendeeHoldStateChanged(7, false);
  ui->onAttendeeMuteFailed(7, 3);
  ui->onAttendeeHoldFailed(7, 4);
  ui->onAttendeeSetCustomNameFailed(7, 5);
  ui->onAttendeeRoleChanged(7, tvrq::types::CallRole::Moderator);
  ui->onAttendeeRoleChanged(99, tvrq::types::CallRole::Moderator);
  ui->onAttendeeQARequestChanged(7, true);
  ui->onAttendeeQATalkChanged(7, false);
  ui->onAttendeeSubConferenceEnter(7, 2);
  ui->onAttendeeSubConferenceLeave(7, 2);
  ui->onBundleUpdated(true, 7, "5551");
  ui->onAttendeeLobbyAdmit(7);
  ui->onAttendeeLobbyReject(7);
  // An attendee who is not muted is reported with mute_strict false, whereas the muted attendee 7
  // of the joined-object test was strict.
  ui->onAttendeeMuteStateChanged(7, false);
  const std::string ids =
      R"({"sessionId":7,"customName":"Bo","hasCustomizedName":true,"primaryIdentifier":"Anonymous","secondaryIdentifier":"b"})";
  EXPECT_EQ(
      (std::vector<std::string>{
          R"(attendee.associate {"sessionId":7,"audioKey":3})",
          R"(attendee.media_changed {"sessionId":7,"flags":5})",
          "attendee.identifiers_changed " + ids, "attendee.custom_name_changed " + ids,
          R"(attendee.identifiers_changed {"sessionId":7,"primaryIdentifier":"Anonymous","secondaryIdentifier":"b"})",
          R"(attendee.drop_failed {"sessionId":7,"reason":2})",
          R"(attendee.hold_state_changed {"sessionId":7,"hold":false})",
          R"(attendee.mute_failed {"sessionId":7,"reason":3})",
          R"(attendee.hold_failed {"sessionId":7,"reason":4})",
          R"(attendee.set_custom_name_failed {"sessionId":7,"reason":5})",
          R"(attendee.role_changed {"sessionId":7,"role":1,"extraRole":130})",
          R"(attendee.qa_request_changed {"sessionId":7,"hasQARequest":true})",
          R"(attendee.qa_talk_changed {"sessionId":7,"hasQATalk":false})",
          R"(attendee.subconference.enter {"sessionId":7,"room":2})",
          R"(attendee.subconference.leave {"sessionId":7,"room":2})",
          R"(attendee.bundle.updated {"created":true,"sessionId":7,"calledNumber":"5551"})",
          R"(attendee.lobby.admit {"sessionId":7})", R"(attendee.lobby.reject {"sessionId":7})",
          R"(attendee.mute_state_changed {"sessionId":7,"mute":false,"mute_strict":false})"}),
      host.events);
  ui->onAttendeeReactionChanged(7, 9);
  EXPECT_EQ(R"(attendee.reaction.changed {"sessionId":7,"code":9})", app->events.back());
}

// Strictness depends on the room, so the page's last answer may no longer hold after entering or
// leaving one. Both notifications therefore raise the current mute state of attendee 5; with a
// self mute alone it is not strict either time.
TEST_F(AttendeeUI, ARoomChangeAnnouncesTheLocalMuteAgain) {
  join();
  me().muted = true;
  me().selfMute = 1;
  ui->OnSessionSubconferenceEnter(3);
  ui->OnSessionSubconferenceLeave();
  EXPECT_EQ((std::vector<std::string>{
                R"(attendee.mute_state_changed {"sessionId":5,"mute":true,"mute_strict":false})",
                R"(attendee.mute_state_changed {"sessionId":5,"mute":true,"mute_strict":false})"}),
            host.events);
}

TEST_F(AttendeeUI, WithoutTheApplicationUITheReactionIsDropped) {
  app.reset();
  ui->onAttendeeReactionChanged(7, 9); // the null object logs and drops it
  EXPECT_TRUE(host.events.empty());
}

} // namespace attendeeuitest
