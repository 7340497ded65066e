// The attendee value types and the session record: the bridge's words, the
// record's rules, its commands through the real RT sender, and its locking
// under readers and writers on several threads.

#include "ConferenceDescriptor.h"
#include "MeetingAttendee.h"
#include "Support/RTClientFixture.h"
#include "proxies/AttendeeTypes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tvrq;
using types::CallOrigin;
using types::CallRole;
using types::MediaHoldType;
using types::MutePolicy;

// Builds a record with no client attached, so rule tests run on the record alone. The defaults
// give a private, unmuted speaker with audio key 0 and media flags 1, the value for which
// hasAudio() is true. Arguments are positional: the fifth is the phone number.
MeetingAttendee record(types::SessionId id, const std::string& name,
                       CallOrigin origin = CallOrigin::Private, types::AudioKey key = 0,
                       const std::string& number = "", CallRole role = CallRole::Speaker,
                       bool muted = false, uint32_t flags = 1) {
  return MeetingAttendee(id, name, role, key, origin, flags, number, "called", 77, muted,
                         MutePolicy::Off, MutePolicy::Off, MutePolicy::Off, 5);
}

// ---- the bridge's words ----

TEST(AttendeeRecordTypes, RoleOriginPolicyAndLobbyWords) {
  // Matching is exact and case-sensitive, and a word that does not match falls back to Listener.
  // That includes "CoHost": the enum has such a role, but this parser does not produce it from the
  // word.
  const std::pair<const char*, CallRole> roles[] = {{"Moderator", CallRole::Moderator},
                                                    {"Speaker", CallRole::Speaker},
                                                    {"Team", CallRole::Team},
                                                    {"Listener", CallRole::Listener},
                                                    {"CoHost", CallRole::Listener},
                                                    {"moderator", CallRole::Listener},
                                                    {"", CallRole::Listener}};
  for (const auto& r : roles)
    EXPECT_EQ(r.second, types::callRoleFromText(r.first)) << r.first;
  // The reverse direction does know Panelist, while a value with no word of its own, such as 3,
  // gives an empty string.
  EXPECT_EQ("Panelist", types::callRoleText(CallRole::Panelist));
  EXPECT_EQ("", types::callRoleText(CallRole(3)));

  // Origins are case-sensitive too, but the fallback is Foreign, so "private" in lower case
  // changes the origin instead of being accepted.
  const std::pair<const char*, CallOrigin> origins[] = {{"Private", CallOrigin::Private},
                                                        {"Private-ASD", CallOrigin::PrivateASD},
                                                        {"Foreign", CallOrigin::Foreign},
                                                        {"private", CallOrigin::Foreign},
                                                        {"SIP", CallOrigin::Foreign}};
  for (const auto& o : origins)
    EXPECT_EQ(o.second, types::callOriginFromText(o.first)) << o.first;

  // Only the exact words "Strict" and "Relaxed" turn a policy on. "True" reads as Off, just like
  // an unknown word.
  const std::pair<const char*, MutePolicy> policies[] = {{"Strict", MutePolicy::Strict},
                                                         {"Relaxed", MutePolicy::Relaxed},
                                                         {"False", MutePolicy::Off},
                                                         {"True", MutePolicy::Off},
                                                         {"strict", MutePolicy::Off}};
  for (const auto& p : policies)
    EXPECT_EQ(p.second, types::mutePolicyFromText(p.first)) << p.first;
  // Off is written as "False", which the parser above reads back as Off. An out-of-range value has
  // no word and gives an empty string.
  EXPECT_EQ("False", types::mutePolicyWord(MutePolicy::Off));
  EXPECT_EQ("", types::mutePolicyWord(MutePolicy(7)));

  // Lobby words, unlike roles and origins, are accepted in mixed case: "WAIT" and "Reject" both
  // match. An unmatched word becomes Unknown, and Unknown has an empty word of its own.
  const std::pair<const char*, types::LobbyMode> lobby[] = {{"off", types::LobbyMode::Off},
                                                            {"WAIT", types::LobbyMode::Wait},
                                                            {"Reject", types::LobbyMode::Reject},
                                                            {"team", types::LobbyMode::Team},
                                                            {"none", types::LobbyMode::Unknown}};
  for (const auto& l : lobby)
    EXPECT_EQ(l.second, types::lobbyModeFromText(l.first)) << l.first;
  EXPECT_EQ("", types::lobbyModeWord(types::LobbyMode::Unknown));
}

