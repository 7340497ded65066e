#pragma once

// The screen-sharing family: record, manager and observer. The manager also
// carries the broadcasters' pause states.

#include "TR3/DelegateManagers/DelegateManagerBase.h"
#include "TR3/DelegateManagers/ScreenSharingEvents.h"
#include "UI/notifications/ScreenSharingNotifications.h"

#include <cstdint>
#include <utility>
#include <vector>

class CScreenSharingObserverData : public CBaseObserverData {
public:
  typedef tvrq::types::Rect Rect;

  uint32_t code = 0;
  uint32_t statistics = 0;
  uint32_t status = 0;
  tvrq::types::SessionId secondSessionId = 0;
  tvrq::types::SessionId firstSessionId = 0;
  tvrq::types::SessionId streamSessionId = 0;
  // Pointers refer to the caller's arguments, alive while the record is.
  const unsigned char* snapshotPixels = nullptr;
  int32_t snapshotWidth = 0;
  int32_t snapshotHeight = 0;
  const std::vector<Rect>* snapshotRects = nullptr;
  unsigned char snapshotByte = 0;
  const std::vector<Rect>* snapshotChanged = nullptr;
  const std::vector<std::pair<int, int>>* cursorPositions = nullptr;
  const std::vector<unsigned char>* cursorImage = nullptr;
  int32_t cursorImageFirst = 0;
  int32_t cursorImageSecond = 0;
  unsigned long cpuUsage = 0;
  int32_t cursorX = 0;
  int32_t cursorY = 0;
  bool shapeChanged = false;
  int32_t display = 0;
  Rect displayRect;
  tvrq::types::MediaHoldType holdType{};
  bool onHold = false;
  tvrq::types::ProposalParams proposal;
  RefObj::Ptr<WhiteBoard::Painter> painter;
  WhiteBoard::Painter::DrawInfo drawInfo;
  uint32_t remotePainter = 0;
  tvrq::types::WhiteboardAction whiteboardAction{};
  bool whiteboardAllowed = false;
  bool flowing = false;
};

class CScreenSharingDelegateManager : public DelegateManagerBase {
public:
  CScreenSharingDelegateManager();
  ~CScreenSharingDelegateManager() override;

  typedef tvrq::types::SessionId SessionId;
  typedef tvrq::types::Rect Rect;

  virtual void Notify_attachListeners();
  virtual void Notify_detachListeners();
  virtual void Notify_screenSharingWillStart();
  virtual void Notify_screenSharingStarted();
  virtual void Notify_screenSharingStartFailed(unsigned code);
  virtual void Notify_screenSharingStreamStarted(unsigned streamId);
  virtual void Notify_screenSharingStreamStopped(unsigned streamId);
  virtual void Notify_screenSharingWillStop();
  virtual void Notify_screenSharingStopped();
  virtual void Notify_screenSharingStopFailed();
  virtual void Notify_screenSharingPaused();
  virtual void Notify_broadcastingPaused();
  virtual void Notify_screenSharingUnpaused();
  virtual void Notify_broadcastingUnpaused();
  virtual void Notify_screenSharingSuspended();
  virtual void Notify_screenSharingResumed();
  virtual void Notify_screenSharingPromotionSuccess();
  virtual void Notify_screenSharingPromotionFailed(unsigned code);
  virtual void Notify_screenSharingPromotionTimeout(SessionId id);
  virtual void Notify_screenSharingPromotionAcceptanceTimeout();
  virtual void Notify_screenSharingPromotionCanceled(SessionId id);
  virtual void Notify_screenSharingPromotionStopped(SessionId id);
  virtual void Notify_screenSharingPromotionUserDropped(SessionId id);
  virtual void Notify_screenSharingPromotedAsPresenter(const tvrq::types::ProposalParams& params);
  virtual void Notify_screenSharingPresenterProposed(SessionId id);
  virtual void Notify_screenSharingPresentingWillStart();
  virtual void Notify_screenSharingPresentingStarted();
  virtual void Notify_screenSharingPresentingStartFailed(unsigned code);
  virtual void Notify_screenSharingPresentingWillStop();
  virtual void Notify_screenSharingPresentingStopped();
  virtual void Notify_screenSharingPresentingStopFailed(unsigned code);
  virtual void Notify_screenSharingStatisticsUpdate(unsigned value);
  virtual void Notify_screenSharingDisplaySnapshotReady(const unsigned char* pixels, int width,
                                                        int height, const std::vector<Rect>& rects,
                                                        unsigned char byte,
                                                        const std::vector<Rect>& changed);
  virtual void Notify_screenSharingRequestedPainterReady(RefObj::Ptr<WhiteBoard::Painter>& painter);
  virtual void Notify_screenSharingRemotePainterReady(unsigned id);
  virtual void
  Notify_screenSharingWhiteboardDrawInfoReceived(const WhiteBoard::Painter::DrawInfo& info);
  virtual void Notify_screenSharingWhiteboardAllowed(bool allowed);
  virtual void Notify_screenSharingWhiteboardModeChanged();
  virtual void Notify_screenSharingWhiteboardAction(tvrq::types::WhiteboardAction action);
  virtual void Notify_screenSharingWhiteboardSnapshotReady();
  virtual void
  Notify_screenSharingCursorPositionUpdated(const std::vector<std::pair<int, int>>& positions);
  virtual void Notify_screenSharingCursorImageUpdated(const std::vector<unsigned char>& image,
                                                      int first, int second);
  virtual void Notify_screenSharingCpuUsageRequest(unsigned long& usage);
  virtual void Notify_screenSharingCursorCaptureRequest(int& x, int& y, bool& shapeChanged);
  virtual void Notify_screenSharingDisplayConfigurationRequest(int& display, Rect& rect);
  virtual void Notify_screenSharingMediaOnHold(bool onHold, tvrq::types::MediaHoldType type);
  virtual void Notify_screenSharingDirectorPromote(SessionId first, SessionId second);
  virtual void Notify_screenSharingDirectorPromoteStatus(SessionId first, SessionId second,
                                                         unsigned status);
  virtual void Notify_screenSharingDirectorRequest(SessionId first, SessionId second);
  virtual void Notify_screenSharingPresenterTakeControl();
  virtual void Notify_screenSharingPresenterReleaseControl();
  virtual void Notify_screenSharingRevoked(SessionId id);
  virtual void Notify_screenSharingEnded();
  virtual void Notify_screenSharingDisplayConfigurationChanged();
  virtual void Notify_screenSharingDataFlowChanged(SessionId id, bool flowing);
};

class CScreenSharingObserver : public CBaseObserver, public CScreenSharingNotifications {
public:
  explicit CScreenSharingObserver(DelegateManagerBase* manager) : CBaseObserver(manager) {}

  void Notification(CBaseObserverData* data) override;
  virtual void OnattachListeners() {}
  virtual void OndetachListeners() {}
};
