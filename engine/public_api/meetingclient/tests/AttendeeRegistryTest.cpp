// The attendee registry: queries and snapshots, the per-person view as the
// bundled-attendee delegate sees it, active-speaker scores and their timer,
// a large burst, and readers on other threads during changes.

#include "Support/AttendeeFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tvrq;
using mctest::Person;
using types::CallOrigin;
using Lines = std::vector<std::string>;

// Changes go in on the I/O thread through w.onIo(), while the test thread reads the registry
// directly. The helpers count on onIo() returning only after its job has run, since the jobs write
// to locals by reference. What the bundled-attendee delegate was told is kept in w.bundles as text
// lines, and the tests compare those lines in exact order. The speaker tests build on the same
// fixture with a fixed set of sessions. The thread test adds readers that run beside the I/O jobs.
class AttendeeRegistry : public ::testing::Test {
protected:
  void add(const Person& p) {
    w.onIo([&] { w.registry()->addAttendee(w.record(p)); });
  }
  // Gives back the registry's own answer, which is false for an unknown id. The delegate is told
  // of the leave even then, so the result and the recorded lines are checked separately.
  bool remove(types::SessionId id) {
    bool r = false;
    w.onIo([&] { r = w.registry()->removeAttendee(id, false); });
    return r;
  }
  void associate(types::SessionId id, types::AudioKey key) {
    w.onIo([&] { w.registry()->onAttendeeAssociate(id, key); });
  }
  // Reads the recorded lines and empties the record, so each expectation covers just the callbacks
  // since the last call. A test that doesn't care about its set-up lines calls this once and drops
  // the result.
  Lines bundleLines() {
    const Lines l = w.bundles.lines();
    w.bundles.record().clear();
    return l;
  }

  // gtest builds a new fixture object for each test, so no attendee, score or recorded line
  // carries over from one test to the next.
  mctest::AttendeeWorld w;
};

// ---- queries ----

TEST_F(AttendeeRegistry, QueriesCountsAndSnapshots) {
  add({1});
  // The six people differ in one respect each: 2 counts as a broadcaster, 3 as a moderator
  // console, 4 sits in room 2, and 5 and 6 share audio key 7 and so form one bundle.
  add({2, CallOrigin::PrivateASD, 0, 1, false, types::MutePolicy::Off, "PrPlayer"});
  add({3, CallOrigin::PrivateASD, 0, 1, false, types::MutePolicy::Off, "x", "Moderator-Console"});
  add({4, CallOrigin::Private, 0, 1, false, types::MutePolicy::Off, "", "", 2});
  add({5, CallOrigin::Foreign, 7});
  add({6, CallOrigin::Private, 7});
  const auto r = w.registry();
  // Counts are of sessions, not people. Room -2 takes in everyone, -1 leaves out session 4 because
  // it is in room 2, and 2 finds session 4 alone.
  EXPECT_EQ(6u, r->getAttendeesCount(-2));
  EXPECT_EQ(5u, r->getAttendeesCount(-1));
  EXPECT_EQ(1u, r->getAttendeesCount(2));

  auto visit = [&](types::AttendeeQueryParams p) {
    std::vector<types::SessionId> ids;
    r->queryAbstractAttendees(
        [&](AttendeesManager::AbstractPtr a) {
          ids.push_back(a->getId());
          return true;
        },
        p);
    return ids;
  };
  types::AttendeeQueryParams all;
  // The query visits people: sessions 5 and 6 appear once, under 6, because the Private session is
  // the main one of their bundle.
  EXPECT_EQ((std::vector<types::SessionId>{1, 2, 3, 4, 6}), visit(all));
  types::AttendeeQueryParams main;
  // Each setting takes something away: room -1 drops 4, the broadcaster flag drops 2 and the
  // console flag drops 3. What stays is 1 and the bundle led by 6.
  main.room = -1;
  main.includeBroadcasters = false;
  main.includeModeratorConsoles = false;
  EXPECT_EQ((std::vector<types::SessionId>{1, 6}), visit(main));
  size_t seen = 0;
  // A visitor that returns false ends the walk. Here the first visit gives 1 < 2, true, and the
  // second 2 < 2, false, so the remaining people are not visited.
  r->queryAbstractAttendees([&](AttendeesManager::AbstractPtr) { return ++seen < 2; }, all);
  EXPECT_EQ(2u, seen);

  const auto snapshot = r->getAttendeesSnapshot(-2);
  ASSERT_EQ(6u, snapshot.size());
  EXPECT_EQ(1u, snapshot[0].getId());
  EXPECT_EQ(6u, snapshot[5].getId());
  // The vector starts with one element on purpose: the snapshot appends to what is there, so
  // session 4 lands at index 1 and the size becomes 2.
  std::vector<MeetingAttendee> room2(1);
  r->getAttendeesSnapshot(room2, 2);
  ASSERT_EQ(2u, room2.size());
  EXPECT_EQ(4u, room2[1].getId());
  std::vector<AttendeesManager::AbstractPtr> abstract;
  r->getAbstractAttendeeSnapshot(abstract, -1);
  // Sessions 1, 2 and 3 stand for themselves and come first; the bundle of 5 and 6 is the fourth
  // entry.
  ASSERT_EQ(4u, abstract.size());
  EXPECT_EQ(2u, abstract[3]->bundleSize());

  // Asking for any member of a bundle yields the bundle, which answers with its main id, so a
  // lookup of 5 reports 6. An unbundled session has no bundle and is returned as itself.
  EXPECT_EQ(r->getBundledAttendee(5), r->getAbstractAttendee(5));
  EXPECT_EQ(6u, r->getAbstractAttendee(5)->getId());
  EXPECT_FALSE(r->getBundledAttendee(1));
  EXPECT_EQ(1u, r->getAbstractAttendee(1)->getId());
  EXPECT_FALSE(r->getAbstractAttendee(99));
  EXPECT_FALSE(r->getAttendee(99));
}

