// The active-speaker seats on an injected clock: ageing, seats and their
// limits, the priority order, visibility, the presence list, update of
// listed ids; then fed by the registry of a meeting on the scripted RT
// bridge through the application's attendee objects.

#include "proxies/ActiveSpeakerManager2.h"

#include "Log/LogCapture.h"
#include "MeetingAttendee.h"
#include "MeetingClient.h"
#include "MeetingClientSession.h"
#include "RecordingDelegates.h"
#include "Support/SessionFixture.h"
#include "proxies/MeetingAttendeeData.h"
#include "proxies/MeetingAttendeeImpl.h"
#include "proxies/MeetingSessionProxy.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/function/function_base.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace speakerseatstest {

using namespace tvrq;
using boost::posix_time::milliseconds;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using Ids = std::vector<types::SessionId>;

// Every spoken time in these tests is counted back from this fixed instant, and the manager reads
// the same instant as its clock, so results do not depend on the wall clock.
const ptime kNow(boost::gregorian::date(2026, 6, 1), boost::posix_time::hours(12));

// An attendee whose every reading the test sets; it counts its name
// readings and takes its speaking state from setActiveSpeakerState.
class SeatAttendee : public MeetingAttendeePublic {
public:
  // Only id and name come from the caller. The defaults below give a live, unmuted, idle attendee
  // who is not the local user and has never spoken.
  SeatAttendee(types::SessionId i, std::string n) : id(i), name(std::move(n)) {}

  types::SessionId id;
  std::string name;
  bool alive = true, local = false, muted = false, bundling = false;
  types::CallRole role = types::CallRole::Speaker;
  types::CallRole extraRole = types::CallRole::Speaker;
  types::MediaFlags media = types::MediaAudio;
  ActiveSpeakerState state = ActiveSpeakerState::Idle;
  ptime spoke; // not-a-date-time: never
  // Mutable because the const getter getDisplayName raises it. Readings through getName are not
  // counted.
  mutable int nameReads = 0;
  // When set, getId answers this from its second reading on.
  bool idTurnsZero = false;
  // Rises only while idTurnsZero is set, because getId tests that flag first and stops there when
  // it is false.
  mutable int idReads = 0;

  bool hasCustomizedName() const override { return false; }
  bool isAlive() const override { return alive; }
  bool isLocalAttendee() const override { return local; }
  // With idTurnsZero set, the first reading still gives the id, since the old count 0 is not above
  // 0. The second and later readings give 0.
  types::SessionId getId() const override { return idTurnsZero && idReads++ > 0 ? 0 : id; }
  types::AudioKey getAudioKey() const override { return 0; }
  std::string getDisplayName() const override {
    ++nameReads;
    return name;
  }
  std::string getName() const override { return name; }
  std::string getPhoneNumber() const override { return ""; }
  std::string getCalledNumber() const override { return ""; }
  types::MediaFlags getMediaFlags() const override { return media; }
  types::CallRole getRole() const override { return role; }
  types::CallRole getExtraRole() const override { return extraRole; }
  types::CallTags getTags() const override { return 0; }
  types::CallOrigin getOrigin() const override { return types::CallOrigin::Private; }
  uint32_t getCreateTime() const override { return 0; }
  bool hasVideoEnabled() const override { return false; }
  bool isVideoAllowed() const override { return false; }
  bool isMuted() const override { return muted; }
  // Follows the same flag as isMuted, so a test that sets muted gets one consistent answer from
  // both getters.
  bool hasMuteActual() const override { return muted; }
  bool hasMuteStrict() const override { return false; }
  types::MutePolicy hasMuteSelf() const override { return types::MutePolicy::Off; }
  types::MutePolicy hasMuteModerator() const override { return types::MutePolicy::Off; }
  types::MutePolicy hasMuteQA() const override { return types::MutePolicy::Off; }
  bool hasHold() const override { return false; }
  bool hasHoldSelf() const override { return false; }
  bool hasHoldModerator() const override { return false; }
  int conferenceRoom() const override { return -1; }
  // True for -1 and everything below it, false for room 0 and up, which fits conferenceRoom
  // answering -1.
  bool isInRoom(int room) const override { return room < -1 || room == -1; }
  bool hasQARequest() const override { return false; }
  bool hasQATalk() const override { return false; }
  std::string getPrimaryIdentifier() const override { return ""; }
  std::string getSecondaryIdentifier() const override { return ""; }
  uint32_t getSpeakerLevel() const override { return 0; }
  // The three state questions and getActiveSpeakerState read one field, so exactly one of idle,
  // passive and active holds for those three values.
  bool isIdle() const override { return state == ActiveSpeakerState::Idle; }
  bool isPassive() const override { return state == ActiveSpeakerState::Passive; }
  bool isActive() const override { return state == ActiveSpeakerState::Active; }
  ActiveSpeakerState getActiveSpeakerState() const override { return state; }
  ptime getActiveSpeakerUpdateTime() const override { return spoke; }
  bool hasAudio() const override { return true; }
  bool hasScreenSharing() const override { return false; }
  bool hasVideo() const override { return false; }
  bool isScreenSharingPresenter() const override { return false; }
  bool isVideoPresenter() const override { return false; }
  bool hasBundling() const override { return bundling; }
  uint64_t subscriptionID() const override { return 0; }
  bool isBroadcaster() const override { return false; }
  uint32_t getBroadcasterType() const override { return 0; }
  bool isModeratorConsole() const override { return false; }
  types::ReactionType reactionEmoji() const override { return 0; }
  bool hasReaction() const override { return false; }
  bool isInLobby() const override { return false; }
  std::size_t bundleSize() const override { return 1; }
  bool isBundledWith(types::SessionId) const override { return false; }
  void drop() override {}
  void mute() override {}
  void unmute() override {}
  void muteWithPrompt(bool) override {}
  void unmuteWithPrompt(bool) override {}
  void hold() override {}
  void unhold() override {}
  void promoteAsPresenter() override {}
  void promoteAsDirector() override {}
  void setCustomName(const std::string&) override {}
  void setCallingNumber(const std::string&) override {}
  void qaRequest(bool) override {}
  void qaAllowTalk(bool) override {}
  void reactWithEmoji(types::ReactionType) override {}
  void requestRole(types::CallRole) override {}
  void enterSubconference(int) override {}
  void leaveSubconference() override {}
  void lobbyAdmit() override {}
  void lobbyReject() override {}
  // Changes the state and leaves spoke alone, so a state set by the manager does not restart the
  // silence that ageing measures.
  void setActiveSpeakerState(ActiveSpeakerState s) override { state = s; }
};

