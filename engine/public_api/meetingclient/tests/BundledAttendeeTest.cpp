// One person with several sessions: the main session's choice, the merged
// readings, the mute that follows the person as sessions join, the commands
// through the real RT sender, and readers during joins on other threads.

#include "BundledAttendee.h"
#include "MeetingAttendee.h"
#include "Support/RTClientFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tvrq;
using types::CallOrigin;
using types::MutePolicy;

using Rec = boost::shared_ptr<MeetingAttendee>;

// Makes one session for the tests to put into a BundledAttendee, which is then asked or commanded
// as a single person. An empty name becomes "s" plus the id, and the audio key is 9 for every
// session made here. The default flags value 1 is an audio session; 4 is video without audio. The
// shape tests use such sessions without a client, while the command tests link them to one and
// compare the lines it sends.
Rec session(types::SessionId id, CallOrigin origin, uint32_t flags = 1, bool muted = false,
            MutePolicy self = MutePolicy::Off, const std::string& name = "") {
  return boost::make_shared<MeetingAttendee>(id, name.empty() ? "s" + std::to_string(id) : name,
                                             types::CallRole::Speaker, 9, origin, flags, "", "", 0,
                                             muted, self, MutePolicy::Off, MutePolicy::Off, 0);
}

TEST(BundledAttendeeShape, SizesAndAliveness) {
  BundledAttendee none;
  // Read isEmpty() as "no bundling": it is true for exactly one member and false both for none and
  // for two. hasBundling() is its opposite, so a bundle without members reports true.
  EXPECT_FALSE(none.isEmpty());
  EXPECT_TRUE(none.hasBundling());
  EXPECT_FALSE(none.isAlive());
  EXPECT_FALSE(none.isIdle());
  EXPECT_EQ(0u, none.bundleSize());
  EXPECT_EQ(0u, none.getSpeakerLevel());

  BundledAttendee one;
  const Rec a = session(1, CallOrigin::Private);
  one.addAttendee(a);
  EXPECT_TRUE(one.isEmpty());
  EXPECT_FALSE(one.hasBundling());
  EXPECT_EQ(1u, one.bundleSize());
  EXPECT_TRUE(one.isAlive());
  EXPECT_TRUE(one.isIdle());
  // The same object again stays once.
  one.addAttendee(a);
  EXPECT_EQ(1u, one.bundleSize());

  one.addAttendee(session(2, CallOrigin::Foreign));
  EXPECT_FALSE(one.isEmpty());
  EXPECT_TRUE(one.hasBundling());
  EXPECT_TRUE(one.isBundledWith(2));
  EXPECT_FALSE(one.isBundledWith(3));
  // Session 1 is the main one. Once it is dead the person is no longer alive, although session 2
  // still is.
  a->setAlive(false);
  EXPECT_FALSE(one.isAlive());
}

// One row of the table: the sessions in the order they join, and the id that must be main
// afterwards.
struct JoinOrder {
  std::vector<std::pair<types::SessionId, CallOrigin>> joins;
  types::SessionId main;
};

class BundledAttendeeMain : public ::testing::TestWithParam<JoinOrder> {};

TEST_P(BundledAttendeeMain, ChosenByOriginAndOrder) {
  BundledAttendee b;
  for (const auto& j : GetParam().joins)
    b.addAttendee(session(j.first, j.second));
  EXPECT_EQ(GetParam().main, b.getId());
  EXPECT_TRUE(b.isValid());
}

// The first member leads whatever its origin, and a later Private one takes over even from another
// Private one. A later Foreign one doesn't take over, as the last three rows show.
INSTANTIATE_TEST_SUITE_P(
    Table, BundledAttendeeMain,
    ::testing::Values(JoinOrder{{{1, CallOrigin::Foreign}, {2, CallOrigin::Private}}, 2},
                      JoinOrder{{{1, CallOrigin::Private}, {2, CallOrigin::Private}}, 2},
                      JoinOrder{{{1, CallOrigin::Foreign}, {2, CallOrigin::Foreign}}, 1},
                      JoinOrder{{{1, CallOrigin::Private}, {2, CallOrigin::Foreign}}, 1},
                      JoinOrder{{{1, CallOrigin::PrivateASD}, {2, CallOrigin::Foreign}}, 1}));