TEST(AttendeeRecordTypes, HoldReasons) {
  // The prefix must be exactly "True:", while the reason after it ignores case. So "True:CONFMAX"
  // is ConferenceMax, but "true:confmax" is None. A bare "True" carries no reason and is None as
  // well.
  const std::pair<const char*, MediaHoldType> holds[] = {
      {"True:confmax", MediaHoldType::ConferenceMax},
      {"True:CONFMAX", MediaHoldType::ConferenceMax},
      {"True:license", MediaHoldType::License},
      {"True:unavail", MediaHoldType::Unavailable},
      {"True:Overload", MediaHoldType::Overload},
      {"True:other", MediaHoldType::None},
      {"true:confmax", MediaHoldType::None},
      {"False:confmax", MediaHoldType::None},
      {"True", MediaHoldType::None},
      {"", MediaHoldType::None}};
  for (const auto& h : holds)
    EXPECT_EQ(h.second, types::mediaHoldTypeFromText(h.first)) << h.first;
}

// ---- the record's rules ----

struct NameCase {
  // The raw name handed to the constructor; the two fields below are what getName() and
  // hasCustomizedName() must then report.
  const char* given;
  const char* stored;
  bool customized;
};

TEST(AttendeeRecordName, QuotesAndCustomNames) {
  // One matching pair of surrounding quotes is stripped, and a name that had such a pair is not
  // customized. A lone quote is too short to be a pair and mixed quotes do not match, so both stay
  // as they are and count as customized. The two empty results differ: "''" had a pair, "" had
  // none.
  const NameCase cases[] = {{"'Alice'", "Alice", false},
                            {"\"Alice\"", "Alice", false},
                            {"Alice", "Alice", true},
                            {"'", "'", true},
                            {"\"Alice'", "\"Alice'", true},
                            {"''", "", false},
                            {"", "", true}};
  for (const NameCase& c : cases) {
    MeetingAttendee a = record(1, c.given);
    EXPECT_EQ(c.stored, a.getName()) << c.given;
    EXPECT_EQ(c.customized, a.hasCustomizedName()) << c.given;
    // setName() returns the stored form of the old name, without its quotes, and applies the
    // constructor's rule to the new one. The quoted 'Bob' therefore clears the customized flag
    // even in rows where it was set.
    const std::string previous = a.setName("'Bob'");
    EXPECT_EQ(c.stored, previous);
    EXPECT_FALSE(a.hasCustomizedName());
  }
}

TEST(AttendeeRecordRules, BroadcastersConsolesAndBundling) {
  // A broadcaster needs both the exact, case-sensitive name and the PrivateASD origin. "PrPlayer"
  // gives type 2 with that origin but 0 when merely Private, and 0 means not a broadcaster.
  struct Case {
    const char* name;
    CallOrigin origin;
    uint32_t type;
  } cases[] = {{"PrPlayer", CallOrigin::PrivateASD, 2},
               {"RecPlayer", CallOrigin::PrivateASD, 1},
               {"Movie Broadcaster", CallOrigin::PrivateASD, 3},
               {"PrPlayer", CallOrigin::Private, 0},
               {"prplayer", CallOrigin::PrivateASD, 0}};
  for (const Case& c : cases) {
    const MeetingAttendee a = record(1, c.name, c.origin);
    EXPECT_EQ(c.type, a.getBroadcasterType()) << c.name;
    EXPECT_EQ(c.type != 0, a.isBroadcaster());
  }
  // Fixed at construction.
  MeetingAttendee p = record(1, "PrPlayer", CallOrigin::PrivateASD);
  p.setName("Someone");
  EXPECT_EQ(2u, p.getBroadcasterType());

  // The console is recognized by its phone number together with the PrivateASD origin; the same
  // number on a Foreign call does not count.
  EXPECT_TRUE(record(1, "x", CallOrigin::PrivateASD, 0, "Moderator-Console").isModeratorConsole());
  EXPECT_FALSE(record(1, "x", CallOrigin::Foreign, 0, "Moderator-Console").isModeratorConsole());

  // Bundling takes a Foreign origin and a positive audio key. Zero and negative keys never bundle,
  // and a Private call does not bundle even with key 1.
  for (const auto& k : std::vector<std::pair<types::AudioKey, bool>>{
           {0, false}, {-1, false}, {-5, false}, {1, true}}) {
    EXPECT_EQ(k.second, record(1, "x", CallOrigin::Foreign, k.first).hasBundling()) << k.first;
    EXPECT_FALSE(record(1, "x", CallOrigin::Private, k.first).hasBundling());
  }
}

