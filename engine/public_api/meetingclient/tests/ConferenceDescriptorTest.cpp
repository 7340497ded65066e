// The conference and group descriptors: fresh values, single and whole
// updates, roles without a group, and readers on four threads while the I/O
// thread updates (never a torn value nor half a group).

#include "ConferenceDescriptor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace tvrq;
using types::CallRole;
using types::MutePolicy;

TEST(ConferenceDescriptor, FreshValues) {
  const ConferenceDescriptor d;
  EXPECT_EQ(0u, d.getConferenceId());
  EXPECT_EQ(0u, d.getConferenceNumber());
  EXPECT_FALSE(d.isLocked());
  EXPECT_FALSE(d.isRecording());
  EXPECT_FALSE(d.isQA());
  EXPECT_EQ(0u, d.getCreationDateTime());
}

TEST(ConferenceDescriptor, SettersAndWholeUpdate) {
  ConferenceDescriptor d;
  d.setConferenceId(7);
  // Forty bits set, so a number cut to 32 bits anywhere on the way would come back as 4294967295
  // and fail.
  d.setConferenceNumber(0xFFFFFFFFFFull);
  d.setLocked(true);
  d.setRecording(true);
  d.setQA(true);
  EXPECT_EQ(7u, d.getConferenceId());
  EXPECT_EQ(0xFFFFFFFFFFull, d.getConferenceNumber());
  EXPECT_TRUE(d.isLocked() && d.isRecording() && d.isQA());

  // The largest values of 32 and 64 bits check the full width again. The flags mix false over a
  // set value with true, which shows that the update replaces the state and does not merely add to
  // it.
  ConferenceState s;
  s.conferenceId = 4294967295u;
  s.conferenceNumber = 18446744073709551615ull;
  s.locked = false;
  s.recording = false; // clears what setRecording(true) set
  s.qa = true;
  s.creationDateTime = 1766000000u;
  d.updateConference(s);
  EXPECT_EQ(4294967295u, d.getConferenceId());
  EXPECT_EQ(18446744073709551615ull, d.getConferenceNumber());
  EXPECT_FALSE(d.isLocked());
  EXPECT_FALSE(d.isRecording());
  EXPECT_TRUE(d.isQA());
  EXPECT_EQ(1766000000u, d.getCreationDateTime());
}

// Roles are plain ints so that the table can also hold values that have no group, or no name in
// the enum.
struct GroupCase {
  int role;
  int expectedRole; // 0 when the role has no group
};

class GroupDescriptorRoles : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GroupDescriptorRoles, FreshEntry) {
  const GroupDescriptor g;
  // Asking for a role without a group is allowed: it returns a state with role 0 and the same
  // defaults as a fresh group.
  const GroupState s = g.getGroupState(static_cast<CallRole>(GetParam().role));
  EXPECT_EQ(GetParam().expectedRole, static_cast<int>(s.role));
  EXPECT_EQ(MutePolicy::Off, s.mutePolicy);
  EXPECT_FALSE(s.hold || s.videoAllowed || s.screenSharingAllowed || s.chatAllowed);
}

// Roles 1, 2, 4 and 5 have a group. The gap at 3, the large 129 and 130, and -1 would go wrong if
// the role were used unchecked as an index into a small table.
INSTANTIATE_TEST_SUITE_P(Table, GroupDescriptorRoles,
                         ::testing::Values(GroupCase{1, 1}, GroupCase{2, 2}, GroupCase{4, 4},
                                           GroupCase{5, 5}, GroupCase{0, 0}, GroupCase{3, 0},
                                           GroupCase{129, 0}, GroupCase{130, 0}, GroupCase{-1, 0}));

// Sets each field away from its fresh value, so an entry changed by mistake, or one left
// unchanged, can be told apart.
GroupState fullState(CallRole role) {
  GroupState s;
  s.role = role;
  s.mutePolicy = MutePolicy::Relaxed;
  s.hold = s.videoAllowed = s.screenSharingAllowed = s.chatAllowed = true;
  return s;
}

