#pragma once

// The screen-sharing events, in the order of their numbers, each with the
// operation its observer calls with the record's fields; the first two stay
// in the observer, and two have no operation at all. What is built from the
// rows: EventTable.h.

#include "TR3/DelegateManagers/EventTable.h"

// clang-format off
#define VX_SCREEN_SHARING_EVENTS(UI, OWN) \
  OWN(attachListeners, 0, OnattachListeners()) \
  OWN(detachListeners, 1, OndetachListeners()) \
  UI(screenSharingWillStart, 2, OnscreenSharingWillStart, (), (), ()) \
  UI(screenSharingStarted, 3, OnscreenSharingStarted, (), (), ()) \
  UI(screenSharingStartFailed, 4, OnscreenSharingStartFailed, (unsigned a0), (a0), (r->code)) \
  UI(screenSharingStreamStarted, 5, OnscreenSharingStreamStarted, (unsigned a0), (a0), (r->streamSessionId)) \
  UI(screenSharingStreamStopped, 6, OnscreenSharingStreamStopped, (unsigned a0), (a0), (r->streamSessionId)) \
  UI(screenSharingWillStop, 7, OnscreenSharingWillStop, (), (), ()) \
  UI(screenSharingStopped, 8, OnscreenSharingStopped, (), (), ()) \
  UI(screenSharingStopFailed, 9, OnscreenSharingStopFailed, (), (), ()) \
  UI(screenSharingPaused, 10, OnscreenSharingPaused, (), (), ()) \
  UI(broadcastingPaused, 11, OnbroadcastingPaused, (), (), ()) \
  UI(screenSharingUnpaused, 12, OnscreenSharingUnpaused, (), (), ()) \
  UI(broadcastingUnpaused, 13, OnbroadcastingUnpaused, (), (), ()) \
  UI(screenSharingSuspended, 14, OnscreenSharingSuspended, (), (), ()) \
  UI(screenSharingResumed, 15, OnscreenSharingResumed, (), (), ()) \
  UI(screenSharingPromotionSuccess, 16, OnscreenSharingPromotionSuccess, (), (), ()) \
  UI(screenSharingPromotionFailed, 17, OnscreenSharingPromotionFailed, (unsigned a0), (a0), (r->code)) \
  UI(screenSharingPromotionTimeout, 18, OnscreenSharingPromotionTimeout, (tvrq::types::SessionId a0), (a0), (r->sessionId)) \
  UI(screenSharingPromotionAcceptanceTimeout, 19, OnscreenSharingPromotionAcceptanceTimeout, (), (), ()) \
  UI(screenSharingPromotionCanceled, 20, OnscreenSharingPromotionCanceled, (tvrq::types::SessionId a0), (a0), (r->sessionId)) \
  UI(screenSharingPromotionStopped, 21, OnscreenSharingPromotionStopped, (tvrq::types::SessionId a0), (a0), (r->sessionId)) \
  UI(screenSharingPromotionUserDropped, 22, OnscreenSharingPromotionUserDropped, (tvrq::types::SessionId a0), (a0), (r->sessionId)) \
  UI(screenSharingPromotedAsPresenter, 23, OnscreenSharingPromotedAsPresenter, (const tvrq::types::ProposalParams& a0), (a0), (r->proposal)) \
  UI(screenSharingPresenterProposed, 24, OnscreenSharingPresenterProposed, (tvrq::types::SessionId a0), (a0), (r->sessionId)) \
  UI(screenSharingPresentingWillStart, 25, OnscreenSharingPresentingWillStart, (), (), ()) \
  UI(screenSharingPresentingStarted, 26, OnscreenSharingPresentingStarted, (), (), ()) \
  UI(screenSharingPresentingStartFailed, 27, OnscreenSharingPresentingStartFailed, (unsigned a0), (a0), (r->code)) \
  UI(screenSharingPresentingWillStop, 28, OnscreenSharingPresentingWillStop, (), (), ()) \
  UI(screenSharingPresentingStopped, 29, OnscreenSharingPresentingStopped, (), (), ()) \
  UI(screenSharingPresentingStopFailed, 30, OnscreenSharingPresentingStopFailed, (unsigned a0), (a0), (r->code)) \
  UI(screenSharingStatisticsUpdate, 31, OnscreenSharingStatisticsUpdate, (unsigned a0), (a0), (r->statistics)) \
  UI(screenSharingDisplaySnapshotReady, 32, OnscreenSharingDisplaySnapshotReady, (const unsigned char* a0, int a1, int a2, const std::vector<Rect>& a3, unsigned char a4, const std::vector<Rect>& a5), (a0, a1, a2, a3, a4, a5), ( r->snapshotPixels, r->snapshotWidth, r->snapshotHeight, r->snapshotRects ? *r->snapshotRects : noRects, r->snapshotByte, r->snapshotChanged ? *r->snapshotChanged : noRects)) \
  UI(screenSharingRequestedPainterReady, 33, OnscreenSharingRequestedPainterReady, (RefObj::Ptr<WhiteBoard::Painter>& a0), (a0), (r->painter)) \
  UI(screenSharingRemotePainterReady, 34, OnscreenSharingRemotePainterReady, (unsigned a0), (a0), (r->remotePainter)) \
  UI(screenSharingWhiteboardDrawInfoReceived, 35, OnscreenSharingWhiteboardDrawInfoReceived, (const WhiteBoard::Painter::DrawInfo& a0), (a0), (r->drawInfo)) \
  UI(screenSharingWhiteboardAllowed, 36, OnscreenSharingWhiteboardAllowed, (bool a0), (a0), (r->whiteboardAllowed)) \
  UI(screenSharingWhiteboardModeChanged, 37, OnscreenSharingWhiteboardModeChanged, (), (), ()) \
  UI(screenSharingWhiteboardAction, 38, OnscreenSharingWhiteboardAction, (tvrq::types::WhiteboardAction a0), (a0), (r->whiteboardAction)) \
  UI(screenSharingWhiteboardSnapshotReady, 39, OnscreenSharingWhiteboardSnapshotReady, (), (), ()) \
  UI(screenSharingCursorPositionUpdated, 40, OnscreenSharingCursorPositionUpdated, (const std::vector<std::pair<int, int>>& a0), (a0), (r->cursorPositions ? *r->cursorPositions : noPositions)) \
  UI(screenSharingCursorImageUpdated, 41, OnscreenSharingCursorImageUpdated, (const std::vector<unsigned char>& a0, int a1, int a2), (a0, a1, a2), (r->cursorImage ? *r->cursorImage : noImage, r->cursorImageFirst, r->cursorImageSecond)) \
  UI(screenSharingCpuUsageRequest, 42, OnscreenSharingCpuUsageRequest, (unsigned long& a0), (a0), (r->cpuUsage)) \
  UI(screenSharingCursorCaptureRequest, 43, OnscreenSharingCursorCaptureRequest, (int& a0, int& a1, bool& a2), (a0, a1, a2), (r->cursorX, r->cursorY, r->shapeChanged)) \
  OWN(screenSharingDisplayConfigurationRequest, 44, ) \
  UI(screenSharingMediaOnHold, 45, OnscreenSharingMediaOnHold, (bool a0, tvrq::types::MediaHoldType a1), (a0, a1), (r->onHold, r->holdType)) \
  UI(screenSharingDirectorPromote, 46, OnscreenSharingDirectorPromote, (tvrq::types::SessionId a0, tvrq::types::SessionId a1), (a0, a1), (r->firstSessionId, r->secondSessionId)) \
  UI(screenSharingDirectorPromoteStatus, 47, OnscreenSharingDirectorPromoteStatus, (tvrq::types::SessionId a0, tvrq::types::SessionId a1, unsigned a2), (a0, a1, a2), (r->firstSessionId, r->secondSessionId, r->status)) \
  UI(screenSharingPresenterTakeControl, 48, OnscreenSharingPresenterTakeControl, (), (), ()) \
  UI(screenSharingPresenterReleaseControl, 49, OnscreenSharingPresenterReleaseControl, (), (), ()) \
  UI(screenSharingDirectorRequest, 50, OnscreenSharingDirectorRequest, (tvrq::types::SessionId a0, tvrq::types::SessionId a1), (a0, a1), (r->firstSessionId, r->secondSessionId)) \
  UI(screenSharingRevoked, 51, OnscreenSharingRevoked, (tvrq::types::SessionId a0), (a0), (r->sessionId)) \
  UI(screenSharingEnded, 52, OnscreenSharingEnded, (), (), ()) \
  OWN(screenSharingDisplayConfigurationChanged, 53, ) \
  UI(screenSharingDataFlowChanged, 54, OnscreenSharingDataFlowChanged, (tvrq::types::SessionId a0, bool a1), (a0, a1), (r->sessionId, r->flowing))
// clang-format on

VX_EVENT_FAMILY(ScreenSharingEvent, VX_SCREEN_SHARING_EVENTS);
