// The sidebar and gallery layouts as scenario tables with a recording owner,
// and seeded random sequences of joins, leaves, speakers, pins, rewinds,
// timer ticks and layout changes that must keep the invariants of the stack,
// the chain, the pinned slots and the streams router.

#include "ViE/RelayOwner.h"

#include "Log/LogLines.h"
#include "ViE/GalleryLayout.h"
#include "ViE/SidebarLayout.h"
#include "ViE/StreamsRouter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

namespace {

using namespace kvx::ViE;
using namespace vietest;
using Ids = std::vector<uint32_t>;

// Each test gets its own owner, with session 1 as the local one. Tests pick a layout through
// onConfModeChanged() first and only then use sidebar() or gallery().
class ViewLayoutsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The clock is static and so shared by all owners. It is reset here because the random test
    // moves it on, and a later test would otherwise start at a different time.
    RelayOwner::s_nowUs = 1000000;
    owner.setOwnSessionID(1);
  }
  SidebarLayout& sidebar() {
    // A dynamic_cast to a reference throws std::bad_cast if the current layout is of another kind,
    // so a wrong call order ends the test instead of reading a wrong object. The const_cast is
    // needed because the owner hands out a const layout.
    return dynamic_cast<SidebarLayout&>(const_cast<PresentersRelay::Layout&>(owner.layout()));
  }
  GalleryLayout& gallery() {
    return dynamic_cast<GalleryLayout&>(const_cast<PresentersRelay::Layout&>(owner.layout()));
  }
  // Leaves out slot 0, the primary, so index i of the result is slot i + 1 of the layout. Tests
  // that pin a slot must add that 1.
  Ids secondary() const {
    const auto& items = owner.layout().chainItems();
    Ids out;
    for (size_t i = 1; i < items.size(); ++i)
      out.push_back(items[i].participant.id);
    return out;
  }
  RelayOwner owner;
};

TEST_F(ViewLayoutsTest, SidebarSlotCounts) {
  struct Row {
    unsigned streams;
    bool discard;
    size_t items;
  } rows[] = {{6, false, 6}, {6, true, 7}, {25, true, 25}, {24, true, 25}, {1, false, 1}};
  for (const Row& r : rows) {
    RelayOwner o;
    o.setOwnSessionID(1);
    o.onConfModeChanged(Sidebar, 0, r.streams, r.discard, false);
    EXPECT_EQ(r.items, o.layout().chainItems().size()) << r.streams << " " << r.discard;
    EXPECT_EQ(r.items, o.chain().items.size()) << r.streams << " " << r.discard;
  }
}

TEST_F(ViewLayoutsTest, SidebarSpeakerChangeSwapsWithThePrevious) {
  owner.onConfModeChanged(Sidebar, 0, 6, false, false);
  for (uint32_t id = 2; id <= 5; ++id)
    owner.put(P(id).video());
  owner.onPrimaryPresenterChanged(2);
  // Taken while 2 is the primary, so 3 must still be in the strip. Its index is kept to check that
  // 2 lands in exactly the slot that 3 gives up.
  const Ids before = secondary();
  const auto at = std::find(before.begin(), before.end(), 3u);
  ASSERT_NE(before.end(), at);
  owner.onPrimaryPresenterChanged(3);
  EXPECT_EQ(3u, owner.last().primaryID);
  const Ids after = secondary();
  EXPECT_EQ(2u, after[static_cast<size_t>(at - before.begin())]);
  EXPECT_EQ(after.end(), std::find(after.begin(), after.end(), 3u));
  EXPECT_EQ(2u, sidebar().previousSpeakerID());
}

