#pragma once

// Carries the screen-sharing events to the GTK main thread. The requests and
// the snapshot and cursor updates stop here: the delegate answers them.

#include "TR3/DelegateManagers/ScreenSharingDelegateManager.h"
#include "UI/adaptors/NotificationsAdaptor.h"

class CScreenSharingNotificationsAdaptor final
    : public CNotificationsAdaptor<CScreenSharingNotifications>,
      private CScreenSharingObserver {
public:
  explicit CScreenSharingNotificationsAdaptor(CScreenSharingDelegateManager* manager);
  ~CScreenSharingNotificationsAdaptor() override;

  void OnscreenSharingWillStart() override;
  void OnscreenSharingStarted() override;
  void OnscreenSharingStartFailed(unsigned code) override;
  void OnscreenSharingStreamStarted(unsigned streamId) override;
  void OnscreenSharingStreamStopped(unsigned streamId) override;
  void OnscreenSharingWillStop() override;
  void OnscreenSharingStopped() override;
  void OnscreenSharingStopFailed() override;
  void OnscreenSharingPaused() override;
  void OnscreenSharingUnpaused() override;
  void OnbroadcastingPaused() override;
  void OnbroadcastingUnpaused() override;
  void OnscreenSharingSuspended() override;
  void OnscreenSharingResumed() override;
  void OnscreenSharingPromotionSuccess() override;
  void OnscreenSharingPromotionFailed(unsigned code) override;
  void OnscreenSharingPromotionTimeout(SessionId id) override;
  void OnscreenSharingPromotionAcceptanceTimeout() override;
  void OnscreenSharingPromotionCanceled(SessionId id) override;
  void OnscreenSharingPromotionStopped(SessionId id) override;
  void OnscreenSharingPromotionUserDropped(SessionId id) override;
  void OnscreenSharingPromotedAsPresenter(const tvrq::types::ProposalParams& params) override;
  void OnscreenSharingPresenterProposed(SessionId id) override;
  void OnscreenSharingPresentingWillStart() override;
  void OnscreenSharingPresentingStarted() override;
  void OnscreenSharingPresentingStartFailed(unsigned code) override;
  void OnscreenSharingPresentingWillStop() override;
  void OnscreenSharingPresentingStopped() override;
  void OnscreenSharingPresentingStopFailed(unsigned code) override;
  void OnscreenSharingStatisticsUpdate(unsigned value) override;
  void OnscreenSharingRequestedPainterReady(RefObj::Ptr<WhiteBoard::Painter>& painter) override;
  void OnscreenSharingRemotePainterReady(unsigned id) override;
  void
  OnscreenSharingWhiteboardDrawInfoReceived(const WhiteBoard::Painter::DrawInfo& info) override;
  void OnscreenSharingWhiteboardAllowed(bool allowed) override;
  void OnscreenSharingWhiteboardModeChanged() override;
  void OnscreenSharingWhiteboardAction(tvrq::types::WhiteboardAction action) override;
  void OnscreenSharingWhiteboardSnapshotReady() override;
  void OnscreenSharingMediaOnHold(bool onHold, tvrq::types::MediaHoldType type) override;
  void OnscreenSharingDirectorPromote(SessionId first, SessionId second) override;
  void OnscreenSharingDirectorPromoteStatus(SessionId first, SessionId second,
                                            unsigned status) override;
  void OnscreenSharingDirectorRequest(SessionId first, SessionId second) override;
  void OnscreenSharingPresenterTakeControl() override;
  void OnscreenSharingPresenterReleaseControl() override;
  void OnscreenSharingRevoked(SessionId id) override;
  void OnscreenSharingEnded() override;
  void OnscreenSharingDataFlowChanged(SessionId id, bool flowing) override;
};