TEST(GroupDescriptor, UpdateReplacesOnlyItsRolesEntry) {
  GroupDescriptor g;
  g.updateGroup(fullState(CallRole::Panelist)); // no group: nothing changes
  g.updateGroup(fullState(CallRole::CoHost));
  for (CallRole r : {CallRole::Moderator, CallRole::Speaker, CallRole::Listener, CallRole::Team})
    EXPECT_FALSE(g.getGroupState(r).hold) << static_cast<int>(r);
  g.updateGroup(fullState(CallRole::Team));
  const GroupState team = g.getGroupState(CallRole::Team);
  EXPECT_EQ(CallRole::Team, team.role);
  EXPECT_EQ(MutePolicy::Relaxed, team.mutePolicy);
  EXPECT_TRUE(team.hold && team.videoAllowed && team.screenSharingAllowed && team.chatAllowed);
  for (CallRole r : {CallRole::Moderator, CallRole::Speaker, CallRole::Listener}) {
    const GroupState s = g.getGroupState(r);
    EXPECT_EQ(r, s.role);
    EXPECT_FALSE(s.hold || s.chatAllowed);
  }
  // Just the role and chat are set; the other fields keep their defaults. As Team was full before,
  // hold must go from true to false and the mute policy from Relaxed to Off.
  GroupState partial;
  partial.role = CallRole::Team;
  partial.chatAllowed = true;
  g.updateGroup(partial); // the whole entry is replaced
  const GroupState after = g.getGroupState(CallRole::Team);
  EXPECT_TRUE(after.chatAllowed);
  EXPECT_FALSE(after.hold || after.videoAllowed || after.screenSharingAllowed);
  EXPECT_EQ(MutePolicy::Off, after.mutePolicy);
}

// The writer stands for the notification handlers on the I/O thread; four
// readers stand for the session API's callers.
TEST(ConferenceDescriptorThreads, ReadersNeverSeeHalfAnUpdate) {
  ConferenceDescriptor conference;
  GroupDescriptor groups;
  std::atomic<bool> done{false};
  // Readers count mismatches here and the main thread checks the sum once they have finished.
  std::atomic<int> torn{0};
  std::atomic<long> reads{0};

  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      long n = 0;
      // At least 1000 rounds even if the writer is done before this thread gets going; four
      // readers make the 4000 expected at the end.
      while (!done.load() || n < 1000) {
        // Every number the writer stores has equal halves.
        const uint64_t number = conference.getConferenceNumber();
        // For k = 5 the number is 0x0000000500000005. A read mixing 5 and 6 has unequal halves,
        // while the initial 0 passes.
        if ((number >> 32) != (number & 0xFFFFFFFFu)) ++torn;
        for (CallRole r : {CallRole::Speaker, CallRole::Team}) {
          const GroupState s = groups.getGroupState(r);
          // The mute policy tells which state was written, and the four flags must agree with it.
          // The two roles are updated one after the other, so they are not compared with each
          // other.
          const bool on = s.mutePolicy == MutePolicy::Strict;
          if (s.role != r || s.hold != on || s.videoAllowed != on || s.screenSharingAllowed != on ||
              s.chatAllowed != on)
            ++torn;
        }
        ++n;
      }
      reads += n;
    });

  for (uint32_t k = 1; k <= 20000; ++k) {
    ConferenceState s;
    s.conferenceId = k;
    s.conferenceNumber = (uint64_t(k) << 32) | k;
    // Odd k turns everything on and even k everything off, so consecutive updates differ in each
    // flag and a mixed read is visible.
    s.locked = s.recording = s.qa = k & 1;
    s.creationDateTime = k;
    conference.updateConference(s);
    for (CallRole r : {CallRole::Speaker, CallRole::Team}) {
      GroupState g;
      g.role = r;
      const bool on = k & 1;
      g.mutePolicy = on ? MutePolicy::Strict : MutePolicy::Off;
      g.hold = g.videoAllowed = g.screenSharingAllowed = g.chatAllowed = on;
      groups.updateGroup(g);
    }
  }
  done = true;
  // The readers use the descriptors and counters by reference, so they must end before the totals
  // are read and before those locals go away.
  for (std::thread& t : readers)
    t.join();
  EXPECT_EQ(0, torn.load());
  EXPECT_GE(reads.load(), 4000);
  EXPECT_EQ(20000u, conference.getConferenceId());
}

} // namespace