TEST_F(ViewLayoutsTest, SidebarPinnedSlotsAreNeverVictims) {
  // Three streams give one primary and two strip slots, so with 2 speaking, two of the sessions 3
  // to 6 are always out of view and can be offered for insertion.
  owner.onConfModeChanged(Sidebar, 0, 3, false, false);
  for (uint32_t id = 2; id <= 6; ++id)
    owner.put(P(id).video());
  owner.onPrimaryPresenterChanged(2);
  const Ids shown = secondary();
  ASSERT_EQ(2u, shown.size());
  // shown[0] already sits in slot 1, so this pins it where it is and leaves slot 2 as the only one
  // that can be replaced.
  owner.onPresenterSelected(1, shown[0]);
  Ids now = secondary();
  // Zero means not found. The search starts at 3 because 2 is the primary and is missing from the
  // strip for that reason.
  uint32_t out = 0;
  for (uint32_t id = 3; id <= 6 && !out; ++id)
    if (std::find(now.begin(), now.end(), id) == now.end()) out = id;
  ASSERT_NE(0u, out);
  EXPECT_TRUE(sidebar().insertParticipant(*owner.findParticipant(out), false));
  now = secondary();
  EXPECT_EQ(shown[0], now[0]); // the pinned slot kept its session
  EXPECT_EQ(out, now[1]);
  // Now both strip slots are pinned, so the next insertion has no victim: it must return false and
  // leave the strip as it was.
  owner.onPresenterSelected(2, out);
  uint32_t other = 0;
  for (uint32_t id = 3; id <= 6 && !other; ++id)
    if (std::find(now.begin(), now.end(), id) == now.end()) other = id;
  EXPECT_FALSE(sidebar().insertParticipant(*owner.findParticipant(other), false));
  EXPECT_EQ(now, secondary());
}

TEST_F(ViewLayoutsTest, SidebarLocalSpeakerWithAnAudioOnlyCandidate) {
  owner.onConfModeChanged(Sidebar, 0, 6, false, false);
  owner.put(P(1).video());
  owner.put(P(2).audio());
  // The only remote session has no video, so the local one stays primary. Session 2 is then
  // reported as the replacement instead of filling a strip slot, and the other slots stay 0.
  EXPECT_EQ(1u, owner.primaryPresenterID());
  const auto& c = owner.last();
  EXPECT_EQ(2u, c.replacementID);
  for (size_t i = 1; i < c.items.size(); ++i)
    EXPECT_EQ(0u, c.items[i]) << i;
}

TEST_F(ViewLayoutsTest, SidebarTimerPromotesTopSpeakersWithVideoOnly) {
  // Both runs are the same except for the video of session 7, so a different outcome can come only
  // from that.
  for (bool video : {true, false}) {
    RelayOwner o;
    o.setOwnSessionID(1);
    o.onConfModeChanged(Sidebar, 0, 3, false, false);
    for (uint32_t id = 2; id <= 6; ++id)
      o.put(P(id).video());
    o.put(video ? Participant(P(7).video()) : Participant(P(7).audio()));
    o.onPrimaryPresenterChanged(2);
    // Pins the speaker to slot 0, so that session 7 can only come in through the strip, which is
    // why the last check wants an index of at least 1.
    o.onPresenterSelected(0, 2);
    EXPECT_EQ(-1, o.last().findItem(7));
    o.table[7].speakerRank = 5; // read by the timer's refresh
    bool promoted = false;
    // The promotion may come on any tick, so the results are or-ed together. The loop does not
    // stop at the first success, so session 7 must also still be in view after the remaining
    // ticks.
    for (int tick = 0; tick < 20; ++tick)
      promoted |= o.onTimerEvent(1000);
    EXPECT_EQ(video, promoted);
    EXPECT_EQ(video, o.last().findItem(7) >= 1);
  }
}

TEST_F(ViewLayoutsTest, SidebarForwardRewindByOne) {
  LogLines log;
  owner.onConfModeChanged(Sidebar, 0, 6, false, false);
  for (uint32_t id = 2; id <= 9; ++id)
    owner.put(P(id).video());
  Ids stack = owner.stackIds();
  ASSERT_GE(stack.size(), 7u);
  // Builds the expected order after one step forward: a stack a b c d e f g h becomes b c d e f g
  // h a. The first five entries, one for each strip slot, form the full snapshot.
  std::rotate(stack.begin(), stack.begin() + 1, stack.end());
  owner.onRewind(RewindForward, 1);
  std::string full = "Full snapshot: ";
  for (size_t i = 0; i < 5; ++i)
    full += "[" + std::to_string(stack[i]) + "]";
  EXPECT_EQ(1u, log.count(full));
  // Of the five expected sessions only the last one still needs a slot. It goes into the slot at
  // the head, which is the first of the strip, and the head then moves from 0 to 1. The other
  // slots need no change.
  EXPECT_EQ(1u, log.count("Remained snapshot: [" + std::to_string(stack[4]) + "]"));
  EXPECT_EQ(1u, log.count("Rewind head is set to source#0"));
  EXPECT_EQ(stack[4], secondary()[0]); // the slot at the head
  EXPECT_EQ(1, sidebar().rewindHead());
  EXPECT_TRUE(owner.last().rewinding);
}