using Seat = boost::shared_ptr<SeatAttendee>;

// The meeting as the seats see it: attendee objects by id, the local
// user, and the states set through it.
class SeatDelegate : public ActiveSpeakerManagerImpl::Delegate {
public:
  types::SessionId getClientId() override { return clientId; }
  types::CallRole getClientRole() override { return clientRole; }
  bool showAttendees() override { return show; }
  // Each call is recorded as "id=number", even for an unknown id, and answered with true. A state
  // set directly on the attendee leaves no entry, which lets a test tell the two routes apart.
  bool setSpeakerState(types::SessionId id, long s) override {
    set.push_back(std::to_string(id) + "=" + std::to_string(s));
    auto it = people.find(id);
    if (it != people.end()) it->second->state = static_cast<ActiveSpeakerState>(s);
    return true;
  }
  // Null only for an id that is not in people. The alive flag is not looked at, so a dead attendee
  // is still handed out.
  boost::shared_ptr<MeetingAttendeePublic> getLiveAttendee(types::SessionId id) override {
    auto it = people.find(id);
    return it == people.end() ? boost::shared_ptr<MeetingAttendeePublic>() : it->second;
  }
  // Gives 0 for an unknown session and the session's own id when no bundle entry exists. Only an
  // entry in personOf can make a session stand behind another one.
  types::SessionId getPersonId(types::SessionId id) override {
    if (!people.count(id)) return 0;
    auto it = personOf.find(id);
    return it == personOf.end() ? id : it->second;
  }

  // With these defaults the client is a moderator and attendees are shown, so tests that are not
  // about visibility need not set anything for it.
  types::SessionId clientId = 1;
  types::CallRole clientRole = types::CallRole::Moderator;
  bool show = true;
  // An attendee must be put here before its join is reported, because the manager asks for the
  // object by id and a join of an unknown id adds nothing.
  std::map<types::SessionId, Seat> people;
  // A session folded into another's bundle, and the session shown for it.
  std::map<types::SessionId, types::SessionId> personOf;
  std::vector<std::string> set;
};

// One manager with its clock, delegate and recorder. The manager holds a raw pointer to notes and
// a clock function bound to this object, so a copy would go on using the original's clock and
// recorder.
struct Seats {
  Seats() {
    // The clock function reads the member at each call instead of keeping a value, so assigning
    // now moves the manager's time.
    manager = boost::make_shared<ActiveSpeakerManagerImpl>(delegate, [this] { return now; });
    manager->setNotificationsDelegate(&notes);
  }
  // Attendee `id` named `name`, joined.
  Seat add(types::SessionId id, const std::string& name) {
    // The object is registered first and the join reported after it. The caller gets the same
    // object the delegate hands to the manager, so fields set later are seen by the next update.
    Seat a = boost::make_shared<SeatAttendee>(id, name);
    delegate->people[id] = a;
    manager->onAttendeeJoined(id);
    return a;
  }
  // `n` attendees named A00, A01, ... (their sorted order), ids from 101.
  std::vector<Seat> crowd(int n) {
    std::vector<Seat> out;
    for (int i = 0; i < n; ++i) {
      char nm[8];
      // Two digits keep the text order equal to the number order, so index i, id 101 + i and
      // sorted place i agree. This holds up to 100 attendees: "A100" would sort before "A11".
      snprintf(nm, sizeof nm, "A%02d", i);
      out.push_back(add(101 + i, nm));
    }
    return out;
  }
  Ids order() const {
    // Walks the raw collection until an index gives null. Unlike getOrderedCollection it does not
    // filter by visibility, so hidden entries and duplicates show up here.
    Ids out;
    for (unsigned long i = 0; auto a = manager->getAttendeeByIndex(i); ++i)
      out.push_back(a->getId());
    return out;
  }
  std::vector<std::string> notifications() const { return record.lines(); }

  ptime now = kNow;
  boost::shared_ptr<SeatDelegate> delegate = boost::make_shared<SeatDelegate>();
  // Declared before notes, which refers to it, and both stand before manager. Members are
  // destroyed in reverse order, so the manager goes first while its delegate and record still
  // exist.
  meetingtest::CallRecord record;
  meetingtest::RecordingActiveSpeakerDelegate notes{record};
  boost::shared_ptr<ActiveSpeakerManagerImpl> manager;
};

// The second limit is the largest collection that still counts as small. Ten attendees get 10
// seats by default, and the eleventh drops the limit to 6.
TEST(SpeakerSeats, TimesAndLimitsByCollectionSize) {
  Seats s;
  EXPECT_EQ(30u, s.manager->getIdleTime());
  EXPECT_EQ(1u, s.manager->getPassiveTime());
  s.crowd(10);
  EXPECT_EQ(10u, s.manager->speakersLimit());
  s.add(200, "Z");
  EXPECT_EQ(6u, s.manager->speakersLimit());
  // With 11 attendees the size 11 is not exceeded, so the limit is 11. In the next call the size
  // 10 is exceeded and the first value, 2, applies.
  s.manager->setSpeakersLimit(2, 11);
  EXPECT_EQ(11u, s.manager->speakersLimit());
  s.manager->setSpeakersLimit(2, 10);
  EXPECT_EQ(2u, s.manager->speakersLimit());
}

// One attendee aged once: its state before the update, how long it has been silent, and the state
// expected afterwards.
struct AgeingRow {
  const char* what;
  // A negative value puts the update time after now, as when the clock has been set back.
  boost::posix_time::time_duration silence; // now minus the update time
  // Overrides silence: the update time is then not-a-date-time and no difference can be taken.
  bool neverSpoke;
  ActiveSpeakerState before;
  ActiveSpeakerState after;
};