TEST(AttendeeRecordRules, ExtraRoleRoomsReactionsAndMedia) {
  // Tags refine the role only for a moderator, and with no tags set the plain role comes back.
  // When both tags are present CoHost wins over Panelist, and the extra bit 64 has no effect. The
  // speaker further down keeps its role despite the CoHost tag.
  MeetingAttendee m = record(1, "x", CallOrigin::Private, 0, "", CallRole::Moderator);
  EXPECT_EQ(CallRole::Moderator, m.getExtraRole());
  m.setTags(types::CallTagPanelist);
  EXPECT_EQ(CallRole::Panelist, m.getExtraRole());
  m.setTags(types::CallTagCoHost | types::CallTagPanelist | 64);
  EXPECT_EQ(CallRole::CoHost, m.getExtraRole());
  MeetingAttendee s = record(1, "x");
  s.setTags(types::CallTagCoHost);
  EXPECT_EQ(CallRole::Speaker, s.getExtraRole());

  // Values below -1 match whatever room the attendee is in, while -1 matches only while no room is
  // set. After moving to room 3, -5 still matches but -1 does not.
  EXPECT_TRUE(m.isInRoom(-2));
  EXPECT_TRUE(m.isInRoom(-1));
  m.setConferenceRoom(3);
  EXPECT_TRUE(m.isInRoom(-5));
  EXPECT_FALSE(m.isInRoom(-1));
  EXPECT_TRUE(m.isInRoom(3));

  EXPECT_FALSE(m.hasReaction());
  m.setReactionEmoji(0x1F44D);
  EXPECT_TRUE(m.hasReaction());
  // A code of zero means no reaction, so setting it clears the earlier one.
  m.setReactionEmoji(0);
  EXPECT_FALSE(m.hasReaction());

  // Each bit drives exactly one query, and a new value replaces the old flags instead of adding to
  // them: after setting 2, hasAudio() is false although 1 was set just before.
  const uint32_t bits[] = {1, 2, 4, 8, 16};
  for (uint32_t b : bits) {
    EXPECT_EQ(1u, m.setMediaFlags(1));
    m.setMediaFlags(b);
    EXPECT_EQ(b == 1, m.hasAudio());
    EXPECT_EQ(b == 2, m.hasScreenSharing());
    EXPECT_EQ(b == 4, m.hasVideo());
    EXPECT_EQ(b == 8, m.isScreenSharingPresenter());
    EXPECT_EQ(b == 16, m.isVideoPresenter());
    m.setMediaFlags(1);
  }
}

TEST(AttendeeRecordRules, StrictMuteAndSpeakerState) {
  MeetingAttendee a = record(1, "x");
  a.setModerMute(MutePolicy::Strict);
  EXPECT_TRUE(a.hasMuteStrict()); // no client: moderator or QA
  a.setModerMute(MutePolicy::Relaxed);
  EXPECT_FALSE(a.hasMuteStrict());
  // Either policy is enough here: the moderator's is Relaxed by now, and the QA one alone makes
  // the mute strict.
  a.setQAMute(MutePolicy::Strict);
  EXPECT_TRUE(a.hasMuteStrict());
  // Being in a room switches the strict reading off, although the QA policy is still Strict.
  a.setConferenceRoom(2);
  EXPECT_FALSE(a.hasMuteStrict());

  EXPECT_TRUE(a.isIdle());
  EXPECT_TRUE(a.getActiveSpeakerUpdateTime().is_not_a_date_time());
  // Setting a level does three things at once: it stores the level, makes the idle speaker active
  // and stamps the update time, which was not a date before.
  a.setSpeakerLevel(7);
  EXPECT_TRUE(a.isActive());
  EXPECT_EQ(7u, a.getSpeakerLevel());
  const auto stamped = a.getActiveSpeakerUpdateTime();
  EXPECT_FALSE(stamped.is_not_a_date_time());
  // Going passive makes the level read 0 but leaves the time stamp alone, so the stamp still tells
  // when the speaker was last active.
  a.setActiveSpeakerState(ActiveSpeakerState::Passive);
  EXPECT_TRUE(a.isPassive());
  EXPECT_EQ(0u, a.getSpeakerLevel());
  EXPECT_EQ(stamped, a.getActiveSpeakerUpdateTime());
  a.setSpeakerLevel(4);
  a.setActiveSpeakerState(ActiveSpeakerState::Active);
  EXPECT_EQ(4u, a.getSpeakerLevel());
}