TEST(BundledAttendeeShape, MainSessionLeaving) {
  BundledAttendee b;
  b.addAttendee(session(1, CallOrigin::Private));
  b.addAttendee(session(2, CallOrigin::Foreign));
  b.addAttendee(session(3, CallOrigin::Private));
  EXPECT_EQ(3u, b.getId());
  // Session 1 is chosen as successor because it is Private; the Foreign session 2 is passed over.
  b.removeAttendee(3);
  EXPECT_EQ(1u, b.getId());
  b.removeAttendee(1);
  // Session 2 is still a member but can't be promoted, so there is no main session. The readings
  // fall back to fixed values: id 0, origin -1, "Anonymous" and room -1.
  EXPECT_FALSE(b.isValid());
  EXPECT_EQ(0u, b.getId());
  EXPECT_EQ(CallOrigin(-1), b.getOrigin());
  EXPECT_EQ("Anonymous", b.getDisplayName());
  EXPECT_EQ(-1, b.conferenceRoom());
  EXPECT_EQ(1u, b.bundleSize());
  // The next join is main again, whatever its origin.
  b.addAttendee(session(4, CallOrigin::Foreign));
  EXPECT_EQ(4u, b.getId());
}

TEST(BundledAttendeeShape, InitAndCopies) {
  auto members = boost::make_shared<BundledAttendee::Members>();
  members->push_back(session(1, CallOrigin::Foreign));
  members->push_back(session(2, CallOrigin::Private));
  members->push_back(session(3, CallOrigin::Private));
  BundledAttendee b(members);
  // Built from a whole list, the bundle takes the first Private session, 2. Adding the same three
  // one by one would have made the last Private one, 3, the main session.
  EXPECT_EQ(2u, b.getId());
  BundledAttendee c;
  EXPECT_TRUE(c != b);
  c = b;
  EXPECT_TRUE(c == b);
  EXPECT_EQ(2u, c.getId());
  // Assigning a bundle to itself must not lose its members.
  c = c;
  EXPECT_EQ(3u, c.bundleSize());
}

TEST(BundledAttendeeShape, MergedReadings) {
  BundledAttendee b;
  const Rec first = session(1, CallOrigin::Private, 1);
  const Rec second = session(2, CallOrigin::Foreign, 4);
  b.addAttendee(first);
  b.addAttendee(second);
  EXPECT_EQ(5u, b.getMediaFlags());
  EXPECT_TRUE(b.hasVideo() && b.hasAudio() && !b.hasScreenSharing());
  first->setSpeakerLevel(3);
  second->setSpeakerLevel(9);
  // The person's level is the highest of its sessions, here the 9 of 3 and 9.
  EXPECT_EQ(9u, b.getSpeakerLevel());
  EXPECT_TRUE(b.isActive());
  EXPECT_EQ(ActiveSpeakerState::Active, b.getActiveSpeakerState());
  // The most active state wins: Active over Passive over Idle. One Passive session doesn't hide
  // the other's Active, but Passive does show once the other is Idle.
  first->setActiveSpeakerState(ActiveSpeakerState::Passive);
  EXPECT_EQ(ActiveSpeakerState::Active, b.getActiveSpeakerState());
  second->setActiveSpeakerState(ActiveSpeakerState::Idle);
  EXPECT_TRUE(b.isPassive());
  EXPECT_FALSE(b.isIdle());
  b.setActiveSpeakerState(ActiveSpeakerState::Idle);
  EXPECT_TRUE(b.isIdle());
  b.setHold(true);
  EXPECT_TRUE(first->hasHold() && second->hasHold());
  // A single session on hold is enough for the person to be on hold, while setHold() on the bundle
  // writes to every member.
  second->setHold(false);
  EXPECT_TRUE(b.hasHold());
  b.setQATalk(true);
  EXPECT_TRUE(second->hasQATalk());
  // The setters from here on act on the main session and return its former value. The name loses
  // its surrounding quotes, and setMediaFlags() returns 1, the main session's own flags, not the
  // merged 5.
  EXPECT_EQ(std::string("s1"), b.setName("'Main'"));
  EXPECT_EQ("Main", first->getName());
  EXPECT_EQ(1u, b.setMediaFlags(3));
  EXPECT_EQ(9, b.associateWithAudioKey(11));
  EXPECT_EQ(11, first->getAudioKey());
  // The audio state comes from the audio session.
  second->setSelfMute(MutePolicy::Strict);
  // Session 2 has flags 4 and no audio, so its Strict self-mute isn't the person's; the answer
  // comes from session 1.
  EXPECT_EQ(MutePolicy::Off, b.hasMuteSelf());
}

// ---- commands and the mute that follows the person ----

