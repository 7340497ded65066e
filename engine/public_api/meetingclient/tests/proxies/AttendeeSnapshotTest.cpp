// The detached attendee snapshot: what it copies, what it computes from its
// copy, its defaults, and that it outlives its source.

#include "proxies/MeetingAttendeeData.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <memory>
#include <set>
#include <string>

namespace {

using tvrq::ActiveSpeakerState;
using tvrq::MeetingAttendeeReadonly;
using tvrq::meeting::MeetingAttendeeData;
namespace types = tvrq::types;

// A live attendee with a distinct value in every property. Its derived
// readings answer the opposite of what its stored values say, so a snapshot
// that copied them instead of computing its own would show it.
class LiveAttendee : public MeetingAttendeeData {
public:
  // Every bool here is set to true because a default-built MeetingAttendeeData reads false for
  // each of them, as the Defaults test checks. A flag that the snapshot failed to take over would
  // therefore stay false and fail expectSameReadings. A property added to the class needs a
  // non-default value here and a line in that helper.
  LiveAttendee() {
    customizedName = true;
    alive = true;
    localAttendee = true;
    id = 0x80000001u;
    audioKey = -7;
    displayName = "Ann \"the host\" O'Neil";
    name = "ann";
    phoneNumber = "+15550100";
    calledNumber = "18005550100";
    // 0x1F sets all five bits that the media flags table below gives a meaning to, so hasAudio
    // computed from this value is true while the override below answers false.
    mediaFlags = 0x1F;
    role = types::CallRole::Moderator;
    extraRole = types::CallRole::CoHost;
    tags = 6;
    origin = types::CallOrigin::PrivateASD;
    createTime = 1700000000u;
    videoEnabled = true;
    videoAllowed = true;
    muteActual = true;
    muteStrict = true;
    // Self and moderator policies differ from each other and from the default Off, so mixing up
    // the two shows as well as leaving one out.
    muteSelf = types::MutePolicy::Relaxed;
    muteModerator = types::MutePolicy::Strict;
    muteQA = types::MutePolicy::Relaxed;
    hold = true;
    holdSelf = true;
    holdModerator = true;
    room = 3;
    qaRequest = true;
    qaTalk = true;
    primaryIdentifier = "primary";
    secondaryIdentifier = "secondary";
    speakerLevel = 0xFFFFFFFFu;
    activeSpeakerState = ActiveSpeakerState::Passive;
    // 123456789 microseconds is 2 minutes 3.456789 seconds past midnight. The fraction is there so
    // that a copy rounded to whole seconds would compare unequal.
    activeSpeakerUpdateTime = boost::posix_time::ptime(boost::gregorian::date(2026, 12, 18),
                                                       boost::posix_time::microseconds(123456789));
    bundling = true;
    // Wider than 32 bits on purpose: cut to 32 bits it would become 0x90ABCDEF and the comparison
    // would fail.
    subscriptionId = 0x1234567890ABCDEFull;
    broadcasterType = 2;
    moderatorConsole = true;
    reaction = 0x1F44D;
    inLobby = true;
  }
  // With muteActual true this answers false, whereas a plain MeetingAttendeeData holding the same
  // value answers true. The other overrides contradict their stored values in the same way, for
  // example isActive against the Passive state and isInRoom against room 3.
  bool isMuted() const override { return !muteActual; }
  bool hasAudio() const override { return false; }
  bool isActive() const override { return true; }
  bool isBroadcaster() const override { return false; }
  bool hasReaction() const override { return false; }
  bool isInRoom(int) const override { return false; }
};

// Compares the stored values through the read-only interface. The computed readings are left to
// expectSameDerived, because a LiveAttendee disagrees with its own snapshot on those by design.
// EXPECT does not stop at a mismatch, so one run reports all the properties that differ.
void expectSameReadings(const MeetingAttendeeReadonly& a, const MeetingAttendeeReadonly& b) {
  EXPECT_EQ(a.hasCustomizedName(), b.hasCustomizedName());
  EXPECT_EQ(a.isAlive(), b.isAlive());
  EXPECT_EQ(a.isLocalAttendee(), b.isLocalAttendee());
  EXPECT_EQ(a.getId(), b.getId());
  EXPECT_EQ(a.getAudioKey(), b.getAudioKey());
  EXPECT_EQ(a.getDisplayName(), b.getDisplayName());
  EXPECT_EQ(a.getName(), b.getName());
  EXPECT_EQ(a.getPhoneNumber(), b.getPhoneNumber());
  EXPECT_EQ(a.getCalledNumber(), b.getCalledNumber());
  EXPECT_EQ(a.getMediaFlags(), b.getMediaFlags());
  EXPECT_EQ(a.getRole(), b.getRole());
  EXPECT_EQ(a.getExtraRole(), b.getExtraRole());
  EXPECT_EQ(a.getTags(), b.getTags());
  EXPECT_EQ(a.getOrigin(), b.getOrigin());
  EXPECT_EQ(a.getCreateTime(), b.getCreateTime());
  EXPECT_EQ(a.hasVideoEnabled(), b.hasVideoEnabled());
  EXPECT_EQ(a.isVideoAllowed(), b.isVideoAllowed());
  EXPECT_EQ(a.hasMuteActual(), b.hasMuteActual());
  EXPECT_EQ(a.hasMuteStrict(), b.hasMuteStrict());
  EXPECT_EQ(a.hasMuteSelf(), b.hasMuteSelf());
  EXPECT_EQ(a.hasMuteModerator(), b.hasMuteModerator());
  EXPECT_EQ(a.hasMuteQA(), b.hasMuteQA());
  EXPECT_EQ(a.hasHold(), b.hasHold());
  EXPECT_EQ(a.hasHoldSelf(), b.hasHoldSelf());
  EXPECT_EQ(a.hasHoldModerator(), b.hasHoldModerator());
  EXPECT_EQ(a.conferenceRoom(), b.conferenceRoom());
  EXPECT_EQ(a.hasQARequest(), b.hasQARequest());
  EXPECT_EQ(a.hasQATalk(), b.hasQATalk());
  EXPECT_EQ(a.getPrimaryIdentifier(), b.getPrimaryIdentifier());
  EXPECT_EQ(a.getSecondaryIdentifier(), b.getSecondaryIdentifier());
  EXPECT_EQ(a.getSpeakerLevel(), b.getSpeakerLevel());
  EXPECT_EQ(a.getActiveSpeakerState(), b.getActiveSpeakerState());
  EXPECT_EQ(a.getActiveSpeakerUpdateTime(), b.getActiveSpeakerUpdateTime());
  EXPECT_EQ(a.hasBundling(), b.hasBundling());
  EXPECT_EQ(a.subscriptionID(), b.subscriptionID());
  EXPECT_EQ(a.getBroadcasterType(), b.getBroadcasterType());
  EXPECT_EQ(a.isModeratorConsole(), b.isModeratorConsole());
  EXPECT_EQ(a.reactionEmoji(), b.reactionEmoji());
  EXPECT_EQ(a.isInLobby(), b.isInLobby());
}

// Suits two plain MeetingAttendeeData objects only; passing a LiveAttendee would fail on its
// contradicting overrides.
void expectSameDerived(const MeetingAttendeeReadonly& a, const MeetingAttendeeReadonly& b) {
  EXPECT_EQ(a.isMuted(), b.isMuted());
  EXPECT_EQ(a.hasAudio(), b.hasAudio());
  EXPECT_EQ(a.hasScreenSharing(), b.hasScreenSharing());
  EXPECT_EQ(a.hasVideo(), b.hasVideo());
  EXPECT_EQ(a.isScreenSharingPresenter(), b.isScreenSharingPresenter());
  EXPECT_EQ(a.isVideoPresenter(), b.isVideoPresenter());
  EXPECT_EQ(a.isIdle(), b.isIdle());
  EXPECT_EQ(a.isPassive(), b.isPassive());
  EXPECT_EQ(a.isActive(), b.isActive());
  EXPECT_EQ(a.isBroadcaster(), b.isBroadcaster());
  EXPECT_EQ(a.hasReaction(), b.hasReaction());
  // Covers numbers below -1, -1 itself, room 0, the attendee's own room 3 and a neighbouring room,
  // since isInRoom treats these differently. The streamed number tells which one failed.
  for (int room : {-5, -2, -1, 0, 3, 4})
    EXPECT_EQ(a.isInRoom(room), b.isInRoom(room)) << room;
}

TEST(AttendeeSnapshot, CopiesStoredReadingsAndComputesTheDerivedOnes) {
  const LiveAttendee live;
  const MeetingAttendeeData snap(live);
  expectSameReadings(live, snap);
  // Computed from the copy, not read from the source's derived readings.
  EXPECT_TRUE(snap.isMuted());
  // Follows from bit 0 of the copied 0x1F; the source itself answers false. Each expectation down
  // to isInRoom(3), apart from isPassive, is likewise the opposite of a LiveAttendee override.
  EXPECT_TRUE(snap.hasAudio());
  EXPECT_FALSE(snap.isActive());
  EXPECT_TRUE(snap.isPassive());
  EXPECT_TRUE(snap.isBroadcaster());
  EXPECT_TRUE(snap.hasReaction());
  EXPECT_TRUE(snap.isInRoom(3));
}

TEST(AttendeeSnapshot, SnapshotOfASnapshotAnswersAlike) {
  const LiveAttendee live;
  const MeetingAttendeeData first(live);
  // The cast selects the constructor that takes the read-only interface. Passing first directly
  // would match the copy constructor better and leave that path untested here.
  const MeetingAttendeeData second(static_cast<const MeetingAttendeeReadonly&>(first));
  expectSameReadings(first, second);
  expectSameDerived(first, second);
  const MeetingAttendeeData copy = second; // member-wise copy
  expectSameReadings(first, copy);
  expectSameDerived(first, copy);
}

TEST(AttendeeSnapshot, OutlivesItsSource) {
  auto live = std::make_unique<LiveAttendee>();
  const MeetingAttendeeData snap(*live);
  // Destroys the source before anything is read, so a snapshot that kept a reference or pointer
  // into it, for instance to the display name's characters, would be reading freed memory.
  live.reset();
  EXPECT_EQ(0x80000001u, snap.getId());
  EXPECT_EQ("Ann \"the host\" O'Neil", snap.getDisplayName());
  EXPECT_EQ(0x1234567890ABCDEFull, snap.subscriptionID());
}

// One row: the room the attendee is in, the number passed to isInRoom, and the expected answer.
struct RoomCase {
  int attendeeRoom;
  int asked;
  bool inRoom;
};

class AttendeeSnapshotRooms : public ::testing::TestWithParam<RoomCase> {};

TEST_P(AttendeeSnapshotRooms, IsInRoom) {
  MeetingAttendeeData d;
  d.room = GetParam().attendeeRoom;
  EXPECT_EQ(GetParam().inRoom, d.isInRoom(GetParam().asked));
}

// Asking for a number below -1 is true whatever the room, as with {3, -2} and {0, -100}. From -1
// upwards the two numbers must be equal: {-1, -1} and {0, 0} are true, {3, -1} and {4, 3} are
// false.
INSTANTIATE_TEST_SUITE_P(Table, AttendeeSnapshotRooms,
                         ::testing::Values(RoomCase{-1, -2, true}, RoomCase{3, -2, true},
                                           RoomCase{0, -100, true}, RoomCase{-1, -1, true},
                                           RoomCase{3, -1, false}, RoomCase{0, -1, false},
                                           RoomCase{3, 3, true}, RoomCase{-1, 3, false},
                                           RoomCase{4, 3, false}, RoomCase{0, 0, true}));

// A raw flag word and the five readings expected from it, in the order in which the test checks
// them.
struct FlagCase {
  uint32_t flags;
  bool audio, screen, video, screenPresenter, videoPresenter;
};

class AttendeeSnapshotMediaFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(AttendeeSnapshotMediaFlags, Bits) {
  MeetingAttendeeData d;
  d.mediaFlags = GetParam().flags;
  EXPECT_EQ(GetParam().audio, d.hasAudio());
  EXPECT_EQ(GetParam().screen, d.hasScreenSharing());
  EXPECT_EQ(GetParam().video, d.hasVideo());
  EXPECT_EQ(GetParam().screenPresenter, d.isScreenSharingPresenter());
  EXPECT_EQ(GetParam().videoPresenter, d.isVideoPresenter());
}

// Values 1, 2 and 4 each turn on a single reading. 0x18 turns on both presenter readings without
// screen sharing or video, so presenting must not be derived from those. 0xFFFFFFE0 has every bit
// except the low five and must give nothing, which rules out a plain non-zero test.
INSTANTIATE_TEST_SUITE_P(Table, AttendeeSnapshotMediaFlags,
                         ::testing::Values(FlagCase{0, false, false, false, false, false},
                                           FlagCase{1, true, false, false, false, false},
                                           FlagCase{2, false, true, false, false, false},
                                           FlagCase{4, false, false, true, false, false},
                                           FlagCase{0x18, false, false, false, true, true},
                                           FlagCase{0x1F, true, true, true, true, true},
                                           FlagCase{0xFFFFFFE0u, false, false, false, false,
                                                    false}));

// The state is kept as a raw number so that rows can also hold values matching none of the three
// readings.
struct StateCase {
  uint32_t state;
  bool idle, passive, active;
};

class AttendeeSnapshotSpeakerState : public ::testing::TestWithParam<StateCase> {};

TEST_P(AttendeeSnapshotSpeakerState, ExactlyOneOrNone) {
  MeetingAttendeeData d;
  d.activeSpeakerState = static_cast<ActiveSpeakerState>(GetParam().state);
  EXPECT_EQ(GetParam().idle, d.isIdle());
  EXPECT_EQ(GetParam().passive, d.isPassive());
  EXPECT_EQ(GetParam().active, d.isActive());
}

// States 0, 1 and 2 give idle, passive and active. For 3 and 0xFFFFFFFF all three are false, so no
// reading may be written as the negation of the other two or as a "greater than" comparison.
INSTANTIATE_TEST_SUITE_P(Table, AttendeeSnapshotSpeakerState,
                         ::testing::Values(StateCase{0, true, false, false},
                                           StateCase{1, false, true, false},
                                           StateCase{2, false, false, true},
                                           StateCase{3, false, false, false},
                                           StateCase{0xFFFFFFFFu, false, false, false}));

TEST(AttendeeSnapshot, Defaults) {
  const MeetingAttendeeData d;
  // All of these must be false; as they form one expression, a failure does not name the reading
  // responsible.
  EXPECT_FALSE(d.isAlive() || d.isLocalAttendee() || d.hasHold() || d.hasHoldSelf() ||
               d.hasHoldModerator() || d.hasVideoEnabled() || d.isVideoAllowed() ||
               d.hasMuteActual() || d.hasMuteStrict() || d.hasQARequest() || d.hasQATalk() ||
               d.hasBundling() || d.isModeratorConsole() || d.isInLobby() || d.hasCustomizedName());
  EXPECT_EQ(0u, d.getId());
  EXPECT_EQ(0, d.getAudioKey());
  EXPECT_EQ(0u, d.getMediaFlags());
  EXPECT_EQ(0, static_cast<int>(d.getRole()));
  EXPECT_EQ(0, static_cast<int>(d.getExtraRole()));
  EXPECT_EQ(0u, d.getTags());
  // The default room is 0, not -1, so by the room table a fresh object is in room 0 and not in
  // room -1.
  EXPECT_EQ(0, d.conferenceRoom());
  EXPECT_EQ(0u, d.getSpeakerLevel());
  EXPECT_EQ(types::MutePolicy::Off, d.hasMuteSelf());
  EXPECT_EQ(types::MutePolicy::Off, d.hasMuteModerator());
  EXPECT_EQ(types::MutePolicy::Off, d.hasMuteQA());
  EXPECT_EQ(0u, d.getCreateTime());
  EXPECT_TRUE(d.isIdle());
  EXPECT_EQ(0u, d.reactionEmoji());
  EXPECT_FALSE(d.hasReaction());
  EXPECT_EQ(0u, d.getBroadcasterType());
  EXPECT_FALSE(d.isBroadcaster());
  // Unlike the roles, whose default is 0, the origin starts at -1, so zero-filling the object
  // would not give the right defaults.
  EXPECT_EQ(-1, static_cast<int>(d.getOrigin()));
  EXPECT_EQ(0u, d.subscriptionID());
  // A default-constructed ptime holds this special value, which marks that no update time has been
  // set.
  EXPECT_TRUE(d.getActiveSpeakerUpdateTime().is_not_a_date_time());
  EXPECT_TRUE(d.getName().empty() && d.getDisplayName().empty() && d.getPhoneNumber().empty() &&
              d.getCalledNumber().empty() && d.getPrimaryIdentifier().empty() &&
              d.getSecondaryIdentifier().empty());
}

// Both readings mean "code is not zero". 0xFFFFFFFF is included because a signed "greater than
// zero" check would take it for -1 and answer false.
TEST(AttendeeSnapshot, ReactionAndBroadcasterFollowTheirCodes) {
  MeetingAttendeeData d;
  for (uint32_t code : {0u, 1u, 0x1F44Du, 0xFFFFFFFFu}) {
    d.reaction = code;
    d.broadcasterType = code;
    EXPECT_EQ(code != 0, d.hasReaction()) << code;
    EXPECT_EQ(code != 0, d.isBroadcaster()) << code;
  }
}

} // namespace
