#pragma once

// The UI side of the screen-sharing, presenting, remote-control and
// whiteboard events. Empty default bodies.

#include "proxies/MeetingTypes.h"

#include "Exception/RefObj.h"
#include "WhiteBoard/Painter.h"

#include <utility>
#include <vector>

class CScreenSharingNotifications {
public:
  virtual ~CScreenSharingNotifications() = default;

  typedef tvrq::types::SessionId SessionId;
  typedef tvrq::types::Rect Rect;

  virtual void OnscreenSharingWillStart() {}
  virtual void OnscreenSharingStarted() {}
  virtual void OnscreenSharingStartFailed(unsigned) {}
  virtual void OnscreenSharingStreamStarted(unsigned) {}
  virtual void OnscreenSharingStreamStopped(unsigned) {}
  virtual void OnscreenSharingWillStop() {}
  virtual void OnscreenSharingStopped() {}
  virtual void OnscreenSharingStopFailed() {}
  virtual void OnscreenSharingPaused() {}
  virtual void OnscreenSharingUnpaused() {}
  virtual void OnbroadcastingPaused() {}
  virtual void OnbroadcastingUnpaused() {}
  virtual void OnscreenSharingSuspended() {}
  virtual void OnscreenSharingResumed() {}
  virtual void OnscreenSharingPromotionSuccess() {}
  virtual void OnscreenSharingPromotionFailed(unsigned) {}
  virtual void OnscreenSharingPromotionTimeout(SessionId) {}
  virtual void OnscreenSharingPromotionAcceptanceTimeout() {}
  virtual void OnscreenSharingPromotionCanceled(SessionId) {}
  virtual void OnscreenSharingPromotionStopped(SessionId) {}
  virtual void OnscreenSharingPromotionUserDropped(SessionId) {}
  virtual void OnscreenSharingPromotedAsPresenter(const tvrq::types::ProposalParams&) {}
  virtual void OnscreenSharingPresenterProposed(SessionId) {}
  virtual void OnscreenSharingPresentingWillStart() {}
  virtual void OnscreenSharingPresentingStarted() {}
  virtual void OnscreenSharingPresentingStartFailed(unsigned) {}
  virtual void OnscreenSharingPresentingWillStop() {}
  virtual void OnscreenSharingPresentingStopped() {}
  virtual void OnscreenSharingPresentingStopFailed(unsigned) {}
  virtual void OnscreenSharingStatisticsUpdate(unsigned) {}
  virtual void OnscreenSharingDisplaySnapshotReady(const unsigned char*, int, int,
                                                   const std::vector<Rect>&, unsigned char,
                                                   const std::vector<Rect>&) {}
  virtual void OnscreenSharingRequestedPainterReady(RefObj::Ptr<WhiteBoard::Painter>&) {}
  virtual void OnscreenSharingRemotePainterReady(unsigned) {}
  virtual void OnscreenSharingWhiteboardDrawInfoReceived(const WhiteBoard::Painter::DrawInfo&) {}
  virtual void OnscreenSharingWhiteboardAllowed(bool) {}
  virtual void OnscreenSharingWhiteboardModeChanged() {}
  virtual void OnscreenSharingWhiteboardAction(tvrq::types::WhiteboardAction) {}
  virtual void OnscreenSharingWhiteboardSnapshotReady() {}
  virtual void OnscreenSharingCursorPositionUpdated(const std::vector<std::pair<int, int>>&) {}
  virtual void OnscreenSharingCursorImageUpdated(const std::vector<unsigned char>&, int, int) {}
  virtual void OnscreenSharingCpuUsageRequest(unsigned long&) {}
  virtual void OnscreenSharingCursorCaptureRequest(int&, int&, bool&) {}
  virtual void OnscreenSharingMediaOnHold(bool, tvrq::types::MediaHoldType) {}
  virtual void OnscreenSharingDirectorPromote(SessionId, SessionId) {}
  virtual void OnscreenSharingDirectorPromoteStatus(SessionId, SessionId, unsigned) {}
  virtual void OnscreenSharingDirectorRequest(SessionId, SessionId) {}
  virtual void OnscreenSharingPresenterTakeControl() {}
  virtual void OnscreenSharingPresenterReleaseControl() {}
  virtual void OnscreenSharingRevoked(SessionId) {}
  virtual void OnscreenSharingEnded() {}
  virtual void OnscreenSharingDataFlowChanged(SessionId, bool) {}
};
