#pragma once

// The VoIP events, in the order of their numbers, each with the operation
// its observer calls with the record's fields. What is built from the rows:
// EventTable.h.

#include "TR3/DelegateManagers/EventTable.h"

// clang-format off
#define VX_VOIP_EVENTS(UI, OWN) \
  UI(VoipStarted, 0, OnvoipStarted, (), (), ()) \
  UI(VoipStartFailed, 1, OnvoipStartFailed, (), (), ()) \
  UI(VoipStopped, 2, OnvoipStopped, (), (), ()) \
  UI(VoipStopFailed, 3, OnvoipStopFailed, (), (), ()) \
  UI(VoipMuted, 4, OnvoipMuted, (), (), ()) \
  UI(VoipUnmuted, 5, OnvoipUnmuted, (), (), ()) \
  UI(VoipMuteChangeFailed, 6, OnvoipMuteChangeFailed, (int a0), (a0), (r->failureCode)) \
  UI(VoipSpeechLevelsUpdated, 7, OnvoipSpeechLevelsUpdated, (unsigned a0, unsigned a1), (a0, a1), (r->inputLevel, r->outputLevel)) \
  UI(VoipDTMFSent, 8, OnvoipDTMFSent, (), (), ()) \
  UI(VoipDTMFSendFailed, 9, OnvoipDTMFSendFailed, (int a0), (a0), (r->failureCode)) \
  UI(VoipVolumeLevelsUpdated, 10, OnvoipVolumeLevelsUpdated, (int a0, int a1), (a0, a1), (r->firstVolume, r->secondVolume)) \
  UI(VoipMediaOnHold, 11, OnvoipMediaOnHold, (bool a0, tvrq::types::MediaHoldType a1), (a0, a1), (r->onHold, r->holdType)) \
  UI(VoipPlayoutDeviceChecked, 12, OnvoipPlayoutDeviceChecked, (int a0, unsigned a1, bool a2), (a0, a1, a2), (r->device, r->level, r->flag)) \
  UI(VoipRecordDeviceChecked, 13, OnvoipRecordDeviceChecked, (int a0, unsigned a1), (a0, a1), (r->device, r->level)) \
  UI(VoipPlayoutDeviceChanged, 14, OnvoipPlayoutDeviceChanged, (int a0), (a0), (r->device)) \
  UI(VoipRecordDeviceChanged, 15, OnvoipRecordDeviceChanged, (int a0), (a0), (r->device)) \
  UI(VoipWelcomePlayed, 16, OnvoipWelcomePlayed, (), (), ()) \
  UI(VoipAudioRingingTerminated, 17, OnvoipAudioRingingTerminated, (bool a0), (a0), (r->flag))
// clang-format on

VX_EVENT_FAMILY(VoIPEvent, VX_VOIP_EVENTS);