// Silence counts in whole seconds, cut towards zero. 0 and 1 leave the state alone, 2 to 29 make
// it passive, exactly 30 leaves it alone again, and 31 or more makes it idle. A negative count or
// no time at all also gives idle.
TEST(SpeakerSeats, AgeingBySilence) {
  using S = ActiveSpeakerState;
  const std::vector<AgeingRow> rows = {
      {"just spoke", seconds(0), false, S::Active, S::Active},
      {"exactly 1 s", seconds(1), false, S::Active, S::Active},
      {"1.9 s is 1 whole second", milliseconds(1900), false, S::Active, S::Active},
      {"2 s", seconds(2), false, S::Active, S::Passive},
      {"29 s, already passive", seconds(29), false, S::Passive, S::Passive},
      {"29 s from idle", seconds(29), false, S::Idle, S::Passive},
      {"exactly 30 s", seconds(30), false, S::Active, S::Active},
      {"30.9 s", milliseconds(30900), false, S::Passive, S::Passive},
      {"31 s", seconds(31), false, S::Active, S::Idle},
      {"31 s from passive", seconds(31), false, S::Passive, S::Idle},
      {"clock set back 2 s", seconds(-2), false, S::Active, S::Idle},
      {"clock set back 0.5 s: 0 whole seconds", milliseconds(-500), false, S::Active, S::Active},
      {"never spoke", seconds(0), true, S::Active, S::Idle},
  };
  for (const AgeingRow& r : rows) {
    SCOPED_TRACE(r.what);
    // A new world for each row, so neither states nor recorded notifications carry over.
    Seats s;
    Seat a = s.add(7, "A");
    a->state = r.before;
    // Subtracting a negative silence gives a later time: -2 s becomes two seconds past noon, and
    // -0.5 s still counts as 0 whole seconds.
    a->spoke = r.neverSpoke ? ptime() : kNow - r.silence;
    const bool changed = r.before != r.after;
    // The return value, the new state and the notification must agree: an update that changes
    // nothing returns false and reports nothing.
    EXPECT_EQ(changed, s.manager->update(false));
    EXPECT_EQ(r.after, a->state);
    EXPECT_EQ(changed ? std::vector<std::string>{"activeSpeakerStatusUpdated [7]"}
                      : std::vector<std::string>{},
              s.notifications());
  }
}

// Both attendees spoke at this very moment, so ageing alone would leave them active. Only the mute
// flag separates them.
TEST(SpeakerSeats, AMutedSpeakerTurnsIdleAndIsNoPresenceCandidate) {
  Seats s;
  Seat a = s.add(7, "A");
  Seat b = s.add(8, "B");
  for (const Seat& x : {a, b}) {
    x->state = ActiveSpeakerState::Active;
    x->spoke = kNow;
  }
  a->muted = true;
  // Passing true also builds the presence list. The muted attendee has turned idle by then and is
  // left out of it, so only 8 remains.
  EXPECT_TRUE(s.manager->update(true));
  EXPECT_EQ(ActiveSpeakerState::Idle, a->state);
  EXPECT_EQ((std::vector<std::string>{"activeSpeakerStatusUpdated [7]"}), s.notifications());
  const auto presence = s.manager->getPresenceActiveSpeakers();
  ASSERT_EQ(1u, presence.size());
  EXPECT_EQ(8u, presence[0].getId());
}

// Twelve attendees (six seats), every seat passive but seat 3, which is
// idle; the only speaker sits at place 8.
TEST(SpeakerSeats, ASpeakerOutsideTheSeatsTakesTheIdleSeat) {
  Seats s;
  std::vector<Seat> c = s.crowd(12);
  for (int i = 0; i < 6; ++i) {
    c[i]->state = i == 3 ? ActiveSpeakerState::Idle : ActiveSpeakerState::Passive;
    // Half a second counts as 0 whole seconds, so ageing leaves these states as set and only the
    // seating rule is at work.
    c[i]->spoke = kNow - milliseconds(500);
  }
  c[8]->state = ActiveSpeakerState::Active;
  c[8]->spoke = kNow;
  EXPECT_TRUE(s.manager->update(false));
  const Ids order = s.order();
  // The two change places: the speaker moves from place 8 to seat 3 and the previous holder goes
  // to place 8. Nobody else shifts.
  EXPECT_EQ(c[8]->id, order[3]);
  EXPECT_EQ(c[3]->id, order[8]);
  EXPECT_EQ(ActiveSpeakerState::Passive, c[3]->state) << "the one who lost the seat";
  // An entry reads seat:id, and 109 is 101 + 8. The displaced attendee's change from idle to
  // passive is not reported as a status update.
  EXPECT_EQ((std::vector<std::string>{"activeSpeakerOrderUpdated {3:109}"}), s.notifications());
  // Settled: the next update changes nothing and reports nothing.
  s.record.clear();
  // The clock has not moved and the speaker now holds a seat, so there is nobody left to place.
  EXPECT_FALSE(s.manager->update(false));
  EXPECT_TRUE(s.notifications().empty());
}

struct FreeSeatRow {
  const char* what;
  // Each age is below one second, so all six seats stay passive through ageing and only the spoken
  // times can decide.
  std::vector<int> spokeMsAgo; // of the six seats, all passive
  // The seat expected to go to the speaker. With 800 ms at seats 1, 3 and 5 it is 1, the lowest of
  // the equals.
  int taken;
};

TEST(SpeakerSeats, WithoutAnIdleSeatTheLongestSilentSeatIsTaken) {
  const std::vector<FreeSeatRow> rows = {
      {"earliest at 4", {100, 200, 300, 400, 900, 500}, 4},
      {"equal times: the lower seat", {100, 800, 300, 800, 200, 800}, 1},
      {"earliest first", {950, 100, 100, 100, 100, 100}, 0},
  };
  for (const FreeSeatRow& r : rows) {
    SCOPED_TRACE(r.what);
    Seats s;
    // Eleven is the smallest crowd above the default size of ten. It leaves six seats, with the
    // speaker at place 10 outside them.
    std::vector<Seat> c = s.crowd(11);
    for (int i = 0; i < 6; ++i) {
      c[i]->state = ActiveSpeakerState::Passive;
      c[i]->spoke = kNow - milliseconds(r.spokeMsAgo[i]);
    }
    c[10]->state = ActiveSpeakerState::Active;
    c[10]->spoke = kNow;
    EXPECT_TRUE(s.manager->update(false));
    EXPECT_EQ(c[10]->id, s.order()[r.taken]);
    // The displaced attendee lands exactly where the speaker came from, so the rest of the order
    // stays put.
    EXPECT_EQ(c[r.taken]->id, s.order()[10]);
  }
}