TEST_F(ViewLayoutsTest, GalleryPaging) {
  LogLines log;
  owner.onConfModeChanged(Gallery, 0, 4, false, false);
  for (uint32_t id = 2; id <= 8; ++id)
    owner.put(P(id));
  const Ids stack = owner.stackIds();
  ASSERT_EQ(7u, stack.size());
  // Seven sessions at four per page make two pages, with three sessions on the last one.
  EXPECT_EQ(std::make_pair(2u, 3u), gallery().rewindPages());
  // A step of 4, the number of streams, moves by a page. The second page would start at 4 and show
  // three sessions, so the view is pulled back to 3 to stay full, and stack[3] appears on both
  // pages.
  owner.onRewind(RewindForward, 4);
  EXPECT_EQ(Ids(stack.begin() + 3, stack.end()), owner.last().items); // the last page full
  EXPECT_EQ(1u, log.count("Rewinded page is 1"));
  owner.onRewind(RewindForward, 4);
  EXPECT_EQ(Ids(stack.begin(), stack.begin() + 4), owner.last().items);
  EXPECT_EQ(1u, log.count("Current page is 1 out of 2"));
  EXPECT_EQ(1u, log.count("Rewinded page is 0"));
  owner.onRewind(RewindBack, 4); // wraps to the last page
  EXPECT_EQ(Ids(stack.begin() + 3, stack.end()), owner.last().items);
  // Scrolling by one wraps around the stack.
  owner.onRewind(RewindBack, 5);
  // The offset on the last page is 4 although the view starts at 3. Five back from there gives -1,
  // and adding the stack size of 7 gives 6.
  EXPECT_EQ(6u, gallery().offset()); // 4 - 5, wrapped
  EXPECT_EQ(0u, owner.last().primaryID);
}

TEST_F(ViewLayoutsTest, GalleryScrollingAndLeaves) {
  owner.onConfModeChanged(Gallery, 0, 3, false, false);
  for (uint32_t id = 2; id <= 6; ++id)
    owner.put(P(id));
  const Ids stack = owner.stackIds();
  owner.onRewind(RewindForward, 2);
  EXPECT_EQ((Ids{stack[2], stack[3], stack[4]}), owner.last().items);
  owner.onRewind(RewindForward, 2);
  // The offset is now 4, the last of five entries, so the view continues from the start of the
  // stack.
  EXPECT_EQ((Ids{stack[4], stack[0], stack[1]}), owner.last().items);
  owner.onRewind(RewindBack, 6); // 6 mod 5 = 1 back
  EXPECT_EQ(3u, gallery().offset());
  // With more than one page a leaver's place goes to the last entry.
  LogLines log;
  // Read again because the expectations below depend on the positions just before the removals,
  // with the offset at 3.
  const Ids now = owner.stackIds();
  owner.remove(now[1]);
  EXPECT_EQ(1u, log.count("Replacing session(" + std::to_string(now[1]) + ") with session(" +
                          std::to_string(now[4]) + ")"));
  EXPECT_EQ((Ids{now[0], now[4], now[2], now[3]}), owner.stackIds());
  // Four entries remain, so index 3 is still valid and the view does not jump. Filling the gap
  // from the end also keeps the other sessions in their places.
  EXPECT_EQ(3u, gallery().offset());
  owner.remove(now[0]); // still two pages: now[3] takes its place
  EXPECT_EQ((Ids{now[3], now[4], now[2]}), owner.stackIds());
  EXPECT_EQ(0u, gallery().offset()); // was past the end
  EXPECT_EQ((Ids{now[3], now[4], now[2]}), owner.last().items);
  // Three entries fit on one page, so the rest simply close up and keep their order. The chain
  // still has three items, the last one padded with 0.
  owner.remove(now[4]); // one page: plain removal
  EXPECT_EQ((Ids{now[3], now[2]}), owner.stackIds());
  EXPECT_EQ((Ids{now[3], now[2], 0}), owner.last().items);
}

TEST_F(ViewLayoutsTest, GalleryVideoJoinerSwapsForward) {
  owner.onConfModeChanged(Gallery, 0, 2, false, false);
  for (uint32_t id = 2; id <= 6; ++id)
    owner.put(P(id).audio());
  const Ids stack = owner.stackIds();
  owner.put(P(7).video());
  // The newcomer is appended and then swapped with the first entry, which has no video: a b c d e
  // becomes 7 b c d e a. Only one older session moves.
  Ids expect = stack;
  expect.push_back(7);
  std::swap(expect[0], expect[5]);
  EXPECT_EQ(expect, owner.stackIds());
  EXPECT_EQ((Ids{7, stack[1]}), owner.last().items);
}