// ---- the per-person view ----

TEST_F(AttendeeRegistry, PerPersonViewOfJoinsAndLeaves) {
  add({1});
  EXPECT_EQ((Lines{"onAttendeeJoined 1"}), bundleLines());
  // With key -1 the person is announced and withdrawn in the same step, so the delegate ends up
  // not showing it although the session stays in the registry.
  add({2, CallOrigin::Private, -1});
  EXPECT_EQ((Lines{"onAttendeeJoined 2", "onAttendeeLeft 2"}), bundleLines());
  // A telephone leg first, then the computer session that becomes main.
  add({3, CallOrigin::Foreign, 5});
  EXPECT_EQ((Lines{"onAttendeeJoined 3"}), bundleLines());
  add({4, CallOrigin::Private, 5, 4});
  // The person's id changes from 3 to 4, so the old id leaves before the new one joins. The media
  // value is the union of both legs: 1 | 4 = 5.
  EXPECT_EQ((Lines{"onAttendeeLeft 3", "onAttendeeJoined 4", "onAttendeeMediaChanged 4 5",
                   "onAttendeeMuteStateChanged 4 0 0 0 0", "onAttendeeQARequestChanged 4 0",
                   "onAttendeeQATalkChanged 4 0"}),
            bundleLines());
  // A second leg that cannot be main: joined and left at once.
  add({5, CallOrigin::Foreign, 5, 2});
  // The merged flags grow from 5 to 5 | 2 = 7, and they are reported under the main id 4, not
  // under the leg that brought them.
  EXPECT_EQ((Lines{"onAttendeeJoined 5", "onAttendeeLeft 5", "onAttendeeMediaChanged 4 7",
                   "onAttendeeMuteStateChanged 4 0 0 0 0", "onAttendeeQARequestChanged 4 0",
                   "onAttendeeQATalkChanged 4 0"}),
            bundleLines());
  // A second join of a known session leaves first.
  add({1});
  EXPECT_EQ((Lines{"onAttendeeLeft 1", "onAttendeeJoined 1"}), bundleLines());
  // The main session goes; the telephone legs cannot be main: the bundle
  // goes and its audio session shows on its own.
  EXPECT_TRUE(remove(4));
  // The replacement id 3 is announced before 4 leaves, the reverse of the order used when a new
  // main session takes over.
  EXPECT_EQ((Lines{"onAttendeeJoined 3", "onAttendeeQARequestChanged 3 0",
                   "onAttendeeQATalkChanged 3 0", "onAttendeeLeft 4"}),
            bundleLines());
  EXPECT_FALSE(w.registry()->getBundledAttendee(3));
  // Holding the pointer across the removal shows that the object outlives its place in the
  // registry and is marked dead, which is how a holder can tell.
  const auto gone = w.registry()->getAttendee(1);
  EXPECT_TRUE(gone->isAlive());
  EXPECT_TRUE(remove(1));
  EXPECT_FALSE(gone->isAlive());
  EXPECT_FALSE(remove(77));
  EXPECT_EQ((Lines{"onAttendeeLeft 1", "onAttendeeLeft 77"}), bundleLines());
}