TEST(AttendeeRecordRules, TextFormOperatorsAndCopies) {
  MeetingAttendee bob = record(42, "Bob", CallOrigin::Private, 0, "555", CallRole::Speaker, true);
  std::ostringstream os;
  bob.printOn(os);
  // The role prints as its number, 2 for Speaker, the muted flag as 1, and the text ends with a
  // newline.
  EXPECT_EQ("[tvrq] Attendee id=42; name=Bob; phone=555; role=2; muted=1\n", os.str());

  // A default-constructed record stands for no attendee: it is not alive, converts to false, and
  // holds -1 for both origin and room.
  const MeetingAttendee placeholder;
  EXPECT_FALSE(placeholder.isAlive());
  EXPECT_FALSE(static_cast<bool>(placeholder));
  EXPECT_EQ(CallOrigin(-1), placeholder.getOrigin());
  EXPECT_EQ(-1, placeholder.conferenceRoom());
  EXPECT_TRUE(bob.isAlive());
  EXPECT_TRUE(static_cast<bool>(bob));

  const MeetingAttendee alice = record(7, "Alice");
  // Ordering and equality go by session id alone. Alice (7) sorts before Bob (42) because of the
  // ids, and two records with id 42 are equal despite different names.
  EXPECT_TRUE(alice < bob);
  EXPECT_TRUE(bob > alice);
  EXPECT_TRUE(alice <= bob && bob >= alice && !(alice >= bob));
  EXPECT_TRUE(bob != alice);
  MeetingAttendee bob2 = record(42, "Other");
  EXPECT_TRUE(bob == bob2);

  bob.setPrimaryIdentifier("p");
  bob.setSpeakerLevel(3);
  // Copies must carry state set after construction as well, here the primary identifier and the
  // speaker level.
  MeetingAttendee copy(bob);
  EXPECT_EQ("Bob", copy.getName());
  EXPECT_EQ("p", copy.getPrimaryIdentifier());
  EXPECT_EQ(3u, copy.getSpeakerLevel());
  EXPECT_TRUE(copy.isMuted());
  bob2 = bob;
  EXPECT_EQ("Bob", bob2.getName());
  EXPECT_EQ("called", bob2.getCalledNumber());
  // Self-assignment must leave the record intact.
  bob2 = bob2;
  EXPECT_EQ("Bob", bob2.getName());
  // A record counts as bundled with itself, so the smallest bundle has size 1 and contains its own
  // id.
  EXPECT_EQ(1u, bob2.bundleSize());
  EXPECT_TRUE(bob2.isBundledWith(42));
  EXPECT_FALSE(bob2.isBundledWith(43));
}

// ---- commands through the RT sender ----

class AttendeeRecordCommands : public ::testing::Test {
protected:
  void SetUp() override {
    // Makes 10 the local client's id. A record with that id is the user's own call, which the mute
    // test below depends on.
    io.run([this] { client.client->setClientId(10); });
  }
  MeetingAttendee linked(types::SessionId id, CallRole role = CallRole::Speaker,
                         bool muted = false) {
    MeetingAttendee a = record(id, "x", CallOrigin::Private, 0, "", role, muted);
    // Without this link the commands send nothing, as GoneClientChangesNothing shows.
    a.setMeetingClient(client.client);
    return a;
  }
  // Runs the command on the I/O thread and returns what the line sent.
  template <class F> std::vector<std::string> sentBy(F f) {
    // sent() accumulates over the whole test, so the count taken beforehand marks where this
    // command's lines begin: with 3 lines before and 4 after, only the fourth is returned.
    const size_t before = client.sent().size();
    io.run(f);
    const auto all = client.sent();
    return std::vector<std::string>(all.begin() + before, all.end());
  }