TEST_F(ViewLayoutsTest, GallerySetupOrdersBySpeechAndVideo) {
  owner.put(P(1));
  owner.put(P(2).speech(5));
  owner.put(P(3).speech(0));
  owner.put(P(4).speech(9));
  owner.put(P(5).speech(0).video());
  owner.put(P(6).speech(1));
  // Set before the layout change, because the ordering is done when the gallery is set up over
  // sessions that have already joined.
  owner.capturing = true;
  owner.onConfModeChanged(Gallery, 0, 2, false, false);
  // Video first, then speakers by decreasing speech, then the silent; the
  // captured local session (silent, at index 2 or more) to the very front.
  const Ids s = owner.stackIds();
  ASSERT_EQ(6u, s.size());
  EXPECT_EQ(1u, s[0]);
  EXPECT_EQ(5u, s[1]);
  EXPECT_EQ((Ids{4, 2, 6}), Ids(s.begin() + 2, s.begin() + 5));
  EXPECT_EQ(3u, s[5]);
}

TEST_F(ViewLayoutsTest, RewindWithoutStreamsOrStackDoesNothing) {
  owner.onConfModeChanged(Gallery, 0, 0, false, false);
  owner.put(P(2));
  // Counted after the join, so that only a chain published by the rewind itself would change the
  // number. Here the stack has a session but there are no streams; the second half has streams but
  // an empty stack.
  const size_t chains = owner.chains.size();
  owner.onRewind(RewindForward, 3);
  EXPECT_EQ(chains, owner.chains.size());
  RelayOwner empty;
  empty.setOwnSessionID(1);
  empty.onConfModeChanged(Sidebar, 0, 6, false, false);
  const size_t c2 = empty.chains.size();
  empty.onRewind(RewindBack, 2);
  EXPECT_EQ(c2, empty.chains.size());
}

// ---- Streams router ---------------------------------------------------------------------------

PresentersRelay::Chain chainOf(const Ids& ids) {
  PresentersRelay::Chain c;
  for (uint32_t id : ids)
    c.pushItem(id);
  return c;
}

// Reduces the router's states to session and back slot, so that a whole assignment can be compared
// at once.
std::map<uint32_t, uint32_t> slots(const StreamsRouter& r) {
  std::map<uint32_t, uint32_t> out;
  for (const auto& s : r.states())
    out[s.first] = s.second.backSlot;
  return out;
}

TEST(StreamsRouter, SessionsKeepTheirSlots) {
  const uint32_t A = 10, B = 11, C = 12, D = 13;
  StreamsRouter r;
  r.onFrontChainUpdated(chainOf({0, A, B, C}));
  EXPECT_EQ((Ids{0, A, B, C}), r.backChain().items);
  r.onFrontChainUpdated(chainOf({0, C, A, B}));
  EXPECT_EQ((Ids{0, A, B, C}), r.backChain().items);
  // The front chain changed order while the back chain kept its own. C is at front position 1 and
  // back position 3, so frontType() takes a session to its front position and backType() takes a
  // front position to the back one.
  EXPECT_EQ(1u, r.frontType(C));
  EXPECT_EQ(3u, r.backType(1));

  StreamsRouter s;
  s.onFrontChainUpdated(chainOf({0, A, B, C}));
  // D takes slot 2, which B has just left, while A and C stay where they were.
  s.onFrontChainUpdated(chainOf({0, A, D, C}));
  EXPECT_EQ((Ids{0, A, D, C}), s.backChain().items);
  EXPECT_EQ(2u, slots(s)[D]);
  EXPECT_EQ(1u, s.states().count(B)); // kept one more update
  s.onFrontChainUpdated(chainOf({0, A, D, C}));
  EXPECT_EQ(0u, s.states().count(B));
  EXPECT_EQ((Ids{0, A, D, C}), s.backChain().items);

  StreamsRouter t;
  t.onFrontChainUpdated(chainOf({0, A, B}));
  // The chain grows from three items to four, and the slots are then given out anew in front
  // order. Slots are kept only between chains of equal length, a condition the random test
  // repeats.
  t.onFrontChainUpdated(chainOf({0, B, A, 0}));
  EXPECT_EQ((std::map<uint32_t, uint32_t>{{A, 2}, {B, 1}}), slots(t));
  // ~0u stands for no position, be it an unknown session, an index past the end or an empty item.
  EXPECT_EQ(~0u, t.frontType(C));
  EXPECT_EQ(~0u, t.backType(4));
  EXPECT_EQ(~0u, t.backType(3)); // an empty position
}