// Both sessions are Private, so the later one, 2, leads the bundle under key 5. Joining again with
// key 6 must take session 1 out of that bundle first, or it would be a member of two bundles at
// once.
TEST_F(AttendeeRegistry, ReJoinUnderAnotherKeyLeavesTheOldBundle) {
  add({1, CallOrigin::Private, 5});
  add({2, CallOrigin::Private, 5});
  bundleLines();
  add({1, CallOrigin::Private, 6});
  const auto old = w.registry()->getBundledAttendee(2);
  ASSERT_TRUE(old);
  EXPECT_EQ(1u, old->bundleSize());
  EXPECT_FALSE(old->isBundledWith(1));
  EXPECT_EQ(1u, w.registry()->getBundledAttendee(1)->bundleSize());
  const Lines l = bundleLines();
  ASSERT_FALSE(l.empty());
  EXPECT_EQ("onAttendeeLeft 1", l[0]);
}

TEST_F(AttendeeRegistry, Associations) {
  // Session 9 is unknown, so the association is dropped without any callback.
  associate(9, 3);
  EXPECT_TRUE(bundleLines().empty());
  add({1, CallOrigin::Private, -1});
  bundleLines();
  associate(1, -1);
  EXPECT_EQ((Lines{"onAttendeeAssociate 1 -1"}), bundleLines());
  associate(1, 0);
  // Moving from key -1 to 0 makes the person visible, hence the join. The onAttendeeAssociate line
  // comes last in each of these sequences, after the changes it caused.
  EXPECT_EQ((Lines{"onAttendeeJoined 1", "onAttendeeQARequestChanged 1 0",
                   "onAttendeeQATalkChanged 1 0", "onAttendeeAssociate 1 0"}),
            bundleLines());
  // Into a new bundle, then a second session joins it by association.
  associate(1, 8);
  EXPECT_EQ((Lines{"onAttendeeMediaChanged 1 1", "onAttendeeMuteStateChanged 1 0 0 0 0",
                   "onAttendeeQARequestChanged 1 0", "onAttendeeQATalkChanged 1 0",
                   "onBundleUpdated 1 1 called1", "onAttendeeAssociate 1 8"}),
            bundleLines());
  add({2, CallOrigin::Foreign, 0, 4});
  bundleLines();
  associate(2, 8);
  // Session 2 was a person of its own under key 0, so it has to leave once the bundle speaks for
  // it. The bundle's flags become 1 | 4 = 5.
  EXPECT_EQ((Lines{"onAttendeeMediaChanged 1 5", "onAttendeeMuteStateChanged 1 0 0 0 0",
                   "onAttendeeQARequestChanged 1 0", "onAttendeeQATalkChanged 1 0",
                   "onAttendeeLeft 2", "onBundleUpdated 1 1 called2", "onAttendeeAssociate 2 8"}),
            bundleLines());
  // The main session leaves the bundle for key 0: the bundle has no main
  // session left and goes; its update names id 0.
  associate(1, 0);
  EXPECT_EQ((Lines{"onBundleUpdated 0 0 called1", "onAttendeeAssociate 1 0"}), bundleLines());
  EXPECT_FALSE(w.registry()->getBundledAttendee(2));
}