  // Must stay above client, which is built with a reference to it; members are constructed in
  // order of declaration and destroyed in reverse.
  mctest::IoThread io;
  mctest::RTClient client{io};
};

TEST_F(AttendeeRecordCommands, EachCommandSendsItsLine) {
  MeetingAttendee a = linked(5);
  // Pairs a command with the first word of its line and everything after the second space.
  struct Row {
    std::function<void()> run;
    const char* word;
    const char* args;
  } rows[] = {{[&] { a.drop(); }, "DROP", "5"},
              {[&] { a.hold(); }, "HOLD", "True 5"},
              {[&] { a.unhold(); }, "HOLD", "False 5"},
              {[&] { a.setCustomName("Ann"); }, "SET-CUSTOMNAME", "5 '\"Ann\"'"},
              {[&] { a.qaRequest(true); }, "QA-REQUEST", "5 True"},
              {[&] { a.qaAllowTalk(false); }, "QA-TALK", "5 False"},
              {[&] { a.reactWithEmoji(128077); }, "SET-DIALEMOJI", "5 128077"},
              {[&] { a.requestRole(CallRole::Moderator); }, "SET-ROLE", "5 Moderator"},
              {[&] { a.enterSubconference(2); }, "SUBCONFERENCE", "5 Attach 2"},
              {[&] { a.leaveSubconference(); }, "SUBCONFERENCE", "5 Detach"},
              {[&] { a.lobbyAdmit(); }, "LOBBY-ADMIT", "5"},
              {[&] { a.lobbyReject(); }, "LOBBY-REJECT", "5"},
              {[&] { a.mute(); }, "MUTE", "Relaxed 5"},
              {[&] { a.unmute(); }, "MUTE", "False 5"}};
  for (const Row& r : rows) {
    const auto sent = sentBy(r.run);
    ASSERT_EQ(1u, sent.size()) << r.word;
    const std::string& line = sent[0];
    // A line is a word, a running number and the arguments. For "MUTE 5 Strict 6" the spaces are
    // at 4 and 6, giving "MUTE" and "Strict 6". The number is skipped, so rows can be added or
    // reordered freely.
    const size_t sp1 = line.find(' ');
    const size_t sp2 = line.find(' ', sp1 + 1);
    EXPECT_EQ(r.word, line.substr(0, sp1));
    EXPECT_EQ(r.args, line.substr(sp2 + 1)) << line;
  }
  // Calling numbers need a bridge that takes them: none announced here.
  EXPECT_TRUE(sentBy([&] { a.setCallingNumber("123"); }).empty());
  // Promotion needs an established call.
  EXPECT_TRUE(sentBy([&] { a.promoteAsDirector(); }).empty());
  // Nothing is sent, yet the request still reaches the client, whose hook is recorded with the
  // attendee's id.
  EXPECT_EQ(1u, client.client->hooks.count("directorPromote 5"));
}