TEST(SpeakerSeats, TwoSpeakersOutsideTheSeatsTakeTwoSeats) {
  Seats s;
  // Five attendees exceed the size 2, so there are two seats, just enough for the two speakers.
  // Both present holders must give way.
  s.manager->setSpeakersLimit(2, 2);
  std::vector<Seat> c = s.crowd(5);
  c[0]->state = ActiveSpeakerState::Passive;
  c[0]->spoke = kNow - milliseconds(300);
  // This attendee has no spoken time at all, so ageing keeps it idle and its seat is the first to
  // be taken.
  c[1]->state = ActiveSpeakerState::Idle;
  for (int i : {3, 4}) {
    c[i]->state = ActiveSpeakerState::Active;
    c[i]->spoke = kNow;
  }
  EXPECT_TRUE(s.manager->update(false));
  // 104 takes idle seat 1; then 105 the seat silent longest, 0 (101 spoke
  // 300 ms ago, 104 now).
  EXPECT_EQ((Ids{105, 104, 103, 102, 101}), s.order());
  EXPECT_EQ(ActiveSpeakerState::Passive, c[0]->state);
  EXPECT_EQ(ActiveSpeakerState::Passive, c[1]->state);
  // Both moves come in one notification, listed by seat number, although seat 1 was filled before
  // seat 0.
  EXPECT_EQ((std::vector<std::string>{"activeSpeakerOrderUpdated {0:105,1:104}"}),
            s.notifications());
}

// Ageing has to run before seating. Attendee 101 must already be idle for seat 0 to be free. Were
// it still active, the speaker would get the next idle seat, 1.
TEST(SpeakerSeats, TheStatesThenTheSeatsAreReported) {
  Seats s;
  std::vector<Seat> c = s.crowd(12);
  c[0]->state = ActiveSpeakerState::Active;
  c[0]->spoke = kNow - seconds(40); // turns idle, frees seat 0
  c[9]->state = ActiveSpeakerState::Active;
  c[9]->spoke = kNow;
  EXPECT_TRUE(s.manager->update(false));
  EXPECT_EQ((std::vector<std::string>{"activeSpeakerStatusUpdated [101]",
                                      "activeSpeakerOrderUpdated {0:110}"}),
            s.notifications());
  // Without a notification delegate the seats still change.
  s.manager->setNotificationsDelegate(nullptr);
  s.record.clear();
  // Seat 0 now belongs to active attendee 110, so the lowest idle seat is 1 and attendee 112 must
  // end up there.
  c[11]->state = ActiveSpeakerState::Active;
  c[11]->spoke = kNow;
  EXPECT_TRUE(s.manager->update(false));
  EXPECT_TRUE(s.notifications().empty());
  EXPECT_EQ(112u, s.order()[1]);
}

// The joins come in an order that differs from the result, so the expected order can only come
// from sorting. The special roles are given through extraRole, while role stays Speaker.
TEST(SpeakerSeats, PriorityOrderLocalModeratorCoHostPanelistThenNames) {
  Seats s;
  s.add(1, "zed")->local = true;
  s.add(2, "panel")->extraRole = types::CallRole::Panelist;
  s.add(3, "host")->extraRole = types::CallRole::CoHost;
  s.add(4, "yves")->extraRole = types::CallRole::Moderator;
  s.add(5, "bob");
  s.add(6, "Alice");
  s.add(7, "ALAN");
  s.add(8, "al");
  s.add(9, "\xC3\xA9mile"); // a byte above 0x7F is negative as a signed byte: first
  s.add(10, "_x");          // '_' sorts after the upper-case letters
  // The lines read below are written at debug level, so the capture has to be open at that level
  // before the update that sorts.
  LogTest::ScopedCapture cap(Log::DBG);
  s.manager->update(false);
  // Names compare without regard to case: "al" is a prefix of "ALAN" and goes before it, and
  // "ALAN" goes before "Alice" because A precedes I. The four with rank come first whatever their
  // names, as "zed" shows.
  EXPECT_EQ((Ids{1, 4, 3, 2, 9, 8, 7, 6, 5, 10}), s.order());
  // Collects the attendee names from the sort's own log lines. The prefix is 19 characters long,
  // so substr(19) leaves just the name.
  std::vector<std::string> logged;
  for (const LogTest::Entry& e : cap->entries())
    if (e.text.rfind("[compare] attendee=", 0) == 0) logged.push_back(e.text.substr(19));
  EXPECT_EQ((std::vector<std::string>{"zed", "yves", "host", "panel", "\xC3\xA9mile", "al", "ALAN",
                                      "Alice", "bob", "_x"}),
            logged);
}

TEST(SpeakerSeats, TheOrderIsSortedOnlyWhenStaleReadingEachNameOnce) {
  Seats s;
  std::vector<Seat> c;
  for (const char* n : {"d", "c", "b", "a"})
    c.push_back(s.add(static_cast<types::SessionId>(c.size() + 1), n));
  LogTest::ScopedCapture cap(Log::WRN); // no debug lines: they read the names again
  // Debug logging may still be enabled outside this capture. Its lines read the names again, so
  // the exact count is checked only when it is off.
  const bool debug = Log::Logger::isEnabled(Log::DBG);
  // Four names need several comparisons, so a count of one each means that the names are read
  // ahead of the comparing and not inside it.
  s.manager->update(false);
  EXPECT_EQ((Ids{4, 3, 2, 1}), s.order());
  if (!debug)
    for (const Seat& a : c)
      EXPECT_EQ(1, a->nameReads) << a->name;
  // A new name alone does not reorder; a role change does.
  c[0]->name = "0";
  s.manager->update(false);
  EXPECT_EQ((Ids{4, 3, 2, 1}), s.order());
  // Attendee 3 itself keeps its place by name. The new order comes from the earlier rename: "0"
  // now sorts before "a", "b" and "c", which puts attendee 1 first.
  s.manager->onAttendeeRoleChanged(3, types::CallRole::Listener);
  s.manager->update(false);
  EXPECT_EQ((Ids{1, 4, 3, 2}), s.order());
}