TEST_F(AttendeeRegistry, ForwardersSpeakForThePerson) {
  add({1, CallOrigin::Private, 4, 1});
  add({2, CallOrigin::Foreign, 4, 4});
  add({3});
  bundleLines();
  const auto r = w.registry();
  // Sessions 1 and 2 are one person led by 1, 3 stands alone and 9 is unknown, so each forwarder
  // is tried on a different kind of id.
  w.onIo([&] {
    r->onAttendeeMediaChanged(2, 4);
    r->onAttendeeMediaChanged(3, 1);
    r->onAttendeeMediaChanged(9, 2);
    // The Strict policy given for session 2 doesn't show in the result: the line carries id 1 and
    // the mute state of the audio session, which is 1.
    r->onAttendeeMuteStateChanged(2, types::MutePolicy::Strict, types::MutePolicy::Off,
                                  types::MutePolicy::Off, true);
    // For the unknown session 9 a mute change leaves no line, unlike the media change above, which
    // is passed on with its own value.
    r->onAttendeeMuteStateChanged(9, types::MutePolicy::Strict, types::MutePolicy::Off,
                                  types::MutePolicy::Off, true);
    r->onAttendeeHoldStateChanged(2, true, false, true);
    r->onAttendeeQARequestChanged(2, true);
    r->onAttendeeQATalkChanged(3, true);
    r->onAttendeeActiveSpeakerUpdated(2, 6);
    r->onAttendeeActiveSpeakerUpdated(3, 2);
    r->onAttendeeRoleChanged(2, types::CallRole::Moderator);
    r->onAttendeeMuteFailed(2, 3);
  });
  const Lines got = w.bundles.lines();
  // Just the first nine lines are compared. This has to be an ASSERT, because begin() + 9 would
  // run past the end of a shorter list.
  ASSERT_GE(got.size(), 9u);
  EXPECT_EQ((Lines{"onAttendeeMediaChanged 2 5", "onAttendeeMediaChanged 1 5",
                   "onAttendeeMediaChanged 3 1", "onAttendeeMediaChanged 9 2",
                   "onAttendeeMuteStateChanged 1 0 0 0 0", "onAttendeeHoldStateChanged 2 1 0 1",
                   "onAttendeeHoldStateChanged 1 1 0 0", "onAttendeeQARequestChanged 1 1",
                   "onAttendeeQATalkChanged 3 1"}),
            Lines(got.begin(), got.begin() + 9));
  // The level 6 was reported for session 2 but is read from session 1: a speaker update reaches
  // the main session of the bundle too.
  EXPECT_EQ(6u, r->getAttendee(1)->getSpeakerLevel());
}

// ---- speakers ----

class AttendeeRegistrySpeakers : public AttendeeRegistry {
protected:
  // Sessions 1 to 12 and 100 exist, and 100 plays the own session. Ids 0, 13 and 99 are left
  // unregistered so that the tests can use them as unknown speakers.
  void SetUp() override {
    for (types::SessionId id = 1; id <= 12; ++id)
      add({id});
    add({100});
  }
  // The map hands the levels over in rising id order, whatever order the test writes them in.
  void batch(const std::map<unsigned, int>& levels) {
    w.onIo([&] { w.registry()->onAttendeeActiveSpeakerUpdated(levels); });
  }
  void track(bool on, bool self) {
    w.onIo([&] { w.registry()->announceActiveSpeaker(on, self); });
  }
  std::list<std::pair<types::SessionId, int32_t>> scores() { return w.registry()->speakerScores(); }
  using Scores = std::list<std::pair<types::SessionId, int32_t>>;
  using Ids = std::list<types::SessionId>;
};

