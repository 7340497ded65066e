#include "TR3/DelegateManagers/ScreenSharingDelegateManager.h"

#include "Log/Log.h"

typedef CScreenSharingObserverData Record;
typedef CScreenSharingDelegateManager M;
typedef tvrq::types::SessionId SessionId;
typedef tvrq::types::Rect Rect;

M::CScreenSharingDelegateManager() {
  VXLOG(Log::DBG, "CScreenSharingDelegateManager created %p", static_cast<void*>(this));
}
M::~CScreenSharingDelegateManager() {
  VXLOG(Log::DBG, "CScreenSharingDelegateManager destroyed %p", static_cast<void*>(this));
}

void M::Notify_attachListeners() {
  notifyRecord<Record>(ScreenSharingEvent::attachListeners);
}
void M::Notify_detachListeners() {
  notifyRecord<Record>(ScreenSharingEvent::detachListeners);
}
void M::Notify_screenSharingWillStart() {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingWillStart);
}
void M::Notify_screenSharingStarted() {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingStarted);
}
void M::Notify_screenSharingStartFailed(unsigned code) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingStartFailed,
                       [&](Record& r) { r.code = code; });
}
void M::Notify_screenSharingStreamStarted(unsigned streamId) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingStreamStarted,
                       [&](Record& r) { r.streamSessionId = streamId; });
}
void M::Notify_screenSharingStreamStopped(unsigned streamId) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingStreamStopped,
                       [&](Record& r) { r.streamSessionId = streamId; });
}
void M::Notify_screenSharingWillStop() {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingWillStop);
}
void M::Notify_screenSharingStopped() {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingStopped);
}
void M::Notify_screenSharingStopFailed() {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingStopFailed);
}
void M::Notify_screenSharingPaused() {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingPaused);
}
void M::Notify_broadcastingPaused() {
  notifyRecord<Record>(ScreenSharingEvent::broadcastingPaused);
}
void M::Notify_screenSharingUnpaused() {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingUnpaused);
}
void M::Notify_broadcastingUnpaused() {
  notifyRecord<Record>(ScreenSharingEvent::broadcastingUnpaused);
}
void M::Notify_screenSharingSuspended() {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingSuspended);
}
void M::Notify_screenSharingResumed() {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingResumed);
}
void M::Notify_screenSharingPromotionSuccess() {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingPromotionSuccess);
}
void M::Notify_screenSharingPromotionFailed(unsigned code) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingPromotionFailed,
                       [&](Record& r) { r.code = code; });
}
void M::Notify_screenSharingPromotionTimeout(SessionId id) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingPromotionTimeout,
                       [&](Record& r) { r.sessionId = id; });
}
void M::Notify_screenSharingPromotionAcceptanceTimeout() {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingPromotionAcceptanceTimeout);
}
void M::Notify_screenSharingPromotionCanceled(SessionId id) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingPromotionCanceled,
                       [&](Record& r) { r.sessionId = id; });
}
void M::Notify_screenSharingPromotionStopped(SessionId id) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingPromotionStopped,
                       [&](Record& r) { r.sessionId = id; });
}
void M::Notify_screenSharingPromotionUserDropped(SessionId id) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingPromotionUserDropped,
                       [&](Record& r) { r.sessionId = id; });
}
void M::Notify_screenSharingPromotedAsPresenter(const tvrq::types::ProposalParams& params) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingPromotedAsPresenter,
                       [&](Record& r) { r.proposal = params; });
}
void M::Notify_screenSharingPresenterProposed(SessionId id) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingPresenterProposed,
                       [&](Record& r) { r.sessionId = id; });
}
void M::Notify_screenSharingPresentingWillStart() {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingPresentingWillStart);
}
void M::Notify_screenSharingPresentingStarted() {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingPresentingStarted);
}
void M::Notify_screenSharingPresentingStartFailed(unsigned code) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingPresentingStartFailed,
                       [&](Record& r) { r.code = code; });
}
void M::Notify_screenSharingPresentingWillStop() {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingPresentingWillStop);
}
void M::Notify_screenSharingPresentingStopped() {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingPresentingStopped);
}
void M::Notify_screenSharingPresentingStopFailed(unsigned code) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingPresentingStopFailed,
                       [&](Record& r) { r.code = code; });
}
void M::Notify_screenSharingStatisticsUpdate(unsigned value) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingStatisticsUpdate,
                       [&](Record& r) { r.statistics = value; });
}
void M::Notify_screenSharingDisplaySnapshotReady(const unsigned char* pixels, int width, int height,
                                                 const std::vector<Rect>& rects, unsigned char byte,
                                                 const std::vector<Rect>& changed) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingDisplaySnapshotReady, [&](Record& r) {
    r.snapshotPixels = pixels;
    r.snapshotWidth = width;
    r.snapshotHeight = height;
    r.snapshotRects = &rects;
    r.snapshotByte = byte;
    r.snapshotChanged = &changed;
  });
}
void M::Notify_screenSharingRequestedPainterReady(RefObj::Ptr<WhiteBoard::Painter>& painter) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingRequestedPainterReady,
                       [&](Record& r) { r.painter = painter; });
}
void M::Notify_screenSharingRemotePainterReady(unsigned id) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingRemotePainterReady,
                       [&](Record& r) { r.remotePainter = id; });
}
void M::Notify_screenSharingWhiteboardDrawInfoReceived(const WhiteBoard::Painter::DrawInfo& info) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingWhiteboardDrawInfoReceived,
                       [&](Record& r) { r.drawInfo = info; });
}
void M::Notify_screenSharingWhiteboardAllowed(bool allowed) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingWhiteboardAllowed,
                       [&](Record& r) { r.whiteboardAllowed = allowed; });
}
void M::Notify_screenSharingWhiteboardModeChanged() {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingWhiteboardModeChanged);
}
void M::Notify_screenSharingWhiteboardAction(tvrq::types::WhiteboardAction action) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingWhiteboardAction,
                       [&](Record& r) { r.whiteboardAction = action; });
}
void M::Notify_screenSharingWhiteboardSnapshotReady() {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingWhiteboardSnapshotReady);
}
void M::Notify_screenSharingCursorPositionUpdated(
    const std::vector<std::pair<int, int>>& positions) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingCursorPositionUpdated,
                       [&](Record& r) { r.cursorPositions = &positions; });
}
void M::Notify_screenSharingCursorImageUpdated(const std::vector<unsigned char>& image, int first,
                                               int second) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingCursorImageUpdated, [&](Record& r) {
    r.cursorImage = &image;
    r.cursorImageFirst = first;
    r.cursorImageSecond = second;
  });
}
void M::Notify_screenSharingCpuUsageRequest(unsigned long& usage) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingCpuUsageRequest,
                       [&](Record& r) { r.cpuUsage = usage; });
}
void M::Notify_screenSharingCursorCaptureRequest(int& x, int& y, bool& shapeChanged) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingCursorCaptureRequest, [&](Record& r) {
    r.cursorX = x;
    r.cursorY = y;
    r.shapeChanged = shapeChanged;
  });
}
void M::Notify_screenSharingDisplayConfigurationRequest(int& display, Rect& rect) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingDisplayConfigurationRequest,
                       [&](Record& r) {
                         r.display = display;
                         r.displayRect = rect;
                       });
}
void M::Notify_screenSharingMediaOnHold(bool onHold, tvrq::types::MediaHoldType type) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingMediaOnHold, [&](Record& r) {
    r.onHold = onHold;
    r.holdType = type;
  });
}
void M::Notify_screenSharingDirectorPromote(SessionId first, SessionId second) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingDirectorPromote, [&](Record& r) {
    r.firstSessionId = first;
    r.secondSessionId = second;
  });
}
void M::Notify_screenSharingDirectorPromoteStatus(SessionId first, SessionId second,
                                                  unsigned status) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingDirectorPromoteStatus, [&](Record& r) {
    r.firstSessionId = first;
    r.secondSessionId = second;
    r.status = status;
  });
}
void M::Notify_screenSharingDirectorRequest(SessionId first, SessionId second) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingDirectorRequest, [&](Record& r) {
    r.firstSessionId = first;
    r.secondSessionId = second;
  });
}
void M::Notify_screenSharingPresenterTakeControl() {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingPresenterTakeControl);
}
void M::Notify_screenSharingPresenterReleaseControl() {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingPresenterReleaseControl);
}
void M::Notify_screenSharingRevoked(SessionId id) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingRevoked,
                       [&](Record& r) { r.sessionId = id; });
}
void M::Notify_screenSharingEnded() {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingEnded);
}
void M::Notify_screenSharingDisplayConfigurationChanged() {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingDisplayConfigurationChanged);
}
void M::Notify_screenSharingDataFlowChanged(SessionId id, bool flowing) {
  notifyRecord<Record>(ScreenSharingEvent::screenSharingDataFlowChanged, [&](Record& r) {
    r.sessionId = id;
    r.flowing = flowing;
  });
}

void CScreenSharingObserver::Notification(CBaseObserverData* data) {
  auto* r = dynamic_cast<Record*>(data);
  if (!r) return;
  static const std::vector<Rect> noRects;
  static const std::vector<std::pair<int, int>> noPositions;
  static const std::vector<unsigned char> noImage;
  using EventFamily = ScreenSharingEvent;
  switch (static_cast<EventFamily>(r->type)) {
    VX_EVENT_CASES(VX_SCREEN_SHARING_EVENTS)
  default:
    return;
  }
}