TEST(SpeakerSeats, JoinsAndLeaves) {
  Seats s;
  s.add(1, "a");
  s.add(2, "b");
  s.add(3, "c");
  // Joins are not checked for duplicates, so a caller that reports one twice gets two entries and
  // needs two leaves to remove them.
  s.manager->onAttendeeJoined(2);
  EXPECT_EQ((Ids{1, 2, 3, 2}), s.order()) << "a second join appends again";
  s.manager->onAttendeeJoined(77);
  EXPECT_EQ(4u, s.order().size()) << "an unknown session joins nothing";
  s.manager->onAttendeeLeft(2);
  EXPECT_EQ((Ids{1, 3, 2}), s.order()) << "only the first entry goes";
  // The leave of 99 matches no id, but the search also stops at the first entry that is no longer
  // alive, so 3 is removed. The next leave of 99 finds neither and changes nothing.
  s.delegate->people[3]->alive = false;
  s.manager->onAttendeeLeft(99);
  EXPECT_EQ((Ids{1, 2}), s.order()) << "a dead entry before goes instead";
  s.manager->onAttendeeLeft(99);
  EXPECT_EQ((Ids{1, 2}), s.order());
  EXPECT_FALSE(s.manager->getAttendeeByIndex(2));
  EXPECT_EQ(2u, s.manager->getAttendeeById(2)->getId());
  // The delegate still knows 3. The null answer shows that the lookup goes through the collection
  // and not through the delegate.
  EXPECT_FALSE(s.manager->getAttendeeById(3));
}

// One attendee seen by one client: what the client may see, what the attendee is, and whether it
// should be shown.
struct VisibilityRow {
  const char* what;
  types::CallRole clientRole;
  bool show;
  bool local;
  types::CallRole role;
  types::MediaFlags media;
  bool bundling;
  types::SessionId shownAs; // the bundle's main session; 0: the attendee itself
  bool visible;
};

// A session shown under another's id is hidden in each such row, even from a moderator and even
// when local. Otherwise a moderator client, show for all, being a moderator, presenting the screen
// or being the local user is each enough on its own.
TEST(SpeakerSeats, VisibilityRule) {
  using R = types::CallRole;
  const std::vector<VisibilityRow> rows = {
      {"moderator client", R::Moderator, false, false, R::Speaker, 1, false, 0, true},
      {"shown to all", R::Listener, true, false, R::Speaker, 1, false, 0, true},
      {"a moderator", R::Listener, false, false, R::Moderator, 1, false, 0, true},
      {"the screen presenter", R::Listener, false, false, R::Speaker, 1 | 8, false, 0, true},
      {"hidden", R::Listener, false, false, R::Speaker, 1 | 2 | 4 | 16, false, 0, false},
      {"the local attendee", R::Listener, false, true, R::Speaker, 1, false, 0, true},
      {"a phone leg of another, moderator client", R::Moderator, true, false, R::Moderator, 8, true,
       9, false},
      {"a phone leg of another, local", R::Listener, false, true, R::Speaker, 1, true, 9, false},
      {"a phone leg on its own, moderator client", R::Moderator, false, false, R::Speaker, 1, true,
       0, true},
      {"a phone leg on its own, hidden from a listener", R::Listener, false, false, R::Speaker, 1,
       true, 0, false},
      {"a phone leg leading its bundle, shown to all", R::Listener, true, false, R::Speaker, 1,
       true, 7, true},
  };
  for (const VisibilityRow& r : rows) {
    SCOPED_TRACE(r.what);
    Seats s;
    s.delegate->clientRole = r.clientRole;
    s.delegate->show = r.show;
    // The local attendee takes id 1 because the delegate gives 1 as the client's id. The others
    // take 7.
    Seat a = s.add(r.local ? 1 : 7, "a");
    a->role = r.role;
    a->media = r.media;
    a->bundling = r.bundling;
    // With 0 no entry is made and the session stands for itself. The last row maps 7 to 7, a
    // session leading its own bundle, and gives the same answer.
    if (r.shownAs) s.delegate->personOf[a->id] = r.shownAs;
    EXPECT_EQ(r.visible, s.manager->isAttendeeVisible(a->id));
    // The ordered collection applies the visibility rule when it is read, so a hidden attendee is
    // missing here while the raw order still holds it.
    EXPECT_EQ(r.visible ? 1u : 0u, s.manager->getOrderedCollection().size());
    EXPECT_EQ(1u, s.order().size()) << "a join adds without a visibility check";
  }
  Seats s;
  // No attendee object exists for 42, and an unknown session counts as not visible.
  EXPECT_FALSE(s.manager->isAttendeeVisible(42));
}

TEST(SpeakerSeats, MediaAndRoleChangesShowAndHideAttendees) {
  Seats s;
  s.delegate->clientRole = types::CallRole::Listener;
  s.delegate->show = false;
  s.add(2, "b");
  // A join makes the order stale. Sorting now ensures that a later reordering could only be caused
  // by the changes under test.
  s.manager->update(false); // the join's order settled
  Seat hidden = boost::make_shared<SeatAttendee>(5, "a");
  // Only registered with the delegate, with no join reported, so the change notices alone must add
  // 5 to the collection.
  s.delegate->people[5] = hidden;
  s.manager->onAttendeeMediaChanged(5, 1);
  EXPECT_EQ((Ids{2}), s.order()) << "still hidden";
  hidden->media = 1 | 8;
  // The name "a" would sort before "b". Finding 5 behind 2, even after the next update, shows that
  // no sort took place.
  s.manager->onAttendeeMediaChanged(5, 9);
  EXPECT_EQ((Ids{2, 5}), s.order()) << "visible: appended, the order left as it was";
  s.manager->update(false);
  EXPECT_EQ((Ids{2, 5}), s.order()) << "a media change alone leaves the order";
  hidden->media = 1;
  s.manager->onAttendeeMediaChanged(5, 1);
  // Losing the presenter flag hides 5 again, and the media notice removes it from the collection
  // instead of merely filtering it.
  EXPECT_EQ((Ids{2}), s.order());
  hidden->role = types::CallRole::Moderator;
  // Becoming a moderator makes 5 visible again, so the notice adds it back. Unlike the media
  // notice, it also makes the next update sort.
  s.manager->onAttendeeRoleChanged(5, types::CallRole::Moderator);
  s.manager->update(false);
  EXPECT_EQ((Ids{5, 2}), s.order()) << "a role change makes the order stale";
}

