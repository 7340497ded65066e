// The presenters relay with a recording owner: the stack's operations, the
// chain value, who is held (private-ASD, lobby, conference-mode flags, rooms),
// selections, rewinding on the owner's ticks, the top-speaker rule on an
// injected clock, and the stack read from another thread while the engine
// thread changes it.

#include "ViE/RelayOwner.h"

#include "Log/LogLines.h"
#include "ViE/GalleryLayout.h"
#include "ViE/SidebarLayout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vietest {
// One clock is shared by every owner, so a time set in one test would carry over into the next;
// the fixture sets it again before each test.
int64_t RelayOwner::s_nowUs = 0;
}

namespace {

using namespace kvx::ViE;
using namespace vietest;
using Ids = std::vector<uint32_t>;
using Stack = PresentersRelay::Stack;

// The ids must differ from each other: pushBack moves an id that is already there, so a repeated
// one would end up at its last place and leave the stack shorter.
void fill(Stack& s, const Ids& ids) {
  for (uint32_t id : ids)
    s.pushBack(id);
}

// Each row runs one operation on a stack of its own and checks both the returned value and the
// order left behind. Operations without a result of their own return true from the lambda, so the
// result column only tells something for replace and swap.
TEST(PresentersRelayStack, Operations) {
  struct Row {
    const char* name;
    Ids start;
    std::function<bool(Stack&)> op;
    Ids after;
    bool result;
  } rows[] = {
      {"pushFront moves",
       {1, 2, 3},
       [](Stack& s) {
         // 3 is already on the stack, so it is moved to the front, not added a second time; the
         // size stays three.
         s.pushFront(3);
         return true;
       },
       {3, 1, 2},
       true},
      {"pushFront zero",
       {1},
       [](Stack& s) {
         s.pushFront(0);
         return true;
       },
       {1},
       true},
      {"pushFront keepOrder",
       {1, 2, 3, 4},
       [](Stack& s) {
         // With keepOrder the listed ids stand at the front as listed. The zero in the middle is
         // skipped without stopping the rest, and 1 and 2 keep their order behind them.
         s.pushFront({3, 0, 4}, true);
         return true;
       },
       {3, 4, 1, 2},
       true},
      {"pushFront reversed",
       {1, 2, 3, 4},
       [](Stack& s) {
         // Without keepOrder the result is that of pushing the ids one by one: 3 gives 3,1,2,4 and
         // then 4 gives 4,3,1,2, so the last listed id ends up first.
         s.pushFront({3, 4}, false);
         return true;
       },
       {4, 3, 1, 2},
       true},
      {"pushBack moves",
       {1, 2, 3},
       [](Stack& s) {
         s.pushBack(1);
         return true;
       },
       {2, 3, 1},
       true},
      {"pop",
       {1, 2, 3},
       [](Stack& s) {
         s.pop(2);
         // 9 is not on the stack; popping it changes nothing.
         s.pop(9);
         return true;
       },
       {1, 3},
       true},
      {"replace", {1, 2, 3}, [](Stack& s) { return s.replace(1, 3); }, {3, 2}, true},
      {"replace absent b", {1, 2, 3}, [](Stack& s) { return s.replace(1, 9); }, {1, 2, 3}, false},
      {"replace same", {1, 2, 3}, [](Stack& s) { return s.replace(2, 2); }, {1, 2, 3}, false},
      {"swap", {1, 2, 3}, [](Stack& s) { return s.swap(1, 3); }, {3, 2, 1}, true},
      {"swap absent", {1, 2, 3}, [](Stack& s) { return s.swap(1, 7); }, {1, 2, 3}, false},
      {"rewind forward",
       {1, 2, 3, 4},
       [](Stack& s) {
         // More steps than ids wrap around: 5 steps on four ids are one step, which takes the 1
         // from the front to the back.
         s.rewind(5);
         return true;
       },
       {2, 3, 4, 1},
       true},
      {"rewind back",
       {1, 2, 3, 4},
       [](Stack& s) {
         // A negative count brings ids from the back to the front; the last two, 3 and 4, arrive
         // in their own order.
         s.rewind(-2);
         return true;
       },
       {3, 4, 1, 2},
       true},
      {"rewind empty",
       {},
       [](Stack& s) {
         // There is no size to reduce the step count by here, so an empty stack has to be left
         // alone before any modulo.
         s.rewind(3);
         return true;
       },
       {},
       true},
      {"reverse",
       {1, 2, 3},
       [](Stack& s) {
         s.reverse();
         return true;
       },
       {3, 2, 1},
       true},
  };
  for (Row& r : rows) {
    Stack s;
    fill(s, r.start);
    // The operation runs inside this check and changes the stack that the next line compares, so
    // the two lines cannot be swapped.
    EXPECT_EQ(r.result, r.op(s)) << r.name;
    EXPECT_EQ(r.after, s.items()) << r.name;
  }
  // Starts after the table, because rows there push zeros too; the counts below belong to the two
  // pushes that follow.
  LogLines log;
  Stack s;
  fill(s, {12, 7, 30});
  s.pushFront(0);
  s.pushFront({0, 0}, true);
  EXPECT_EQ(1u, log.count("Attempt to add session with ID=0 to stack"));
  EXPECT_EQ(1u, log.count("Attempt to add sessions with ID=0 to stack")); // folded repeat
  EXPECT_EQ("[12][7][30]", s.toString());
  EXPECT_EQ("[]", Stack().toString());
  EXPECT_EQ(1, s.index(7));
  EXPECT_EQ(-1, s.index(8));
  EXPECT_TRUE(s.exists(30));
  EXPECT_EQ(3u, s.size());
}

// The offset is the starting position, taken around the stack in both directions, and the limit is
// the number of ids, 0 meaning all. With 1,2,3 the row {-4, 2} starts one before the front, at 3,
// and wraps to 1. A limit above the size, as in {0, 9}, repeats no id.
TEST(PresentersRelayStack, Snapshots) {
  Stack s;
  fill(s, {1, 2, 3});
  struct Row {
    int offset;
    unsigned limit;
    Ids out;
  } rows[] = {{0, 0, {1, 2, 3}}, {-1, 0, {3, 1, 2}}, {1, 2, {2, 3}}, {4, 0, {2, 3, 1}},
              {-4, 2, {3, 1}},   {0, 9, {1, 2, 3}},  {2, 1, {3}}};
  for (const Row& r : rows)
    EXPECT_EQ(r.out, s.snapshot(r.offset, r.limit)) << r.offset << " " << r.limit;
  EXPECT_TRUE(Stack().snapshot(1, 2).empty());
}

TEST(PresentersRelayChain, ValueRules) {
  PresentersRelay::Chain a, b;
  EXPECT_TRUE(a.isEmpty());
  a.pushItem(0);
  // A zero is an empty slot: it takes a position in the chain, but a chain with nothing else still
  // counts as empty.
  EXPECT_TRUE(a.isEmpty());
  for (uint32_t id : {5u, 0u, 5u})
    a.pushItem(id);
  EXPECT_FALSE(a.isEmpty());
  // The ids are now 0,5,0,5. The search returns the first match after position 0, so 5 is found at
  // 1, and 0 at 2 although the chain starts with one.
  EXPECT_EQ(1, a.findItem(5));
  EXPECT_EQ(2, a.findItem(0));
  EXPECT_EQ(-1, a.findItem(9));
  b.items = a.items;
  b.primaryID = 9;
  b.discardPrimary = b.rewinding = true;
  EXPECT_EQ(a, b); // ids only
  // Empty slots count in the comparison: a trailing zero makes the chain one slot longer and
  // therefore different.
  b.items.push_back(0);
  EXPECT_NE(a, b);
  PresentersRelay::Chain c;
  c.pushItem(4);
  EXPECT_EQ(-1, c.findItem(4)); // position 0 is never reported
  a.reset();
  EXPECT_TRUE(a.isEmpty());
  EXPECT_TRUE(a.items.empty());
  EXPECT_STREQ("Sidebar", PresentersRelay::viewLayout2str(Sidebar));
  EXPECT_STREQ("Gallery", PresentersRelay::viewLayout2str(Gallery));
  EXPECT_STREQ("UNKNOWN", PresentersRelay::viewLayout2str(static_cast<ViewLayout>(2)));
}

// Times are in microseconds. Session 3 has video and is accepted at once. Session 4 has audio
// only, so its wait starts at 100: one microsecond short of five seconds it is still refused, at
// exactly five seconds it is accepted. Session 0 is never a top speaker here.
TEST(PresentersRelayTopSpeaker, FiveSecondsOrVideo) {
  PresentersRelay::TopSpeaker t;
  EXPECT_FALSE(t.update(P(0), 0));
  EXPECT_TRUE(t.update(P(3).video(), 10));
  EXPECT_FALSE(t.update(P(4).audio(), 100));
  EXPECT_FALSE(t.update(P(4).audio(), 100 + 4999999));
  EXPECT_TRUE(t.update(P(4).audio(), 100 + 5000000));
  EXPECT_FALSE(t.update(P(5), 100 + 5000000)); // a new speaker starts again
}

// Session 1 is the local one in all tests of this fixture, and several rules treat it differently
// from the others, so the ids in the tests are not interchangeable.
class PresentersRelayTest : public ::testing::Test {
protected:
  void SetUp() override {
    RelayOwner::s_nowUs = 1000000;
    owner.setOwnSessionID(1);
  }
  RelayOwner owner;
};

// Putting the same id again with other properties decides anew whether it is held, so a session
// can come in or drop out without being removed first.
TEST_F(PresentersRelayTest, PrivateAsdHeldOnlyWithVideo) {
  owner.put(P(1).video());
  owner.put(P(5).asd());
  EXPECT_EQ(nullptr, owner.findParticipant(5));
  owner.put(P(5).asd().video(false)); // listed, not active
  EXPECT_EQ(nullptr, owner.findParticipant(5));
  owner.put(P(5).asd().video());
  EXPECT_NE(nullptr, owner.findParticipant(5));
  owner.put(P(6).lobby());
  EXPECT_EQ(nullptr, owner.findParticipant(6));
  owner.put(P(6));
  EXPECT_NE(nullptr, owner.findParticipant(6));
  owner.put(P(1).lobby()); // the local session is held in the lobby
  EXPECT_NE(nullptr, owner.findParticipant(1));
}

// Flag 1 drops listener 3 and flag 2 drops listener 4, each by a different mute value; 3 drops
// both. Session 5 has mutes set as well but is a speaker, so it stays until flag 4 leaves only
// moderators.
TEST_F(PresentersRelayTest, ConferenceModeFlags) {
  owner.put(P(1).role(SessionController::Moderator));
  owner.put(P(2).role(SessionController::Moderator));
  owner.put(P(3).role(SessionController::Listener).mutes(0, 1, 0));
  owner.put(P(4).role(SessionController::Listener).mutes(0, 0, 1));
  owner.put(P(5).role(SessionController::Speaker).mutes(1, 2, 2));
  struct Row {
    int flags;
    Ids held;
  } rows[] = {{0, {1, 2, 3, 4, 5}}, {1, {1, 2, 4, 5}}, {2, {1, 2, 3, 5}}, {3, {1, 2, 5}}};
  for (const Row& r : rows) {
    // The rows share one owner, so they also show sessions coming back: flags 1 drop session 3,
    // and flags 2 hold it again without a new update for it.
    owner.onConfModeChanged(Gallery, r.flags, 25, false, false);
    Ids held;
    for (const auto& p : owner.participants())
      held.push_back(p.first);
    EXPECT_EQ(r.held, held) << r.flags;
  }
  // The local session is tested only with 0x4: here a muted moderator.
  owner.put(P(1).role(SessionController::Moderator).mutes(0, 1, 0));
  owner.onConfModeChanged(Gallery, 1, 25, false, false);
  EXPECT_NE(nullptr, owner.findParticipant(1));
  owner.onConfModeChanged(Gallery, 5, 25, false, false);
  EXPECT_EQ(nullptr, owner.findParticipant(1));
  EXPECT_NE(nullptr, owner.findParticipant(2));
  EXPECT_EQ(nullptr, owner.findParticipant(5));
}

// Whether the local session is held depends on who else is there, so it is decided again when
// others come or go: adding and removing session 3 flips it without any update for session 1.
TEST_F(PresentersRelayTest, ModeratorsOnlySidebarDropsALonelyLocalSession) {
  owner.onConfModeChanged(Sidebar, 4, 6, false, false);
  owner.put(P(1).role(SessionController::Moderator));
  EXPECT_EQ(nullptr, owner.findParticipant(1)); // alone
  owner.put(P(2).role(SessionController::Moderator));
  EXPECT_EQ(2u, owner.primaryPresenterID());
  EXPECT_EQ(nullptr, owner.findParticipant(1)); // alone with the primary presenter
  owner.put(P(3).role(SessionController::Moderator));
  EXPECT_NE(nullptr, owner.findParticipant(1)); // a third moderator
  owner.remove(3);
  EXPECT_EQ(nullptr, owner.findParticipant(1));
  owner.put(P(1).role(SessionController::Moderator).video());
  EXPECT_NE(nullptr, owner.findParticipant(1)); // with video it stays
}

TEST_F(PresentersRelayTest, RoomChangeMovesEveryone) {
  owner.onConfModeChanged(Gallery, 0, 25, false, false);
  // The table is filled without telling the relay; the single update with id 0 below then takes in
  // the whole table at once.
  for (uint32_t id = 1; id <= 6; ++id)
    owner.table[id] = P(id).room(id <= 3 ? 0 : 7);
  owner.onParticipantUpdated(0);
  EXPECT_EQ((Ids{1, 2, 3}), [&] {
    Ids ids;
    for (const auto& p : owner.participants())
      ids.push_back(p.first);
    return ids;
  }());
  LogLines log;
  owner.table[1] = P(1).room(7);
  // Only the local session's move is reported. Its new room changes who belongs here, so 2 and 3
  // must leave and 4 to 6 must join without updates of their own.
  owner.onParticipantUpdated(1);
  EXPECT_EQ(7u, owner.subConferenceID());
  Ids held;
  for (const auto& p : owner.participants())
    held.push_back(p.first);
  EXPECT_EQ((Ids{1, 4, 5, 6}), held);
  EXPECT_EQ(1u, log.count("SubConferenceID is changed to 7"));
  EXPECT_EQ(1u, log.count("Presenters stack after session(2) left:"));
  EXPECT_EQ(1u, log.count("Presenters stack after session(3) left:"));
  EXPECT_EQ(1u, log.count("Presenters stack after session(6) joined:"));
  // The stack is kept apart from the held participants, so a session that left has to be gone from
  // both.
  const Ids stack = owner.stackIds();
  for (uint32_t gone : {2u, 3u})
    EXPECT_EQ(stack.end(), std::find(stack.begin(), stack.end(), gone));
}

// The time is counted from the ticks, 1000 ms each; the injected clock does not move here. Two
// ticks follow the first step, then the second step starts the count again: two more ticks, four
// seconds after the first step, are not enough, and the third ends it.
TEST_F(PresentersRelayTest, RewindingEndsThreeSecondsAfterTheLastStep) {
  for (uint32_t id = 1; id <= 8; ++id)
    owner.put(P(id));
  owner.onConfModeChanged(Sidebar, 0, 6, false, false);
  owner.onRewind(RewindForward, 1);
  EXPECT_TRUE(owner.isRewinding());
  owner.onTimerEvent(1000);
  owner.onTimerEvent(1000);
  owner.onRewind(RewindBack, 1);
  owner.onTimerEvent(1000);
  owner.onTimerEvent(1000);
  EXPECT_TRUE(owner.isRewinding());
  EXPECT_EQ(0, owner.rewindEnds);
  owner.onTimerEvent(1000);
  EXPECT_FALSE(owner.isRewinding());
  EXPECT_EQ(1, owner.rewindEnds);
  // Once ended, neither another tick nor an explicit stop may report the end a second time.
  owner.onTimerEvent(1000);
  owner.stopRewinding(); // not rewinding: nothing
  EXPECT_EQ(1, owner.rewindEnds);
  owner.onRewind(RewindForward, 2);
  owner.stopRewinding();
  EXPECT_EQ(2, owner.rewindEnds);
  owner.onRewind(RewindForward, 2);
  owner.onConfModeChanged(Gallery, 0, 6, false, false); // a layout change ends it
  EXPECT_EQ(3, owner.rewindEnds);
  EXPECT_FALSE(owner.isRewinding());
}

TEST_F(PresentersRelayTest, SelectionsRules) {
  for (uint32_t id = 1; id <= 5; ++id)
    owner.put(P(id));
  owner.onConfModeChanged(Sidebar, 0, 6, false, false);
  LogLines log;
  // Taken after the setup, so that the differences below count only chains sent because of a
  // selection.
  size_t chains = owner.chains.size();
  owner.onPresenterSelected(3, 0); // unpinned slot, zero: the layout still hears it
  EXPECT_EQ(chains + 1, owner.chains.size());
  owner.onPresenterSelected(3, 4);
  EXPECT_TRUE(owner.participantSelected(3, 4));
  EXPECT_TRUE(owner.hasSelectedParticipant(4));
  chains = owner.chains.size();
  owner.onPresenterSelected(3, 4); // the same: nothing
  EXPECT_EQ(chains, owner.chains.size());
  owner.onPresenterSelected(3, 5);
  EXPECT_TRUE(owner.participantSelected(3, 5));
  // The slot number of a selection is the position in the chain: the session pinned to slot 3 is
  // item 3, and the new pin has replaced session 4 there.
  EXPECT_EQ(5u, owner.last().items[3]);
  // Zero takes the pin off the slot.
  owner.onPresenterSelected(3, 0);
  EXPECT_TRUE(owner.selections().empty());
  // Selections are refused while rewinding, so the rewind has to be stopped before the gallery
  // rule can be seen; otherwise the first refusal would hide the second.
  owner.onRewind(RewindForward, 1);
  owner.onPresenterSelected(2, 4);
  EXPECT_EQ(1u, log.count("Skip presenter(4) selection because of rewinding"));
  owner.stopRewinding();
  owner.onConfModeChanged(Gallery, 0, 6, false, false);
  owner.onPresenterSelected(2, 4);
  EXPECT_EQ(1u, log.count("Skip presenter(4) selection because of gallery view layout"));
  EXPECT_TRUE(owner.selections().empty());
  // A pinned session that leaves loses its pin.
  owner.onConfModeChanged(Sidebar, 0, 6, false, false);
  owner.onPresenterSelected(2, 4);
  owner.remove(4);
  EXPECT_TRUE(owner.selections().empty());
}

TEST_F(PresentersRelayTest, StackSizeReportsAndLayoutChangeKeepsTheStack) {
  owner.put(P(2).video());
  owner.put(P(3));
  EXPECT_FALSE(owner.stackSizes.empty());
  // The last reported size must match what a direct query returns.
  EXPECT_EQ(owner.getStackSize(), owner.stackSizes.back());
  const Ids before = owner.stackIds();
  owner.onConfModeChanged(Gallery, 0, 25, false, false);
  EXPECT_EQ(Gallery, owner.getViewLayout());
  EXPECT_EQ(2u, owner.getStackSize()); // the primary presenter too: every held one
  // The new layout may add sessions or order them differently, but it must not lose any that were
  // on the stack.
  for (uint32_t id : before)
    EXPECT_TRUE(owner.stack().exists(id));
  // The value is neither Sidebar nor Gallery. The pointer form of dynamic_cast gives null for
  // another type, so the check fails if the gallery layout was replaced.
  owner.onConfModeChanged(static_cast<ViewLayout>(5), 0, 25, false, false);
  EXPECT_NE(nullptr, dynamic_cast<const GalleryLayout*>(&owner.layout())); // kept
}

// The owner's stack queries come from other threads while the engine
// thread changes the stack.
TEST_F(PresentersRelayTest, StackReadFromAnotherThread) {
  owner.onConfModeChanged(Sidebar, 0, 6, false, false);
  std::atomic<bool> done{false};
  std::atomic<unsigned> reads{0};
  // The reader calls only the three stack and layout queries; everything that changes the relay
  // stays on the test's own thread.
  std::thread reader([&] {
    while (!done.load()) {
      const auto snap = owner.stackSnapshot(0, 0);
      // The engine thread may change the stack between the two calls, so the size need not match
      // the snapshot and is not compared. What must hold in each snapshot is that no id is zero.
      const unsigned size = owner.getStackSize();
      for (uint32_t id : snap)
        if (id == 0) ADD_FAILURE() << "zero on the stack";
      (void)size;
      (void)owner.getViewLayout();
      reads.fetch_add(1);
    }
  });
  for (int round = 0; round < 30; ++round) {
    for (uint32_t id = 2; id < 12; ++id)
      owner.put(P(id).video(id % 2 == 0).rank(id % 3));
    // The id runs from 2 to 10, so it is one of the sessions just put, including those removed at
    // the end of the previous round.
    owner.onPrimaryPresenterChanged(2 + round % 9);
    owner.onRewind(round % 2 ? RewindForward : RewindBack, 1 + round % 3);
    owner.onConfModeChanged(round % 3 ? Sidebar : Gallery, 0, 4 + round % 5, false, false);
    for (uint32_t id = 2; id < 12; id += 3)
      owner.remove(id);
  }
  // The rounds may be over before the reader gets going; waiting for ten reads makes sure that it
  // has run before it is told to stop.
  while (reads.load() < 10)
    std::this_thread::yield();
  done = true;
  // The reader uses locals of this test by reference, and destroying a thread that was not joined
  // ends the program. A check that returns early must therefore not be placed between its start
  // and this line.
  reader.join();
}

} // namespace
