#pragma once

// The attendee events (both the attendee and the bundled-attendee managers),
// in the slot order of CAttendeeNotifications, each with the number its
// manager writes into the record and the operation its observer calls with
// the record's fields. What is built from the rows: EventTable.h.

#include "TR3/DelegateManagers/EventTable.h"

// clang-format off
#define VX_ATTENDEE_EVENTS(UI, OWN) \
  UI(AttendeeJoined, 0, onAttendeeJoined, (tvrq::types::SessionId a0), (a0), (id)) \
  UI(AttendeeLeft, 1, onAttendeeLeft, (tvrq::types::SessionId a0), (a0), (id)) \
  UI(AttendeeAssociate, 2, onAttendeeAssociate, (tvrq::types::SessionId a0, tvrq::types::AudioKey a1), (a0, a1), (id, r->audioKey)) \
  UI(AttendeeMediaChanged, 3, onAttendeeMediaChanged, (tvrq::types::SessionId a0, unsigned a1), (a0, a1), (id, r->mediaFlags)) \
  UI(AttendeeCustomNameChanged, 5, onAttendeeCustomNameChanged, (tvrq::types::SessionId a0, const std::string& a1), (a0, a1), (id, r->customName)) \
  UI(AttendeeCallingNumberChanged, 13, onAttendeeCallingNumberChanged, (tvrq::types::SessionId a0, const std::string& a1), (a0, a1), (id, r->callingNumber)) \
  UI(AttendeeDropFailed, 4, onAttendeeDropFailed, (tvrq::types::SessionId a0, unsigned a1), (a0, a1), (id, r->errorCode)) \
  UI(AttendeeMuteStateChanged, 6, onAttendeeMuteStateChanged, (tvrq::types::SessionId a0, bool a1), (a0, a1), (id, r->flag)) \
  UI(AttendeeHoldStateChanged, 9, onAttendeeHoldStateChanged, (tvrq::types::SessionId a0, bool a1), (a0, a1), (id, r->flag)) \
  UI(AttendeeMuteFailed, 7, onAttendeeMuteFailed, (tvrq::types::SessionId a0, unsigned a1), (a0, a1), (id, r->errorCode)) \
  UI(AttendeeHoldFailed, 8, onAttendeeHoldFailed, (tvrq::types::SessionId a0, unsigned a1), (a0, a1), (id, r->errorCode)) \
  UI(AttendeeSetCustomNameFailed, 10, onAttendeeSetCustomNameFailed, (tvrq::types::SessionId a0, unsigned a1), (a0, a1), (id, r->errorCode)) \
  UI(AttendeeRoleChanged, 17, onAttendeeRoleChanged, (tvrq::types::SessionId a0, tvrq::types::CallRole a1), (a0, a1), (id, r->role)) \
  UI(AttendeeQARequestChanged, 11, onAttendeeQARequestChanged, (tvrq::types::SessionId a0, bool a1), (a0, a1), (id, r->flag)) \
  UI(AttendeeQATalkChanged, 12, onAttendeeQATalkChanged, (tvrq::types::SessionId a0, bool a1), (a0, a1), (id, r->flag)) \
  UI(AttendeeActiveSpeakerUpdated, 14, onAttendeeActiveSpeakerUpdated, (tvrq::types::SessionId a0, unsigned a1), (a0, a1), (id, r->speakerLevel)) \
  UI(AttendeeSubConferenceEnter, 15, onAttendeeSubConferenceEnter, (tvrq::types::SessionId a0, int a1), (a0, a1), (id, r->roomId)) \
  UI(AttendeeSubConferenceLeave, 16, onAttendeeSubConferenceLeave, (tvrq::types::SessionId a0, int a1), (a0, a1), (id, r->roomId)) \
  UI(BundleUpdated, 18, onBundleUpdated, (bool a0, tvrq::types::SessionId a1, const std::string& a2), (a0, a1, a2), (r->flag, id, r->callingNumber)) \
  UI(AttendeeReactionChanged, 19, onAttendeeReactionChanged, (tvrq::types::SessionId a0, tvrq::types::ReactionType a1), (a0, a1), (id, r->reaction)) \
  UI(AttendeeLobbyAdmit, 20, onAttendeeLobbyAdmit, (tvrq::types::SessionId a0), (a0), (id)) \
  UI(AttendeeLobbyReject, 21, onAttendeeLobbyReject, (tvrq::types::SessionId a0), (a0), (id))
// clang-format on

VX_EVENT_FAMILY(AttendeeEvent, VX_ATTENDEE_EVENTS);

// The active-speaker events, beside them in the attendee path.
// clang-format off
#define VX_SPEAKER_EVENTS(UI, OWN) \
  UI(ActiveSpeakerStatusUpdated, 0, onActiveSpeakerStatusUpdated, (const std::vector<tvrq::types::SessionId>& a0), (a0), (r->speakers)) \
  UI(ActiveSpeakerOrderUpdated, 1, onActiveSpeakerOrderUpdated, (const std::map<int, tvrq::types::SessionId>& a0), (a0), (r->order))
// clang-format on

VX_EVENT_FAMILY(SpeakerEvent, VX_SPEAKER_EVENTS);