TEST(SpeakerSeats, PresenceListHoldsAtMostFiveSpeakers) {
  Seats s;
  // Nine attendees stay within the default size of ten, so in the collection everyone has a seat.
  // The limit of five seen here belongs to the presence list alone.
  std::vector<Seat> c = s.crowd(9);
  // Non-idle: 0, 2, 3, 5, 6, 7, 8; the last two speak now.
  for (int i : {0, 2, 3, 5, 6}) {
    c[i]->state = ActiveSpeakerState::Passive;
    // The ages run from 100 ms for place 0 to 700 ms for place 6. All are below one second, so
    // nobody changes state by ageing.
    c[i]->spoke = kNow - milliseconds(100 * (i + 1));
  }
  for (int i : {7, 8}) {
    c[i]->state = ActiveSpeakerState::Active;
    c[i]->spoke = kNow;
  }
  EXPECT_TRUE(s.manager->update(true));
  Ids presence;
  for (const auto& d : s.manager->getPresenceActiveSpeakers())
    presence.push_back(d.getId());
  // The candidates 101, 103, 104, 106, 107 hold the five seats; 108 takes
  // the one silent longest (107, 700 ms), then 109 the next (106, 600 ms);
  // the list is cut to five.
  EXPECT_EQ((Ids{101, 103, 104, 109, 108}), presence);
  EXPECT_EQ(ActiveSpeakerState::Passive, c[5]->state);
  EXPECT_EQ(ActiveSpeakerState::Passive, c[6]->state);
  EXPECT_EQ((Ids{101, 102, 103, 104, 105, 106, 107, 108, 109}), s.order())
      << "a presence update leaves the collection's seats";
  // A normal update keeps the presence list.
  s.manager->update(false);
  // Only an update called with true rebuilds this list, so callers can refresh the seats without
  // disturbing it.
  EXPECT_EQ(5u, s.manager->getPresenceActiveSpeakers().size());
}

TEST(SpeakerSeats, RestartKeepsLimitsTimesAndDelegates) {
  Seats s;
  // Three attendees exceed the size 2, which leaves a single seat. This is easy to tell from the
  // defaults after the restart.
  s.manager->setSpeakersLimit(1, 2);
  std::vector<Seat> c = s.crowd(3);
  c[2]->state = ActiveSpeakerState::Active;
  c[2]->spoke = kNow;
  // Fills the presence list with the speaker, so that finding it empty after the restart means
  // something.
  s.manager->update(true);
  s.manager->restart();
  EXPECT_TRUE(s.order().empty());
  EXPECT_TRUE(s.manager->getPresenceActiveSpeakers().empty());
  EXPECT_EQ(30u, s.manager->getIdleTime());
  s.record.clear();
  Seat a = s.add(201, "x");
  Seat b = s.add(202, "y");
  Seat d = s.add(203, "z");
  EXPECT_EQ((Ids{201, 202, 203}), s.order()) << "a new collection";
  d->state = ActiveSpeakerState::Active;
  d->spoke = kNow;
  EXPECT_TRUE(s.manager->update(false));
  // Three attendees under the default limits would give 10. The answer 1 shows that the limits set
  // before the restart still apply.
  EXPECT_EQ(1u, s.manager->speakersLimit()) << "the limits stayed";
  // The notification arrives without the delegate being set again, so the restart kept it.
  EXPECT_EQ((std::vector<std::string>{"activeSpeakerOrderUpdated {0:203}"}), s.notifications());
}

TEST(SpeakerSeats, UpdateOfListedIds) {
  Seats s;
  Seat a = s.add(1, "a");
  Seat b = s.add(2, "b");
  Seat m = s.add(3, "c");
  a->state = ActiveSpeakerState::Active;
  a->spoke = kNow - seconds(40);
  b->state = ActiveSpeakerState::Active;
  b->spoke = kNow - seconds(5);
  m->state = ActiveSpeakerState::Active;
  m->spoke = kNow;
  m->muted = true;
  Ids seen;
  std::vector<ActiveSpeakerState> states;
  // The function is called in the order of the given list, not of the collection, and gets data
  // that already carries the aged state.
  s.manager->update(Ids{2, 99, 1, 3}, [&](meeting::MeetingAttendeeData& d) {
    seen.push_back(d.getId());
    states.push_back(d.getActiveSpeakerState());
  });
  EXPECT_EQ((Ids{2, 1, 3}), seen) << "unknown ids are skipped";
  EXPECT_EQ((std::vector<ActiveSpeakerState>{ActiveSpeakerState::Passive, ActiveSpeakerState::Idle,
                                             ActiveSpeakerState::Active}),
            states)
      << "idle through the delegate, passive directly; muting is not read";
  // Only attendee 1, silent for 40 s, went through setSpeakerState, with 0 for idle. Attendee 2,
  // silent for 5 s, turned passive without an entry here.
  EXPECT_EQ((std::vector<std::string>{"1=0"}), s.delegate->set);
  // This form of update reports through its function alone. The notification delegate hears
  // nothing, although two states changed.
  EXPECT_TRUE(s.notifications().empty());
}

