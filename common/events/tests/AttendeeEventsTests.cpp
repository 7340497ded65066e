// Every row of the attendee and bundled-attendee families, each through its
// own delegate, manager and adaptor, and the active-speaker chain.

#include "Support/FamilyRows.h"
#include "Support/RecordingSubscribers.h"

#include "TR3/Delegates/AttendeeNotificationsDelegate.h"
#include "UI/adaptors/AttendeeNotificationsAdaptor.h"

namespace {

typedef tvrq::AttendeeNotifications Sdk;
typedef FamilyRow<Sdk> Row;
typedef tvrq::types::MutePolicy Policy;

class AttendeeEventsTest : public EventsTest, public ::testing::WithParamInterface<Row> {};

// The same SDK call through the single-session delegate reaches only the
// plain subscribers, through the bundled delegate only the bundled ones.
TEST_P(AttendeeEventsTest, RowReachesOnlyTheChainOfItsDelegate) {
  const Row& row = GetParam();
  RecordingAttendee<false> plain;
  RecordingAttendee<true> bundled;
  tvrq::IAttendeeNotificationsDelegate* single = wiring->attendeeDelegate.get();
  tvrq::IBundledAttendeeNotificationsDelegate* bundle = wiring->bundledAttendeeDelegate.get();

  onSdkThread([&] { row.raise(*single); });
  EXPECT_TRUE(plain.notes().empty());
  pump();
  EXPECT_EQ(row.ui, plain.notes());
  EXPECT_TRUE(bundled.notes().empty());

  plain.clearNotes();
  onSdkThread([&] { row.raise(*bundle); });
  pump();
  EXPECT_EQ(row.ui, bundled.notes());
  EXPECT_TRUE(plain.notes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AttendeeEventsTest,
    ::testing::Values(
        Row{"onAttendeeJoined", [](Sdk& s) { s.onAttendeeJoined(11); }, {"onAttendeeJoined 11"}},
        Row{"onAttendeeLeft", [](Sdk& s) { s.onAttendeeLeft(12); }, {"onAttendeeLeft 12"}},
        Row{"onAttendeeAssociate",
            [](Sdk& s) { s.onAttendeeAssociate(13, -1); },
            {"onAttendeeAssociate 13 -1"}},
        Row{"onAttendeeMediaChanged",
            [](Sdk& s) { s.onAttendeeMediaChanged(14, 0x15); },
            {"onAttendeeMediaChanged 14 21"}},
        Row{"onAttendeeCustomNameChangedDropsTheFlag",
            [](Sdk& s) { s.onAttendeeCustomNameChanged(15, "Ann \"A\" B", true); },
            {"onAttendeeCustomNameChanged 15 \"Ann \"A\" B\""}},
        Row{"onAttendeeCustomNameChangedEmpty",
            [](Sdk& s) { s.onAttendeeCustomNameChanged(15, "", false); },
            {"onAttendeeCustomNameChanged 15 \"\""}},
        Row{"onAttendeeSetCustomNameFailed",
            [](Sdk& s) { s.onAttendeeSetCustomNameFailed(16, 3); },
            {"onAttendeeSetCustomNameFailed 16 3"}},
        Row{"onAttendeeSetCallingNumberFailedStopsAtTheDelegate",
            [](Sdk& s) { s.onAttendeeSetCallingNumberFailed(17, 3); },
            {}},
        Row{"onAttendeeRoleChanged",
            [](Sdk& s) { s.onAttendeeRoleChanged(18, static_cast<tvrq::types::CallRole>(4)); },
            {"onAttendeeRoleChanged 18 4"}},
        Row{"onAttendeeCallingNumberChanged",
            [](Sdk& s) { s.onAttendeeCallingNumberChanged(19, "+1 555 0100"); },
            {"onAttendeeCallingNumberChanged 19 \"+1 555 0100\""}},
        Row{"onAttendeeDropFailed",
            [](Sdk& s) { s.onAttendeeDropFailed(20, 5); },
            {"onAttendeeDropFailed 20 5"}},
        Row{"onAttendeeMuteStateChangedPassesTheLastFlagOnly",
            [](Sdk& s) {
              s.onAttendeeMuteStateChanged(21, static_cast<Policy>(1), static_cast<Policy>(2),
                                           static_cast<Policy>(0), true);
              s.onAttendeeMuteStateChanged(21, static_cast<Policy>(0), static_cast<Policy>(0),
                                           static_cast<Policy>(1), true);
            },
            {"onAttendeeMuteStateChanged 21 1", "onAttendeeMuteStateChanged 21 1"}},
        Row{"onAttendeeMuteFailed",
            [](Sdk& s) { s.onAttendeeMuteFailed(22, 6); },
            {"onAttendeeMuteFailed 22 6"}},
        Row{"onAttendeeHoldStateChangedPassesTheThirdFlag",
            [](Sdk& s) {
              s.onAttendeeHoldStateChanged(23, true, true, false);
              s.onAttendeeHoldStateChanged(23, false, false, true);
            },
            {"onAttendeeHoldStateChanged 23 0", "onAttendeeHoldStateChanged 23 1"}},
        Row{"onAttendeeHoldFailed",
            [](Sdk& s) { s.onAttendeeHoldFailed(24, 7); },
            {"onAttendeeHoldFailed 24 7"}},
        Row{"onAttendeeQARequestChanged",
            [](Sdk& s) { s.onAttendeeQARequestChanged(25, true); },
            {"onAttendeeQARequestChanged 25 1"}},
        Row{"onAttendeeQATalkChanged",
            [](Sdk& s) { s.onAttendeeQATalkChanged(26, false); },
            {"onAttendeeQATalkChanged 26 0"}},
        Row{"onAttendeeActiveSpeakerUpdatedOneByOne",
            [](Sdk& s) {
              s.onAttendeeActiveSpeakerUpdated(27, 9);
              s.onAttendeeActiveSpeakerUpdated(27, 9);
            },
            {"onAttendeeActiveSpeakerUpdated 27 9", "onAttendeeActiveSpeakerUpdated 27 9"}},
        Row{"onAttendeeSubConferenceEnterRoomZero",
            [](Sdk& s) { s.onAttendeeSubConferenceEnter(28, 0); },
            {"onAttendeeSubConferenceEnter 28 0"}},
        Row{"onAttendeeSubConferenceLeave",
            [](Sdk& s) { s.onAttendeeSubConferenceLeave(29, 4); },
            {"onAttendeeSubConferenceLeave 29 4"}},
        Row{"onAttendeeReactionChanged",
            [](Sdk& s) { s.onAttendeeReactionChanged(30, 0x1F44D); },
            {"onAttendeeReactionChanged 30 128077"}},
        Row{"onAttendeeLobbyAdmit",
            [](Sdk& s) { s.onAttendeeLobbyAdmit(31); },
            {"onAttendeeLobbyAdmit 31"}},
        Row{"onAttendeeLobbyReject",
            [](Sdk& s) { s.onAttendeeLobbyReject(32); },
            {"onAttendeeLobbyReject 32"}}),
    rowName<Sdk>);

class AttendeeEventsCase : public EventsTest {};

TEST_F(AttendeeEventsCase, BundleUpdateReachesOnlyBundledSubscribers) {
  RecordingAttendee<false> plain;
  RecordingAttendee<true> bundled;
  onSdkThread([&] { wiring->bundledAttendeeDelegate->onBundleUpdated(true, 40, "+49 30 1"); });
  pump();
  EXPECT_EQ(Notes_t{"onBundleUpdated 1 40 \"+49 30 1\""}, bundled.notes());
  EXPECT_TRUE(plain.notes().empty());
}

TEST_F(AttendeeEventsCase, TheTwoChainsShareNothing) {
  EXPECT_NE(wiring->attendeeAdaptor, wiring->bundledAttendeeAdaptor);
  EXPECT_EQ(1u, wiring->attendeeManager.observerCount());
  EXPECT_EQ(1u, wiring->bundledAttendeeManager.observerCount());
  RecordingAttendee<true> bundled;
  EXPECT_EQ(0u, wiring->attendeeAdaptor->subscriberCount());
  EXPECT_EQ(1u, wiring->bundledAttendeeAdaptor->subscriberCount());
}

// The speaker chain is complete but unfed: driven here through a delegate of
// its own; empty containers pass as empty, and each subscriber reads the one
// copy the posted call owns.
TEST_F(AttendeeEventsCase, SpeakerChainCarriesCopiesOfItsContainers) {
  RecordingSpeaker speakers;
  kvx::SpeakerNotificationsDelegate delegate;
  tvrq::IActiveSpeakerNotificationsDelegate* sdk = &delegate;
  onSdkThread([&] {
    std::vector<tvrq::types::SessionId> ids{3, 1};
    std::map<int, tvrq::types::SessionId> order{{0, 1}, {1, 3}};
    sdk->activeSpeakerStatusUpdated(ids);
    sdk->activeSpeakerOrderUpdated(order);
    ids.assign(1, 99);
    order.clear();
    sdk->activeSpeakerStatusUpdated({});
    sdk->activeSpeakerOrderUpdated({});
  });
  pump();
  EXPECT_EQ((Notes_t{"onActiveSpeakerStatusUpdated [3,1]", "onActiveSpeakerOrderUpdated {0:1,1:3}",
                     "onActiveSpeakerStatusUpdated []", "onActiveSpeakerOrderUpdated {}"}),
            speakers.notes());
}

TEST_F(AttendeeEventsCase, RecordOfAnotherFamilyOrUnknownTypeIsIgnored) {
  RecordingAttendee<false> plain;
  CAttendeeObserverData unknown;
  unknown.type = 22;
  CBaseObserverData foreign(0, 5);
  onSdkThread([&] {
    wiring->attendeeManager.NotifyObservers(&unknown);
    wiring->attendeeManager.NotifyObservers(&foreign);
  });
  EXPECT_EQ(0, pump());
  EXPECT_TRUE(plain.notes().empty());
}

} // namespace