class BundledAttendeeCommands : public ::testing::Test {
protected:
  void SetUp() override {
    // Makes 100 the local client's id. A person whose main session is 100 then counts as oneself
    // and is muted with MUTE-SELF instead of MUTE.
    io.run([this] { client.client->setClientId(100); });
  }
  Rec linked(types::SessionId id, CallOrigin origin, uint32_t flags = 1, bool muted = false,
             MutePolicy self = MutePolicy::Off) {
    const Rec r = session(id, origin, flags, muted, self);
    r->setMeetingClient(client.client);
    return r;
  }
  // The bundle needs a client of its own to send commands for the person; the client of its
  // members isn't enough, as the loose bundle further down shows.
  BundledAttendee::Ptr bundle() {
    auto b = boost::make_shared<BundledAttendee>();
    b->setMeetingClient(client.client);
    return b;
  }
  // What the line sent during f, without the command words' ids.
  template <class F> std::vector<std::string> sentBy(F f) {
    // Remembers how many lines were sent earlier, so that commands from the set-up stay out of the
    // result.
    const size_t before = client.sent().size();
    io.run(f);
    std::vector<std::string> out;
    const auto all = client.sent();
    for (size_t i = before; i < all.size(); ++i) {
      const std::string& l = all[i];
      // Cuts out the second word, so "MUTE 17 Relaxed 1" becomes "MUTE Relaxed 1". The part from
      // the second space on keeps its leading space, and a line with no second space gives its
      // first word alone.
      const size_t sp1 = l.find(' ');
      const size_t sp2 = l.find(' ', sp1 + 1);
      out.push_back(l.substr(0, sp1) + (sp2 == std::string::npos ? "" : l.substr(sp2)));
    }
    return out;
  }
  using Lines = std::vector<std::string>;

  // Must be declared before client, which is built from it and has to be destroyed first.
  mctest::IoThread io;
  mctest::RTClient client{io};
};

TEST_F(BundledAttendeeCommands, MutedNewcomerMutesThePerson) {
  const auto b = bundle();
  b->addAttendee(linked(1, CallOrigin::Private));
  b->addAttendee(linked(2, CallOrigin::Foreign, 0));
  const Rec newcomer = linked(3, CallOrigin::Foreign, 1, true);
  // The mute goes to the sessions already there, even to 2, which has no media. The newcomer is
  // muted already and gets no command.
  EXPECT_EQ((Lines{"MUTE Relaxed 1", "MUTE Relaxed 2"}), sentBy([&] { b->addAttendee(newcomer); }));
  EXPECT_TRUE(newcomer->isMuted());
}

TEST_F(BundledAttendeeCommands, UnmutedNewcomerFollowsAMutedPerson) {
  // Self-muted: the newcomer gets a self-mute, with the prompt unless it is
  // a Private session.
  const auto b = bundle();
  b->addAttendee(linked(1, CallOrigin::Private, 1, true, MutePolicy::Strict));
  EXPECT_EQ((Lines{"MUTE-SELF Strict 2"}),
            sentBy([&] { b->addAttendee(linked(2, CallOrigin::Foreign)); }));
  const auto c = bundle();
  c->addAttendee(linked(4, CallOrigin::Foreign, 1, true, MutePolicy::Strict));
  EXPECT_EQ((Lines{"MUTE-SELF Strict 5 novoice"}),
            sentBy([&] { c->addAttendee(linked(5, CallOrigin::Private)); }));
  // Muted by a moderator: the newcomer's own mute.
  const auto d = bundle();
  // Muted with the self policy Off is what marks a mute by a moderator, in contrast to the Strict
  // self-mute of the two people above.
  d->addAttendee(linked(6, CallOrigin::Private, 1, true, MutePolicy::Off));
  EXPECT_EQ((Lines{"MUTE Relaxed 7"}),
            sentBy([&] { d->addAttendee(linked(7, CallOrigin::Foreign)); }));
  // The same member again: no new member, the mute synchronisation only.
  EXPECT_EQ(2u, d->bundleSize());
  // Without a reachable client nothing is asked.
  BundledAttendee loose;
  loose.addAttendee(linked(8, CallOrigin::Private, 1, true, MutePolicy::Strict));
  EXPECT_TRUE(sentBy([&] { loose.addAttendee(linked(9, CallOrigin::Foreign)); }).empty());
}