TEST(SpeakerSeats, UpdateOfListedIdsWarnsForAnIdReadingZeroAndThrowsWithoutFunction) {
  Seats s;
  Seat a = s.add(1, "a");
  Seat z = s.add(5, "z");
  // Set after the join, so the join reads the normal id. Within the update the first reading gives
  // 5 and later ones 0.
  z->idTurnsZero = true;
  LogTest::ScopedCapture cap(Log::WRN);
  Ids seen;
  z->idReads = 0;
  s.manager->update(Ids{5, 1}, [&](meeting::MeetingAttendeeData& d) { seen.push_back(d.getId()); });
  // The function is not called for the attendee that reads as zero, and the run goes on to the
  // next id.
  EXPECT_EQ((Ids{1}), seen);
  std::vector<std::string> warned;
  for (const LogTest::Entry& e : cap->entries())
    if (e.level == Log::WRN) warned.push_back(e.text);
  EXPECT_EQ((std::vector<std::string>{"Unknown attendee requested: 5"}), warned);

  // Three seconds of silence make this attendee due to turn passive, which leaves a trace of how
  // far the update got before it threw.
  a->state = ActiveSpeakerState::Active;
  a->spoke = kNow - seconds(3);
  EXPECT_THROW(
      s.manager->update(Ids{99, 1}, boost::function<void(meeting::MeetingAttendeeData&)>()),
      boost::bad_function_call);
  // The unknown id 99 stands first. Had the empty function been called for it, the exception would
  // have come before attendee 1 was aged.
  EXPECT_EQ(ActiveSpeakerState::Passive, a->state) << "aged before the call failed";
}

// ---- fed by a meeting's registry, through the session proxy ----

// The sessions of the attendee reports `word` after line `from` of the
// record, each once (the attendee and the bundled-attendee delegates share
// the record and both report a single session).
Ids reported(const meetingtest::CallRecord& r, const std::string& word, size_t& from) {
  // from is both input and output: it ends behind the last line read, so the next call sees only
  // newer lines. The ids keep the order of their first report.
  Ids out;
  const std::vector<std::string> lines = r.lines();
  for (; from < lines.size(); ++from)
    if (lines[from].rfind(word + " ", 0) == 0) {
      const auto id =
          static_cast<types::SessionId>(std::stoul(lines[from].substr(word.size() + 1)));
      if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
    }
  return out;
}

TEST(SpeakerSeatsRegistry, JoinsSpeakersAndLeavesOfAMeetingOnTheBridge) {
  meeting::MeetingAttendeeProxy<meeting::Bridge>::reset_pool();
  mctest::SessionWorld w;
  w.configure();
  mctest::SessionBridge b(w);
  // Twenty people of their own audio keys (none bundled: the seats hide
  // bundled sessions), every fourth a moderator.
  std::string people;
  // Builds ids 3000 to 3019 with moderators at 3003, 3007, 3011, 3015 and 3019. The names run from
  // Person 100 to Person 119, all of one length, so they sort like their numbers.
  for (int i = 0; i < 20; ++i)
    people += std::string(i ? "," : "") + R"({"id":)" + std::to_string(3000 + i) +
              R"(,"name":"Person )" + std::to_string(100 + i) + R"(","role":")" +
              (i % 4 == 3 ? "Moderator" : "Speaker") + R"(","media":"audio"})";
  ASSERT_TRUE(b.cmd(R"({"cmd":"configure","attendees":[)" + people + "]}"));
  ASSERT_TRUE(b.cmd(R"({"cmd":"join"})"));
  b.pump();
  // The seats as the application gets them: from the session proxy, over
  // its attendee facade.
  meeting::MeetingSessionProxy proxy(w.session, nullptr);
  const boost::shared_ptr<meeting::ActiveSpeakerManager> manager = proxy.getActiveSpeakerManager();
  ASSERT_TRUE(manager);
  // The interface does not serve for all the calls below, so the concrete type is needed. A cast
  // to a reference throws if the manager is of another type.
  auto& seats = dynamic_cast<ActiveSpeakerManagerImpl&>(*manager);
  meetingtest::CallRecord record;
  meetingtest::RecordingActiveSpeakerDelegate notes{record};
  seats.setNotificationsDelegate(&notes);

  // Place reached in the session's record. It is shared by the search for joins here and the
  // search for leaves further down.
  size_t seen = 0;
  for (types::SessionId id : reported(w.delegates.record, "onAttendeeJoined", seen))
    seats.onAttendeeJoined(id);
  // The twenty configured people and the local user.
  ASSERT_EQ(21u, w.session->getAttendeesCount(-2));
  seats.update(false);
  const std::vector<meeting::MeetingAttendeeData> all = seats.getOrderedCollection();
  ASSERT_EQ(21u, all.size());
  EXPECT_EQ(w.ownId, all[0].getId()) << "the local user first";
  EXPECT_EQ(6u, seats.speakersLimit());
  EXPECT_EQ(proxy.attendees()->getBridgeAttendee(3005), seats.getAttendeeById(3005))
      << "the facade's single-session object";

  // The last attendee in the order speaks: the registry stamps it active.
  const types::SessionId speaker = all.back().getId();
  w.io.run([&] { w.session->getAttendee(speaker)->setSpeakerLevel(9); });
  // Drops what the first update reported, so the record holds only the effect of the speaker.
  record.clear();
  EXPECT_TRUE(seats.update(false));
  const std::vector<meeting::MeetingAttendeeData> now = seats.getOrderedCollection();
  // Which seat is taken depends on the holders' states, so it is looked up. If the speaker were
  // missing the search would end at the size, and the assertion stops the test before now is
  // indexed with it.
  size_t seat = 0;
  while (seat < now.size() && now[seat].getId() != speaker)
    ++seat;
  ASSERT_LT(seat, 6u) << "the speaker took a seat";
  EXPECT_EQ((std::vector<std::string>{"activeSpeakerOrderUpdated {" + std::to_string(seat) + ":" +
                                      std::to_string(speaker) + "}"}),
            record.lines());
  EXPECT_TRUE(now[seat].isActive());

  // Two attendees leave on the bridge; their objects are kept, not alive.
  const types::SessionId gone1 = now[7].getId(), gone2 = speaker;
  // One leaves from place 7, outside the six seats, and the other from a seat, so both kinds of
  // removal are covered.
  ASSERT_TRUE(b.cmd(R"({"cmd":"drop","ids":[)" + std::to_string(gone1) + "," +
                    std::to_string(gone2) + "]}"));
  b.pump();
  const Ids left = reported(w.delegates.record, "onAttendeeLeft", seen);
  EXPECT_EQ(2u, left.size());
  for (types::SessionId id : left)
    seats.onAttendeeLeft(id);
  EXPECT_FALSE(seats.getAttendeeById(gone1));
  EXPECT_FALSE(seats.getAttendeeById(gone2));
  EXPECT_EQ(19u, seats.getOrderedCollection().size());
  // The facade still hands out an object for a session that has left, so holders must ask isAlive
  // and cannot rely on null.
  EXPECT_FALSE(proxy.attendees()->getBridgeAttendee(gone1)->isAlive());
  seats.update(false);
  EXPECT_EQ(6u, seats.speakersLimit()) << "still crowded: 19 attendees";

  // Leaving the meeting empties the seats and the pools.
  const auto kept = proxy.attendees()->getBridgeAttendee(3005);
  proxy.close();
  EXPECT_TRUE(seats.getOrderedCollection().empty());
  // kept still owns the old object, so its address cannot be used again. A different pointer
  // proves that the pool no longer holds it.
  EXPECT_NE(kept, proxy.attendees()->getBridgeAttendee(3005));
}