TEST_F(AttendeeRecordCommands, MutePolicyFollowsLocalGroupAndQA) {
  // Id 10 is the client's own, so the line is MUTE-SELF and the mute is Strict. "novoice" is
  // appended unless a prompt is asked for. The running number goes up by one per command, so
  // inserting a command here shifts every number expected later in this test.
  MeetingAttendee self = linked(10);
  EXPECT_EQ(std::vector<std::string>{"MUTE-SELF 1 Strict 10 novoice"},
            sentBy([&] { self.mute(); }));
  EXPECT_EQ(std::vector<std::string>{"MUTE-SELF 2 Strict 10"},
            sentBy([&] { self.muteWithPrompt(true); }));
  EXPECT_EQ(std::vector<std::string>{"MUTE-SELF 3 False 10 novoice"},
            sentBy([&] { self.unmute(); }));
  EXPECT_EQ(std::vector<std::string>{"MUTE-SELF 4 False 10"},
            sentBy([&] { self.unmuteWithPrompt(true); }));

  MeetingAttendee listener = linked(6, CallRole::Listener);
  // For another attendee who is a listener, mute takes the listener group's policy, here Strict.
  // The update itself uses no number, so the next line is 5. Unmuting without a prompt adds no
  // "novoice", which appears only on MUTE-SELF lines.
  io.run([&] {
    GroupState g;
    g.role = CallRole::Listener;
    g.mutePolicy = MutePolicy::Strict;
    client.client->getGroupDescriptor()->updateGroup(g);
  });
  EXPECT_EQ(std::vector<std::string>{"MUTE 5 Strict 6"}, sentBy([&] { listener.mute(); }));
  EXPECT_EQ(std::vector<std::string>{"MUTE 6 False 6"},
            sentBy([&] { listener.unmuteWithPrompt(false); }));

  // Questions-and-answers mode: strict unless the attendee may talk or is
  // muted already.
  io.run([&] { client.client->getConferenceDescriptor()->setQA(true); });
  MeetingAttendee speaker = linked(7);
  EXPECT_EQ(std::vector<std::string>{"MUTE 7 Strict 7"}, sentBy([&] { speaker.mute(); }));
  speaker.setQATalk(true);
  EXPECT_EQ(std::vector<std::string>{"MUTE 8 Relaxed 7"}, sentBy([&] { speaker.mute(); }));
  MeetingAttendee muted = linked(8, CallRole::Speaker, true);
  EXPECT_EQ(std::vector<std::string>{"MUTE 9 Relaxed 8"}, sentBy([&] { muted.mute(); }));
  // And the strict reading follows the QA policy there.
  speaker.setModerMute(MutePolicy::Strict);
  // With QA mode on, the moderator's Strict no longer counts by itself. This differs from a record
  // without a client, where either policy is enough.
  EXPECT_FALSE(speaker.hasMuteStrict());
  speaker.setQAMute(MutePolicy::Strict);
  EXPECT_TRUE(speaker.hasMuteStrict());
}

TEST_F(AttendeeRecordCommands, GoneClientChangesNothing) {
  // Made with record(), not linked(), so no client has ever been attached; each command must
  // return quietly without one.
  MeetingAttendee a = record(5, "x");
  const auto before = client.sent().size();
  io.run([&] {
    a.drop();
    a.mute();
    a.unmute();
    a.hold();
    a.promoteAsPresenter();
    a.promoteAsDirector();
    a.setCustomName("n");
  });
  EXPECT_EQ(before, client.sent().size());
  {
    // The second case is a client that was attached once. The test's own pointer to it ends with
    // this block, before drop() runs.
    auto gone = boost::make_shared<mctest::TestMeetingClient>(nullptr, nullptr);
    a.setMeetingClient(gone);
  }
  io.run([&] { a.drop(); });
  EXPECT_EQ(before, client.sent().size());
}

// ---- threads ----

TEST(AttendeeRecordThreads, ReadersWhileWritingAndCrossAssignment) {
  MeetingAttendee a = record(1, "Alice", CallOrigin::Foreign, 3, "18005550100");
  MeetingAttendee b = record(2, "'Bob'", CallOrigin::Private, 4, "bob@example.com");
  // The link to the client is copied by each assignment while commands on
  // other threads read it.
  const auto client = boost::make_shared<mctest::TestMeetingClient>(nullptr, nullptr);
  a.setMeetingClient(client);
  b.setMeetingClient(client);
  std::atomic<bool> stop{false};
  std::atomic<size_t> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r)
    readers.emplace_back([&] {
      while (!stop.load()) {
        const std::string dn = a.getDisplayName();
        EXPECT_FALSE(dn.empty());
        const types::SessionId id = b.getId();
        EXPECT_TRUE(id == 1 || id == 2) << id;
        std::ostringstream os;
        b.printOn(os);
        EXPECT_EQ(client, a.lockMeetingClient());
        ++reads;
      }
    });
  // The writers start once the readers run, so both sides overlap.
  while (reads.load() < 2)
    std::this_thread::yield();
  std::thread ab([&] {
    for (int i = 0; i < 2000; ++i) {
      a = b;
      a.setMediaFlags(i);
    }
  });
  std::thread ba([&] {
    for (int i = 0; i < 2000; ++i) {
      b = a;
      b.setSpeakerLevel(i);
    }
  });
  ab.join();
  ba.join();
  stop.store(true);
  for (auto& t : readers)
    t.join();
  EXPECT_GT(reads.load(), 0u);
  EXPECT_EQ(a.getId(), b.getId());
}

} // namespace
