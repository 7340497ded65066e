#pragma once

// The session events, in the slot order of CSessionNotifications, each with
// the number its manager writes into the record (in that order the numbers
// jump: SessionJoined travels as 27) and the operation its observer calls
// with the record's fields. What is built from the rows: EventTable.h.

#include "TR3/DelegateManagers/EventTable.h"

// clang-format off
#define VX_SESSION_EVENTS(UI, OWN) \
  UI(SessionStartInitiated, 0, OnSessionStartInitiated, (), (), ()) \
  UI(SessionStarting, 1, OnSessionStarting, (), (), ()) \
  UI(SessionStartFailed, 2, OnSessionStartFailed, (int a0), (a0), (r->startFailureCode)) \
  UI(SessionStarted, 3, OnSessionStarted, (), (), ()) \
  UI(SessionRestarted, 4, OnSessionRestarted, (), (), ()) \
  UI(SessionJoined, 27, OnSessionJoined, (), (), ()) \
  UI(SessionEnded, 5, OnSessionEnded, (), (), ()) \
  UI(SessionTerminated, 6, OnSessionTerminated, (), (), ()) \
  UI(SessionTerminateNotificationReceived, 7, OnSessionTerminateNotificationReceived, (const std::string& a0), (a0), (r->text)) \
  UI(SessionDropped, 8, OnSessionDropped, (), (), ()) \
  UI(SessionRecordingWillStart, 9, OnSessionRecordingWillStart, (), (), ()) \
  UI(SessionRecordingStarted, 10, OnSessionRecordingStarted, (unsigned a0), (a0), (r->recordingConferenceId)) \
  UI(SessionRecordingStartFailed, 11, OnSessionRecordingStartFailed, (unsigned a0, const std::string& a1), (a0, a1), (r->number, r->text)) \
  UI(SessionRecordingWillStop, 12, OnSessionRecordingWillStop, (), (), ()) \
  UI(SessionRecordingStopped, 13, OnSessionRecordingStopped, (unsigned a0), (a0), (r->recordingConferenceId)) \
  UI(SessionRecordingWarning, 14, OnSessionRecordingWarning, (const std::string& a0), (a0), (r->text)) \
  UI(SessionRecordingFailed, 15, OnSessionRecordingFailure, (const std::string& a0), (a0), (r->text)) \
  UI(SessionRecordingStopFailed, 16, OnSessionRecordingStopFailed, (unsigned a0, const std::string& a1), (a0, a1), (r->number, r->text)) \
  UI(SessionWillLocked, 20, OnSessionWillLocked, (), (), ()) \
  UI(SessionLocked, 21, OnSessionLocked, (), (), ()) \
  UI(SessionLockFailed, 22, OnSessionLockFailed, (unsigned a0, const std::string& a1), (a0, a1), (r->number, r->text)) \
  UI(SessionWillUnlocked, 23, OnSessionWillUnlocked, (), (), ()) \
  UI(SessionUnlocked, 24, OnSessionUnlocked, (), (), ()) \
  UI(SessionUnlockFailed, 25, OnSessionUnlockFailed, (unsigned a0, const std::string& a1), (a0, a1), (r->number, r->text)) \
  UI(SessionPin, 17, OnSessionPin, (std::string a0), (a0), (r->pin)) \
  UI(SessionQAModeChanged, 18, OnSessionQAModeChanged, (bool a0), (a0), (r->qaMode)) \
  UI(SessionGroupChanged, 19, OnSessionGroupChanged, (tvrq::types::CallRole a0, tvrq::types::MutePolicy a1), (a0, a1), (r->callRole, r->mutePolicy)) \
  UI(SessionConferenceStopFailed, 26, OnSessionConferenceStopFailed, (unsigned a0), (a0), (r->number)) \
  UI(SetModeratorFailed, 28, OnSetModeratorFailed, (unsigned a0), (a0), (r->number)) \
  UI(SessionRoleChanged, 29, OnSessionRoleChanged, (tvrq::types::CallRole a0), (a0), (r->callRole)) \
  UI(SessionAttendeeUpdated, 30, OnSessionAttendeeUpdated, (const tvrq::types::SessionId& a0), (a0), (r->sessionId)) \
  UI(SessionLastAttendeeUpdated, 31, OnSessionLastAttendeeUpdated, (), (), ()) \
  UI(SessionConferenceAttributeChanged, 32, OnSessionConferenceAttributeChanged, (const tvrq::meeting::Attribute& a0), (a0), (r->attribute)) \
  UI(SessionRingingTerminated, 33, OnSessionRingingTerminated, (bool a0), (a0), (r->busy)) \
  UI(SessionSubconferenceEnter, 44, OnSessionSubconferenceEnter, (int a0), (a0), (r->room)) \
  UI(SessionSubconferenceLeave, 45, OnSessionSubconferenceLeave, (), (), ()) \
  UI(SessionSubConferenceRoomsChanged, 46, OnSessionSubconferenceRoomsChanged, (const std::vector<int>& a0), (a0), (r->rooms)) \
  UI(SessionSetTimer, 47, OnSessionSubconferenceSetTimer, (uint64_t a0, unsigned a1, const std::string& a2, const std::vector<std::string>& a3), (a0, a1, a2, a3), (r->timerId, r->number, r->text, r->texts)) \
  UI(SessionExecTimer, 48, OnSessionSubconferenceExecTimer, (uint64_t a0), (a0), (r->timerId)) \
  UI(SessionDeleteTimer, 49, OnSessionSubconferenceDeleteTimer, (uint64_t a0), (a0), (r->timerId)) \
  UI(DialoutStarted, 34, OnDialoutStarted, (tvrq::types::SessionId a0), (a0), (r->sessionId)) \
  UI(DialoutFailed, 35, OnDialoutFailed, (unsigned a0), (a0), (r->number)) \
  UI(DialoutDropFailed, 36, OnDialoutDropFailed, (unsigned a0), (a0), (r->number)) \
  UI(DialoutState, 37, OnDialoutState, (tvrq::types::SessionId a0, tvrq::types::DialoutState a1), (a0, a1), (r->sessionId, r->dialoutState)) \
  UI(SpcRecordingStarted, 38, OnSpcRecordingStarted, (tvrq::types::SessionId a0), (a0), (r->sessionId)) \
  UI(SpcRecordingStartFailed, 39, OnSpcRecordingStartFailed, (unsigned a0, const std::string& a1), (a0, a1), (r->number, r->text)) \
  UI(SpcRecordingStopped, 40, OnSpcRecordingStopped, (tvrq::types::SessionId a0), (a0), (r->sessionId)) \
  UI(SpcRecordingStopFailed, 41, OnSpcRecordingStopFailed, (unsigned a0, const std::string& a1), (a0, a1), (r->number, r->text)) \
  UI(SpcRecordingWarning, 42, OnSpcRecordingWarning, (const std::string& a0), (a0), (r->text)) \
  UI(SessionPasswordRequired, 43, OnSessionPasswordRequired, (), (), ()) \
  UI(SessionLobbyMode, 52, OnSessionLobbyMode, (tvrq::types::LobbyMode a0), (a0), (r->lobbyMode)) \
  UI(SessionLobbyAdmit, 50, OnSessionLobbyAdmit, (), (), ()) \
  UI(SessionLobbyReject, 51, OnSessionLobbyReject, (), (), ()) \
  UI(SessionTimeLimit, 53, OnSessionTimeLimit, (int a0, int a1), (a0, a1), (r->duration, r->timeLeft)) \
  UI(SessionConnectionChanged, 54, OnSessionConnectionChanged, (bool a0), (a0), (r->connected)) \
  UI(SessionAudioFlowChanged, 55, OnSessionAudioFlowChanged, (bool a0), (a0), (r->flowing))
// clang-format on

VX_EVENT_FAMILY(SessionEvent, VX_SESSION_EVENTS);