// The seats' delegate over the facade, and the session proxy's seats.
struct ProxyWorld {
  ProxyWorld() : proxy(w.session, nullptr) {
    meeting::MeetingAttendeeProxy<meeting::Bridge>::reset_pool();
    // The local user joins first. Sessions 8 and 9 share the third argument, 55, and form the
    // bundle the tests rely on, while 7 stands alone.
    w.configure();
    w.join(w.ownId);
    w.join(7, types::MediaAudio | types::MediaScreenSharingPresenter); // visible to a speaker
    w.join(8, 1, 55);
    w.join(9, 1, 55);
  }
  // The pool is shared by the whole process. It is emptied here while the session and proxy still
  // exist, so the next test does not meet these objects.
  ~ProxyWorld() { meeting::MeetingAttendeeProxy<meeting::Bridge>::reset_pool(); }
  // Must stay above proxy, which is built from w.session. Members are initialised in the order of
  // declaration.
  mctest::SessionWorld w;
  meeting::MeetingSessionProxy proxy;
};

TEST(SpeakerSeatsSession, TheAdapterAnswersThroughTheAttendeeFacade) {
  ProxyWorld pw;
  // The adapter is made straight from the facade, so its answers are tested without a manager in
  // between.
  const auto d = factory::createActiveSpeakerDelegate(pw.proxy.attendees());
  ASSERT_TRUE(d);
  EXPECT_EQ(pw.w.ownId, d->getClientId());
  EXPECT_EQ(pw.w.session->getClientRole(), d->getClientRole());
  EXPECT_FALSE(d->showAttendees()) << "no show-attendees attribute came";
  const auto seven = d->getLiveAttendee(7);
  ASSERT_TRUE(seven);
  EXPECT_EQ(pw.proxy.attendees()->getBridgeAttendee(7), seven);
  EXPECT_EQ(1u, d->getLiveAttendee(8)->bundleSize()) << "the single session, not its bundle";
  EXPECT_FALSE(d->getLiveAttendee(99));
  // The states travel as plain numbers: the checks show 2 arriving as active and 1 as passive.
  EXPECT_TRUE(d->setSpeakerState(7, 2));
  EXPECT_EQ(ActiveSpeakerState::Active, pw.w.session->getAttendee(7)->getActiveSpeakerState());
  EXPECT_TRUE(d->setSpeakerState(8, 1));
  EXPECT_EQ(ActiveSpeakerState::Passive,
            pw.w.session->getAbstractAttendee(8)->getActiveSpeakerState())
      << "the bundle holding the id";
  EXPECT_TRUE(d->setSpeakerState(99, 1)) << "an unknown id changes nothing";
}

TEST(SpeakerSeatsSession, OneManagerRestartedByCloseAndByStoppingTheConference) {
  ProxyWorld pw;
  const auto m = pw.proxy.getActiveSpeakerManager();
  ASSERT_TRUE(m);
  // The proxy makes one manager and hands it out again, so a pointer kept by the application stays
  // the right one.
  EXPECT_EQ(m, pw.proxy.getActiveSpeakerManager());
  m->onAttendeeJoined(pw.w.ownId);
  m->onAttendeeJoined(7);
  m->onAttendeeJoined(8);
  EXPECT_TRUE(m->isAttendeeVisible(7));
  EXPECT_FALSE(m->isAttendeeVisible(8)) << "a session of a bundle is hidden";
  // Three joined, but the bundled session 8 is filtered out, leaving the local user and 7.
  EXPECT_EQ(2u, m->getOrderedCollection().size());
  pw.proxy.stopConference();
  EXPECT_TRUE(m->getOrderedCollection().empty());
  // The manager works again right after the restart. Old entries do not return, so the application
  // has to report each join anew.
  m->onAttendeeJoined(7);
  EXPECT_EQ(1u, m->getOrderedCollection().size());
  pw.proxy.close();
  EXPECT_TRUE(m->getOrderedCollection().empty());
  EXPECT_EQ(m, pw.proxy.getActiveSpeakerManager()) << "the same manager serves the next start";
}

TEST(SpeakerSeatsSession, AManagerWithoutASession) {
  boost::shared_ptr<MeetingClientSession> gone = boost::make_shared<MeetingClientSession>();
  meeting::MeetingSessionProxy proxy(gone, nullptr);
  // Drops the test's own reference. The empty answers below show that the proxy does not keep the
  // session alive.
  gone.reset();
  const auto m = proxy.getActiveSpeakerManager();
  ASSERT_TRUE(m) << "made without a session";
  const auto d = factory::createActiveSpeakerDelegate(proxy.attendees());
  // Without a session the adapter answers with zero, false or null instead of failing, so the
  // manager can go on calling it.
  EXPECT_EQ(0u, d->getClientId());
  EXPECT_EQ(static_cast<types::CallRole>(0), d->getClientRole());
  EXPECT_FALSE(d->showAttendees());
  EXPECT_FALSE(d->getLiveAttendee(7));
  // The delegate has no object for 7, so the join adds nothing, and an update of the empty
  // collection reports no change.
  m->onAttendeeJoined(7);
  EXPECT_TRUE(m->getOrderedCollection().empty());
  EXPECT_FALSE(m->update(false));
  proxy.stopConference(); // nothing to stop
}

} // namespace speakerseatstest