TEST(StreamsRouter, MasksAndShortage) {
  StreamsRouter r;
  r.onFrontChainUpdated(chainOf({0, 10, 0, 11}));
  EXPECT_EQ(0u, r.frontMask(1, 1)); // no back chain computed yet
  // The masks are built from the back chain, so they stay 0 until it has been computed for the
  // current front chain.
  r.backChain();
  EXPECT_EQ(1u, r.frontMask(1, 1));
  // The second argument limits how many bits are set, and a first argument of 1 includes bit 0.
  // Asking for two without it gives positions 1 and 3, as 2 is empty. Asking for five with it
  // finds only 0, 1 and 3, hence 0x0B.
  EXPECT_EQ(0x0Au, r.frontMask(0, 2));
  EXPECT_EQ(0x0Bu, r.frontMask(1, 5));
  EXPECT_EQ(0u, r.frontMask(1, 0));
  // Sessions that just left keep their states one more update, but their
  // slots go to the newcomers.
  StreamsRouter s;
  s.onFrontChainUpdated(chainOf({0, 1, 2}));
  s.onFrontChainUpdated(chainOf({0, 3, 4}));
  EXPECT_EQ((Ids{0, 3, 4}), s.backChain().items);
  EXPECT_EQ(4u, s.states().size());
  s.onFrontChainUpdated(chainOf({0, 4, 3}));
  EXPECT_EQ((Ids{0, 3, 4}), s.backChain().items);
  EXPECT_EQ(2u, s.states().size());
}

// ---- Seeded random sequences ------------------------------------------------------------------

void checkInvariants(RelayOwner& o, const std::string& where) {
  const Ids stack = o.stackIds();
  std::set<uint32_t> seen;
  for (uint32_t id : stack) {
    ASSERT_NE(0u, id) << where;
    ASSERT_TRUE(seen.insert(id).second) << "twice on the stack: " << id << " " << where;
  }
  const auto& chain = o.chain();
  // The chain is as long as the number of streams even with few sessions. Unused places hold 0, so
  // zeros may repeat and are left out of the duplicate check below.
  ASSERT_EQ(o.layout().numberOfStreams(), chain.items.size()) << where;
  std::set<uint32_t> inChain;
  for (uint32_t id : chain.items)
    if (id)
      ASSERT_TRUE(inChain.insert(id).second)
          << "twice in the chain: " << id << " " << where << " "
          << ::testing::PrintToString(chain.items) << " layout " << o.getViewLayout() << " discard "
          << o.layout().discardPrimary() << " sel " << ::testing::PrintToString(o.selections());
  if (o.getViewLayout() == Sidebar) {
    const auto& items = o.layout().chainItems();
    const auto& sidebar = dynamic_cast<const SidebarLayout&>(o.layout());
    // The primary presenter leaves the strip on every recomputation (its
    // predecessor takes its place); with a replacement (the local speaker)
    // the strip is cleared.
    const uint32_t primary = sidebar.primaryPresenter().id;
    for (const auto& sel : o.selections()) {
      // A pin is checked only if it can be honoured in the strip: slot 0 is the primary, a slot
      // may lie past the end after a change to fewer streams, and the pinned session may have
      // left.
      if (sel.first == 0 || sel.first >= items.size() || !o.findParticipant(sel.second) ||
          sel.second == primary || o.chain().replacementID)
        continue;
      ASSERT_EQ(sel.second, items[sel.first].participant.id)
          << "pinned slot " << sel.first << " lost its session " << sel.second << " " << where
          << " sel " << ::testing::PrintToString(o.selections()) << " chain "
          << ::testing::PrintToString(o.chain().items) << " primary " << primary << " active "
          << sidebar.activeSpeakerID() << " discard " << sidebar.discardPrimary() << " own held "
          << (o.findParticipant(1) != nullptr) << " cap " << o.capturing;
    }
  }
}

