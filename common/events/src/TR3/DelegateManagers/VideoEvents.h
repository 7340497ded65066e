#pragma once

// The video events, in the order of their numbers, each with the operation
// its observer calls with the record's fields (m: the extended record of the
// presenter-layout events). What is built from the rows: EventTable.h.

#include "TR3/DelegateManagers/EventTable.h"

// clang-format off
#define VX_VIDEO_EVENTS(UI, OWN) \
  UI(VideoStarting, 0, OnvideoStarting, (), (), ()) \
  UI(VideoStarted, 1, OnvideoStarted, (), (), ()) \
  UI(VideoStartFailed, 2, OnvideoStartFailed, (), (), ()) \
  UI(VideoStopping, 3, OnvideoStopping, (), (), ()) \
  UI(VideoStopped, 4, OnvideoStopped, (), (), ()) \
  UI(VideoStopFailed, 5, OnvideoStopFailed, (), (), ()) \
  UI(VideoPresenterStarted, 6, OnvideoPresenterStarted, (tvrq::types::SessionId a0), (a0), (r->sessionId)) \
  UI(VideoPresenterStopped, 7, OnvideoPresenterStopped, (tvrq::types::SessionId a0), (a0), (r->sessionId)) \
  UI(VideoEnabled, 8, OnvideoEnabled, (), (), ()) \
  UI(VideoDisabled, 9, OnvideoDisabled, (), (), ()) \
  UI(VideoRejected, 10, OnvideoRejected, (), (), ()) \
  UI(VideoStartCaptureDeviceFailure, 11, OnvideoStartCaptureDeviceFailure, (bool a0), (a0), (r->noPictureAlarm)) \
  UI(VideoPresentersStackUpdated, 12, OnvideoPresentersStackUpdated, (unsigned a0), (a0), (m->stackSize)) \
  UI(VideoPresentersChainUpdated, 13, OnvideoPresentersChainUpdated, (std::vector<uint32_t> a0, unsigned long a1), (a0, a1), (std::vector<uint32_t>(m->chain), static_cast<unsigned long>(m->stackSize))) \
  UI(VideoPresenterChanged, 14, OnvideoPresenterChanged, (unsigned a0, tvrq::types::SessionId a1, bool a2), (a0, a1, a2), (m->source, m->sessionId, m->blackScreen)) \
  UI(VideoPresenterChanging, 15, OnvideoPresenterChanging, (unsigned a0, tvrq::types::SessionId a1), (a0, a1), (m->source, m->sessionId)) \
  UI(VideoPresentingChanged, 16, OnvideoPresentingChanged, (unsigned a0), (a0), (m->streamsMask)) \
  UI(VideoStreamingStatusChanged, 17, OnvideoStreamingStatusChanged, (bool a0), (a0), (r->streamingEnabled)) \
  UI(VideoProposal, 18, OnvideoProposal, (tvrq::types::SessionId a0, bool a1), (a0, a1), (r->sessionId, r->proposal)) \
  UI(VideoSelectPresenterModeChanged, 19, OnvideoSelectPresenterModeChanged, (int a0, tvrq::types::SessionId a1, bool a2), (a0, a1, a2), (static_cast<int>(m->source), m->sessionId, m->selectModeEnabled)) \
  UI(VideoMediaOnHold, 20, OnvideoMediaOnHold, (bool a0, tvrq::types::MediaHoldType a1), (a0, a1), (r->onHold, r->holdType)) \
  UI(VideoOveruseDetected, 21, OnvideoOveruseDetected, (int a0), (a0), (r->overuseSources)) \
  UI(VideoRewindingEnded, 22, OnvideoRewindingEnded, (), (), ()) \
  UI(VideoEffectsStarted, 23, OnvideoEffectsStarted, (), (), ()) \
  UI(VideoEffectsStopped, 24, OnvideoEffectsStopped, (), (), ()) \
  UI(VideoEffectsStartFailed, 25, OnvideoEffectsStartFailed, (int a0), (a0), (r->effectsError)) \
  UI(VideoEffectsChanged, 26, OnvideoEffectsChanged, (), (), ()) \
  UI(VideoDumpStarted, 27, OnvideoDumpStarted, (), (), ()) \
  UI(VideoDumpStopped, 28, OnvideoDumpStopped, (), (), ())
// clang-format on

VX_EVENT_FAMILY(VideoEvent, VX_VIDEO_EVENTS);