TEST_F(AttendeeRegistrySpeakers, ScoresDecayTopAndTies) {
  const auto r = w.registry();
  // Before tracking is switched on a batch leaves no trace, neither a score nor an active speaker.
  batch({{1, 50}});
  EXPECT_TRUE(scores().empty());
  EXPECT_TRUE(r->getActiveSpeakers(3).empty());
  track(true, true);
  batch({{1, 50}, {2, 70}, {3, 70}, {99, 90}, {0, 95}, {4, -3}});
  // Three places by level, the higher id first on a tie, unknown and 0
  // skipped; the loudest is the lowest id of the top level.
  EXPECT_EQ((Ids{3, 2, 1}), r->getActiveSpeakers(3));
  EXPECT_EQ((Ids{3}), r->getActiveSpeakers(1));
  EXPECT_EQ((Ids{3, 2}), r->getActiveSpeakers(2));
  EXPECT_TRUE(r->getActiveSpeakers(0).empty());
  // A negative count is taken from the end of the three places: -1 gives all three, -2 gives 3 - 1
  // = 2, and -9 goes below zero and gives none.
  EXPECT_EQ((Ids{3, 2, 1}), r->getActiveSpeakers(-1));
  EXPECT_EQ((Ids{3, 2}), r->getActiveSpeakers(-2));
  EXPECT_TRUE(r->getActiveSpeakers(-9).empty());
  // The loudest entry was session 0: no score.
  EXPECT_TRUE(scores().empty());
  // Both have level 40, so the lower id 2 is the loudest and gets the full score of 10; session 5
  // gets nothing.
  batch({{5, 40}, {2, 40}});
  EXPECT_EQ((Scores{{2, 10}}), scores());
  batch({});
  // A batch takes 1 from each score that it doesn't renew, even an empty batch: 10 becomes 9. The
  // three places are then filled with 0.
  EXPECT_EQ((Scores{{2, 9}}), scores());
  EXPECT_EQ((Ids{0, 0, 0}), r->getActiveSpeakers(3));
  batch({{0, 5}});
  EXPECT_EQ((Scores{{2, 8}}), scores());
  batch({{5, 40}});
  batch({{99, 60}});
  // Unknown session 99 does get a score, although it is kept out of the three places. Session 2
  // fell from 8 to 7 to 6 over the last two batches.
  EXPECT_EQ((Scores{{2, 6}, {5, 9}, {99, 10}}), scores());
  // Decay stops at 0.
  for (int i = 0; i < 12; ++i)
    batch({{5, 1}});
  EXPECT_EQ((Scores{{2, 0}, {5, 10}, {99, 0}}), scores());
}

TEST_F(AttendeeRegistrySpeakers, EleventhSpeakerReplacesTheLowestEarliest) {
  track(true, true);
  for (types::SessionId id = 1; id <= 10; ++id)
    batch({{id, 10}});
  // Scores now 1..10 in order; session 1 is lowest (1).
  EXPECT_EQ(10u, scores().size());
  // Session 1 scored 10 in the first batch and lost 1 in each of the nine that followed, leaving
  // 1.
  EXPECT_EQ(1, scores().front().second);
  // The list holds ten at most, so the newcomer pushes out session 1. Session 2 becomes the front
  // and drops from 2 to 1.
  batch({{11, 10}});
  const Scores s = scores();
  EXPECT_EQ(10u, s.size());
  EXPECT_EQ(2u, s.front().first);
  EXPECT_EQ(1, s.front().second);
  EXPECT_EQ(11u, s.back().first);
  batch({{12, 10}});
  EXPECT_EQ(3u, scores().front().first);
  // Two batches without a scored speaker: 3 and 4 both reach 0, and the
  // earliest of the equal lowest goes.
  batch({{0, 1}});
  batch({{0, 1}});
  EXPECT_EQ(0, scores().front().second);
  batch({{13, 10}});
  EXPECT_EQ(4u, scores().front().first);
  EXPECT_EQ(10u, scores().size());
}