TEST(ViewLayoutsRandom, SequencesKeepTheInvariants) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    // All choices come from this one generator, so adding or moving a call to pick() changes every
    // later step of a seed. The argument must not be 0, as it is a divisor.
    auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
    RelayOwner::s_nowUs = 1000000;
    RelayOwner o;
    o.setOwnSessionID(1);
    o.onConfModeChanged(pick(2) ? Sidebar : Gallery, 0, 1 + pick(8), pick(2) == 0, false);
    // One router lives through the whole sequence, layout changes included. routed is the index of
    // the first published chain it has not yet seen, since one step may publish several or none.
    StreamsRouter router;
    size_t routed = 0;
    uint32_t nextId = 2;
    for (int step = 0; step < 250; ++step) {
      const unsigned op = pick(10);
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step) +
                                " op " + std::to_string(op);
      std::vector<uint32_t> ids;
      for (const auto& p : o.table)
        ids.push_back(p.first);
      // Zero stands for an empty table; the test also keeps pick() from dividing by 0.
      const uint32_t any = ids.empty() ? 0 : ids[pick(static_cast<unsigned>(ids.size()))];
      switch (op) {
      case 0:
      case 1: {
        // Ids run from 1 to 40 and then repeat, so a put may also update a session that is
        // present, or bring in the local session 1.
        P p(nextId++ % 40 + 1);
        if (pick(2)) p.video(pick(3) != 0);
        if (pick(3) == 0) p.rank(pick(5));
        o.put(p);
        break;
      }
      case 2:
        if (any) o.remove(any);
        break;
      case 3:
        o.onPrimaryPresenterChanged(pick(4) ? any : 0);
        break;
      // The slot is drawn from 0 up to and including the number of streams, so the index just past
      // the last slot is tried too.
      case 4:
        // A session is pinned to one slot at a time (the application moves
        // a pin by unpinning first).
        if (!o.isRewinding() && !o.hasSelectedParticipant(any))
          o.onPresenterSelected(pick(o.layout().numberOfStreams() + 1), any);
        break;
      case 5:
        o.onRewind(pick(2) ? RewindForward : RewindBack, 1 + pick(6));
        break;
      case 6:
      case 7:
        // The rank goes straight into the table, as in the timer test, so that the timer has to
        // pick it up. The check for 0 keeps the indexing from adding an entry for session 0.
        if (any) o.table[any].speakerRank = pick(6);
        RelayOwner::s_nowUs += 1000000;
        o.onTimerEvent(1000);
        break;
      case 8:
        o.onConfModeChanged(pick(2) ? Sidebar : Gallery, 0, 1 + pick(25), pick(3) == 0,
                            pick(4) == 0);
        break;
      case 9:
        // The local session is put again with video matching the capture state, which also brings
        // it back if an earlier step removed it.
        o.capturing = !o.capturing;
        o.put(P(1).video(o.capturing));
        break;
      }
      checkInvariants(o, where);
      // ASSERT macros leave only the function they stand in, so a failure inside checkInvariants()
      // has to be tested here to stop the run.
      if (::testing::Test::HasFatalFailure()) return;
      // Every published chain through the router: a session that stays in
      // the chain keeps its slot.
      for (; routed < o.chains.size(); ++routed) {
        // The states and the front chain are copied because the update below changes them;
        // references would compare the new state with itself.
        const auto before = router.states();
        const PresentersRelay::Chain prev = router.front();
        const auto& next = o.chains[routed];
        router.onFrontChainUpdated(next);
        const auto back = router.backChain();
        ASSERT_EQ(next.items.size(), back.items.size()) << where;
        if (!next.items.empty()) ASSERT_EQ(next.items[0], back.items[0]) << where;
        std::set<uint32_t> backIds;
        for (size_t i = 1; i < back.items.size(); ++i)
          if (back.items[i]) ASSERT_TRUE(backIds.insert(back.items[i]).second) << where;
        for (const auto& s : router.states()) {
          // States outlive their sessions by one update, so being in both maps is not enough. A
          // changed slot counts as a failure only if the session is past position 0 in both chains
          // and their lengths are equal.
          const auto it = before.find(s.first);
          if (it != before.end() && it->second.backSlot != s.second.backSlot &&
              next.findItem(s.first) >= 1 && prev.findItem(s.first) >= 1 &&
              next.items.size() == prev.items.size())
            ADD_FAILURE() << "session " << s.first << " moved from slot " << it->second.backSlot
                          << " to " << s.second.backSlot << " " << where;
        }
      }
    }
  }
}

} // namespace