TEST_F(BundledAttendeeCommands, PersonCommandsReachTheRightSessions) {
  const auto b = bundle();
  b->addAttendee(linked(1, CallOrigin::Private, 0));
  b->addAttendee(linked(2, CallOrigin::Foreign, 1));
  // QA requests go to the session that has audio, here 2, and not to the main session 1, whose
  // flags are 0.
  EXPECT_EQ((Lines{"QA-REQUEST 2 True"}), sentBy([&] { b->qaRequest(true); }));
  EXPECT_EQ((Lines{"QA-TALK 2 False"}), sentBy([&] { b->qaAllowTalk(false); }));
  EXPECT_EQ((Lines{"DROP 1", "DROP 2"}), sentBy([&] { b->drop(); }));
  EXPECT_EQ((Lines{"HOLD True 1", "HOLD True 2"}), sentBy([&] { b->hold(); }));
  EXPECT_EQ((Lines{"LOBBY-ADMIT 1", "LOBBY-ADMIT 2"}), sentBy([&] { b->lobbyAdmit(); }));
  EXPECT_EQ((Lines{"SET-ROLE 1 Speaker", "SET-ROLE 2 Speaker"}),
            sentBy([&] { b->requestRole(types::CallRole::Speaker); }));
  // Entering a subconference and sending an emoji are done by the main session alone, while mute,
  // hold, drop, admit and role go to each session.
  EXPECT_EQ((Lines{"SUBCONFERENCE 1 Attach 4"}), sentBy([&] { b->enterSubconference(4); }));
  EXPECT_EQ((Lines{"SET-DIALEMOJI 1 3"}), sentBy([&] { b->reactWithEmoji(3); }));
  EXPECT_EQ((Lines{"MUTE Relaxed 1", "MUTE Relaxed 2"}), sentBy([&] { b->mute(); }));
  EXPECT_EQ((Lines{"MUTE False 1", "MUTE False 2"}), sentBy([&] { b->unmuteWithPrompt(true); }));
  sentBy([&] { b->promoteAsDirector(); });
  // Promotion is seen in the client's hooks and not in the sent lines, so sentBy() only serves to
  // run it on the I/O thread here.
  EXPECT_EQ(1u, client.client->hooks.count("directorPromote 1"));

  // The local person mutes itself, each session with its own prompt rule.
  const auto self = bundle();
  self->addAttendee(linked(100, CallOrigin::Private));
  // Session 101 isn't the client's own id, yet it gets MUTE-SELF too, because the person it
  // belongs to is led by 100.
  self->addAttendee(linked(101, CallOrigin::Foreign));
  EXPECT_EQ((Lines{"MUTE-SELF Strict 100 novoice", "MUTE-SELF Strict 101"}),
            sentBy([&] { self->mute(); }));
  EXPECT_EQ((Lines{"MUTE-SELF False 100", "MUTE-SELF False 101"}),
            sentBy([&] { self->unmuteWithPrompt(true); }));
  EXPECT_EQ((Lines{"MUTE-SELF Strict 100 novoice", "MUTE-SELF Strict 101 novoice"}),
            sentBy([&] { self->muteWithPrompt(false); }));

  // Without a Private main session there is nobody to promote.
  const auto phones = bundle();
  phones->addAttendee(linked(20, CallOrigin::Foreign));
  sentBy([&] { phones->promoteAsDirector(); });
  EXPECT_EQ(0u, client.client->hooks.count("directorPromote 20"));
  // No audio session: QA requests go nowhere.
  const auto mute = bundle();
  mute->addAttendee(linked(30, CallOrigin::Private, 0));
  mute->addAttendee(linked(31, CallOrigin::Foreign, 4));
  EXPECT_TRUE(sentBy([&] { mute->qaRequest(true); }).empty());
}

// ---- threads ----

TEST(BundledAttendeeThreads, ReadersDuringJoinsAndLeaves) {
  const auto b = boost::make_shared<BundledAttendee>();
  std::atomic<bool> stop{false};
  std::atomic<size_t> reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&] {
      while (!stop.load()) {
        (void)b->getDisplayName();
        (void)b->getMediaFlags();
        (void)b->getActiveSpeakerState();
        (void)b->hasMuteActual();
        // Walks the member list while the main thread goes on adding and removing members.
        for (const auto& m : b->getAttendees())
          (void)m->getId();
        ++reads;
      }
    });
  while (reads.load() < 2)
    std::this_thread::yield();
  for (int i = 0; i < 500; ++i) {
    // Every third session is Private and so takes over as main, and the flags run from 0 to 4, so
    // the readers meet changing main sessions and merged values.
    const Rec p = session(1000 + i, i % 3 ? CallOrigin::Foreign : CallOrigin::Private, i % 5);
    b->addAttendee(p);
    p->setSpeakerLevel(i);
    b->setHold(i % 2 == 0);
    // Each odd step removes the session added just before it. Of the 500 that join 250 leave,
    // which gives the final size of 250.
    if (i % 2) b->removeAttendee(1000 + i - 1);
  }
  stop.store(true);
  for (auto& t : readers)
    t.join();
  EXPECT_GT(reads.load(), 0u);
  EXPECT_EQ(250u, b->bundleSize());
}

} // namespace