TEST_F(AttendeeRegistrySpeakers, TimerAnnouncesEveryPeriodAndOffClearsAtOnce) {
  const auto r = w.registry();
  w.onIo([&] { r->setAnnouncePeriodMs(10); });
  // The short period is set before tracking starts, so that the test doesn't wait for the default
  // one.
  track(true, false);
  // Polls because the timer decides when the announcement changes. The 20 seconds only bound a
  // failing run; a passing one leaves the loop as soon as the id shows up.
  auto waitFor = [&](types::SessionId id) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (r->getActiveSpeakerAttendee() != id && std::chrono::steady_clock::now() < deadline)
      w.drain();
    return r->getActiveSpeakerAttendee() == id;
  };
  batch({{1, 9}});
  batch({{2, 9}});
  // Equal scores would go to the later entry; 1 decayed to 9, 2 holds 10.
  EXPECT_TRUE(waitFor(2));
  batch({{1, 9}});
  // 1 and 2 both 10 and 9 now: 1 leads.
  EXPECT_TRUE(waitFor(1));
  batch({{1, 1}, {2, 1}});
  // The own session is never announced without includeSelf.
  batch({{100, 50}});
  // Session 100 now holds the top score of 10, with 1 at 8 and 2 at 6, so only the includeSelf
  // setting keeps it from being announced.
  batch({{100, 50}});
  EXPECT_TRUE(waitFor(1) || r->getActiveSpeakerAttendee() == 2);
  EXPECT_NE(100u, r->getActiveSpeakerAttendee());
  track(false, false);
  EXPECT_EQ(0u, r->getActiveSpeakerAttendee());
  EXPECT_TRUE(scores().empty());
  // The three places come from the latest batch and not from the scores, so they survive switching
  // the tracking off.
  EXPECT_EQ(3u, r->getActiveSpeakers(3).size());
}

