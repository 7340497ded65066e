#pragma once

// The application's screen-sharing delegate. Events go to the screen-sharing
// manager; the SDK's synchronous requests (processor usage, cursor position
// and image, clipboard), the director's remote input and the snapshot and
// cursor updates are answered by the application core directly on the
// asking SDK thread. No log.

#include "proxies/NotificationDelegates.h"

namespace kvx {

class ScreenSharingNotificationsDelegate : public tvrq::IScreenSharingNotificationsDelegate {
public:
  ScreenSharingNotificationsDelegate();
  ~ScreenSharingNotificationsDelegate() override;

  // Has to come before the first method that uses it, since member declarations are read in order.
  // The implementation's parameter lists find the name through the class scope.
  typedef tvrq::types::SessionId SessionId;

  void screenSharingWillStart() override;
  void screenSharingStarted() override;
  void screenSharingStartFailed(unsigned code) override;
  void screenSharingStreamStarted(SessionId id) override;
  void screenSharingStreamStopped(SessionId id) override;
  void screenSharingMediaOnHold(bool onHold, tvrq::types::MediaHoldType type) override;
  void screenSharingWillStop() override;
  void screenSharingStopped() override;
  void screenSharingStopFailed() override;
  void screenSharingPaused() override;
  void screenSharingUnpaused() override;
  void screenSharingSuspended() override;
  void screenSharingResumed() override;
  void screenSharingEnabled() override;
  void screenSharingDisabled() override;
  void screenSharingPromotionSuccess() override;
  void screenSharingPromotionFailed(unsigned code) override;
  void screenSharingPromotionTimeout(SessionId id) override;
  void screenSharingPromotionAcceptanceTimeout() override;
  void screenSharingPromotionCanceled(SessionId id) override;
  void screenSharingPromotionStopped(SessionId id) override;
  void screenSharingPromotionUserDropped(SessionId id) override;
  void screenSharingPromotedAsPresenter(const tvrq::types::ProposalParams& params) override;
  void screenSharingPresenterProposed(SessionId id) override;
  void screenSharingPresentingWillStart() override;
  void screenSharingPresentingStarted() override;
  void screenSharingPresentingStartFailed(unsigned code) override;
  void screenSharingPresentingWillStop() override;
  void screenSharingPresentingStopped() override;
  void screenSharingPresentingStopFailed(unsigned code) override;
  void screenSharingStatisticsUpdate(unsigned value) override;
  void screenSharingDisplaySnapshotReady(const uint8_t* pixels, int width, int height,
                                         const tvrq::types::Rect& area, uint8_t flags,
                                         const std::vector<tvrq::types::Rect>& changed) override;
  void screenSharingRemotePainterReady(unsigned id) override;
  void screenSharingRequestedPainterReady(const RefObj::Ptr<WhiteBoard::Painter>& painter) override;
  void screenSharingWhiteboardDrawInfoReceived(const WhiteBoard::Painter::DrawInfo& info) override;
  void screenSharingWhiteboardAllowed(bool allowed) override;
  void screenSharingWhiteboardModeChanged() override;
  void screenSharingWhiteboardAction(tvrq::types::WhiteboardAction action) override;
  void screenSharingWhiteboardSnapshotReady(const uint8_t*, int, int) override;
  void
  screenSharingCursorPositionUpdated(const std::vector<std::pair<int, int>>& positions) override;
  void screenSharingCursorImageUpdated(const std::vector<uint8_t>& image, int first,
                                       int second) override;
  void screenSharingCpuUsageRequest(unsigned long& usage) override;
  void screenSharingCursorCaptureRequest(int& x, int& y, bool& shapeChanged) override;
  void screenSharingCursorImageCaptureRequest(std::vector<uint8_t>& image, int& hotX,
                                              int& hotY) override;
  void screenSharingClipboardContentRequest(int& type, std::vector<uint8_t>& data,
                                            std::vector<uint8_t>& contentType) override;
  void screenSharingDirectorRequest(SessionId first, SessionId second) override;
  void screenSharingDirectorPromote(SessionId first, SessionId second) override;
  void screenSharingDirectorPromoteStatus(SessionId first, SessionId second,
                                          unsigned status) override;
  void screenSharingDirectorKeyboardEvent(const std::string& characters, int keyCode, bool keyDown,
                                          bool autorepeat, unsigned modifiers) override;
  void screenSharingDirectorMouseEvent(int type, int button, int clicks, int x, int y,
                                       unsigned modifiers) override;
  void screenSharingDirectorScrollWheelEvent(int deltaX, int deltaY, unsigned modifiers) override;
  void screenSharingDirectorClipboardContent(int type, const std::vector<uint8_t>& data,
                                             const std::vector<uint8_t>& contentType) override;
  void screenSharingPresenterTakeControl() override;
  void screenSharingPresenterReleaseControl() override;
  void screenSharingBroadcastStateChanged(bool, bool) override;
  void screenSharingRevoked(SessionId id) override;
  void screenSharingEnded() override;
  void screenSharingDataFlowChanged(SessionId id, bool flowing) override;
};

} // namespace kvx