TEST_F(AttendeeRegistrySpeakers, OnlyTheOwnSessionScoredAnnouncesNobody) {
  const auto r = w.registry();
  w.onIo([&] { r->setAnnouncePeriodMs(5); });
  track(true, false);
  batch({{100, 80}});
  // Several periods pass: the announcement is still nobody.
  const size_t rounds = 20;
  for (size_t i = 0; i < rounds; ++i) {
    std::this_thread::yield();
    w.drain();
  }
  EXPECT_EQ(0u, r->getActiveSpeakerAttendee());
  // With includeSelf the own session may be announced.
  track(true, true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (r->getActiveSpeakerAttendee() != 100 && std::chrono::steady_clock::now() < deadline)
    w.drain();
  EXPECT_EQ(100u, r->getActiveSpeakerAttendee());
  // Removing the announced speaker picks the next at once.
  batch({{3, 40}});
  // Session 100 now has 10 and session 3 has 9, so 3 is next in line when 100 is removed, without
  // waiting for a timer tick.
  batch({{100, 80}});
  EXPECT_TRUE(remove(100));
  EXPECT_EQ(3u, r->getActiveSpeakerAttendee());
}

// ---- bulk and threads ----

TEST_F(AttendeeRegistry, ThousandAttendeeBurstWithPhoneLegs) {
  // 100 people each with a computer session and a phone leg sharing an
  // audio key, among 1,000 attendees.
  w.onIo([&] {
    const auto r = w.registry();
    for (types::SessionId id = 1; id <= 800; ++id)
      r->addAttendee(w.record({id}));
    for (int p = 0; p < 100; ++p) {
      // Phone legs get the even ids from 1000 and computer sessions the odd ones from 1001. The
      // pair p shares key 500 + p, so there are 800 + 200 = 1,000 sessions but 800 + 100 = 900
      // people.
      r->addAttendee(w.record({1000 + 2u * p, CallOrigin::Foreign, 500 + p, 1}));
      r->addAttendee(w.record({1001 + 2u * p, CallOrigin::Private, 500 + p, 4}));
    }
  });
  const auto r = w.registry();
  EXPECT_EQ(1000u, r->getAttendeesCount(-2));
  std::vector<AttendeesManager::AbstractPtr> people;
  r->getAbstractAttendeeSnapshot(people, -2);
  EXPECT_EQ(900u, people.size());
  for (int p = 0; p < 100; ++p) {
    const auto b = r->getBundledAttendee(1000 + 2u * p);
    ASSERT_TRUE(b);
    EXPECT_EQ(1001u + 2u * p, b->getId());
    EXPECT_EQ(5u, b->getMediaFlags());
  }
  w.onIo([&] {
    // The range also covers ids that were never added, such as 801 to 999 and 1200, so the removal
    // has to pass over unknown ones.
    for (types::SessionId id = 1; id <= 1200; ++id)
      r->removeAttendee(id, false);
  });
  EXPECT_EQ(0u, r->getAttendeesCount(-2));
  EXPECT_FALSE(r->getBundledAttendee(1001));
}

TEST_F(AttendeeRegistry, ReadersDuringJoinsAssociationsAndSpeakerBatches) {
  const auto r = w.registry();
  w.onIo([&] {
    r->setAnnouncePeriodMs(2);
    r->announceActiveSpeaker(true, true);
  });
  std::atomic<bool> stop{false};
  std::atomic<size_t> reads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&, t] {
      while (!stop.load()) {
        // Short shared holds: the visitor only collects; the readings of
        // each attendee follow outside the registry's lock.
        std::vector<AttendeesManager::AbstractPtr> seen;
        types::AttendeeQueryParams all;
        r->queryAbstractAttendees(
            [&](AttendeesManager::AbstractPtr a) {
              seen.push_back(a);
              return true;
            },
            all);
        for (const auto& a : seen)
          (void)a->getMediaFlags();
        if (const auto a = r->getAbstractAttendee(10 + t)) {
          (void)a->getDisplayName();
          (void)a->isMuted();
        }
        (void)r->getAttendeesCount(-1);
        (void)r->getActiveSpeakers(3);
        (void)r->getActiveSpeakerAttendee();
        ++reads;
        std::this_thread::yield();
      }
    });
  // Waits for three reads in all before the changes begin, so that reading and changing really
  // overlap.
  while (reads.load() < 3)
    std::this_thread::yield();
  for (int round = 0; round < 8; ++round) {
    w.onIo([&] {
      // Keys run from 0 to 3, so some sessions stand alone and others share bundles. From the
      // second round on, the even ids are still present and join again.
      for (types::SessionId id = 1; id <= 20; ++id)
        r->addAttendee(w.record({id, id % 2 ? CallOrigin::Foreign : CallOrigin::Private,
                                 static_cast<types::AudioKey>(id % 4)}));
      for (types::SessionId id = 1; id <= 20; id += 3)
        r->onAttendeeAssociate(id, static_cast<types::AudioKey>((id + round) % 5));
      std::map<unsigned, int> levels;
      for (unsigned id = 1; id <= 20; ++id)
        levels[id] = static_cast<int>((id * 7 + round) % 13);
      r->onAttendeeActiveSpeakerUpdated(levels);
      // Taking out the odd ids leaves the ten even ones after each round, which is the size
      // checked at the end.
      for (types::SessionId id = 1; id <= 20; id += 2)
        r->removeAttendee(id, false);
    });
  }
  const auto snapshot = r->getAttendeesSnapshot(-2);
  stop.store(true);
  // The readers use stop, reads and r by reference, and destroying a joinable std::thread ends the
  // program, so they are joined before the test returns.
  for (auto& t : readers)
    t.join();
  EXPECT_GT(reads.load(), 0u);
  EXPECT_EQ(10u, snapshot.size());
  w.onIo([&] { r->announceActiveSpeaker(false, false); });
}

} // namespace
