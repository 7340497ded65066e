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
  notifyRecord<Record>(0);
}
void M::Notify_detachListeners() {
  notifyRecord<Record>(1);
}
void M::Notify_screenSharingWillStart() {
  notifyRecord<Record>(2);
}
void M::Notify_screenSharingStarted() {
  notifyRecord<Record>(3);
}
void M::Notify_screenSharingStartFailed(unsigned code) {
  notifyRecord<Record>(4, [&](Record& r) { r.code = code; });
}
void M::Notify_screenSharingStreamStarted(unsigned streamId) {
  notifyRecord<Record>(5, [&](Record& r) { r.streamSessionId = streamId; });
}
void M::Notify_screenSharingStreamStopped(unsigned streamId) {
  notifyRecord<Record>(6, [&](Record& r) { r.streamSessionId = streamId; });
}
void M::Notify_screenSharingWillStop() {
  notifyRecord<Record>(7);
}
void M::Notify_screenSharingStopped() {
  notifyRecord<Record>(8);
}
void M::Notify_screenSharingStopFailed() {
  notifyRecord<Record>(9);
}
void M::Notify_screenSharingPaused() {
  notifyRecord<Record>(10);
}
void M::Notify_broadcastingPaused() {
  notifyRecord<Record>(11);
}
void M::Notify_screenSharingUnpaused() {
  notifyRecord<Record>(12);
}
void M::Notify_broadcastingUnpaused() {
  notifyRecord<Record>(13);
}
void M::Notify_screenSharingSuspended() {
  notifyRecord<Record>(14);
}
void M::Notify_screenSharingResumed() {
  notifyRecord<Record>(15);
}
void M::Notify_screenSharingPromotionSuccess() {
  notifyRecord<Record>(16);
}
void M::Notify_screenSharingPromotionFailed(unsigned code) {
  notifyRecord<Record>(17, [&](Record& r) { r.code = code; });
}
void M::Notify_screenSharingPromotionTimeout(SessionId id) {
  notifyRecord<Record>(18, [&](Record& r) { r.sessionId = id; });
}
void M::Notify_screenSharingPromotionAcceptanceTimeout() {
  notifyRecord<Record>(19);
}
void M::Notify_screenSharingPromotionCanceled(SessionId id) {
  notifyRecord<Record>(20, [&](Record& r) { r.sessionId = id; });
}
void M::Notify_screenSharingPromotionStopped(SessionId id) {
  notifyRecord<Record>(21, [&](Record& r) { r.sessionId = id; });
}
void M::Notify_screenSharingPromotionUserDropped(SessionId id) {
  notifyRecord<Record>(22, [&](Record& r) { r.sessionId = id; });
}
void M::Notify_screenSharingPromotedAsPresenter(const tvrq::types::ProposalParams& params) {
  notifyRecord<Record>(23, [&](Record& r) { r.proposal = params; });
}
void M::Notify_screenSharingPresenterProposed(SessionId id) {
  notifyRecord<Record>(24, [&](Record& r) { r.sessionId = id; });
}
void M::Notify_screenSharingPresentingWillStart() {
  notifyRecord<Record>(25);
}
void M::Notify_screenSharingPresentingStarted() {
  notifyRecord<Record>(26);
}
void M::Notify_screenSharingPresentingStartFailed(unsigned code) {
  notifyRecord<Record>(27, [&](Record& r) { r.code = code; });
}
void M::Notify_screenSharingPresentingWillStop() {
  notifyRecord<Record>(28);
}
void M::Notify_screenSharingPresentingStopped() {
  notifyRecord<Record>(29);
}
void M::Notify_screenSharingPresentingStopFailed(unsigned code) {
  notifyRecord<Record>(30, [&](Record& r) { r.code = code; });
}
void M::Notify_screenSharingStatisticsUpdate(unsigned value) {
  notifyRecord<Record>(31, [&](Record& r) { r.statistics = value; });
}
void M::Notify_screenSharingDisplaySnapshotReady(const unsigned char* pixels, int width, int height,
                                                 const std::vector<Rect>& rects, unsigned char byte,
                                                 const std::vector<Rect>& changed) {
  notifyRecord<Record>(32, [&](Record& r) {
    r.snapshotPixels = pixels;
    r.snapshotWidth = width;
    r.snapshotHeight = height;
    r.snapshotRects = &rects;
    r.snapshotByte = byte;
    r.snapshotChanged = &changed;
  });
}
void M::Notify_screenSharingRequestedPainterReady(RefObj::Ptr<WhiteBoard::Painter>& painter) {
  notifyRecord<Record>(33, [&](Record& r) { r.painter = painter; });
}
void M::Notify_screenSharingRemotePainterReady(unsigned id) {
  notifyRecord<Record>(34, [&](Record& r) { r.remotePainter = id; });
}
void M::Notify_screenSharingWhiteboardDrawInfoReceived(const WhiteBoard::Painter::DrawInfo& info) {
  notifyRecord<Record>(35, [&](Record& r) { r.drawInfo = info; });
}
void M::Notify_screenSharingWhiteboardAllowed(bool allowed) {
  notifyRecord<Record>(36, [&](Record& r) { r.whiteboardAllowed = allowed; });
}
void M::Notify_screenSharingWhiteboardModeChanged() {
  notifyRecord<Record>(37);
}
void M::Notify_screenSharingWhiteboardAction(tvrq::types::WhiteboardAction action) {
  notifyRecord<Record>(38, [&](Record& r) { r.whiteboardAction = action; });
}
void M::Notify_screenSharingWhiteboardSnapshotReady() {
  notifyRecord<Record>(39);
}
void M::Notify_screenSharingCursorPositionUpdated(
    const std::vector<std::pair<int, int>>& positions) {
  notifyRecord<Record>(40, [&](Record& r) { r.cursorPositions = &positions; });
}
void M::Notify_screenSharingCursorImageUpdated(const std::vector<unsigned char>& image, int first,
                                               int second) {
  notifyRecord<Record>(41, [&](Record& r) {
    r.cursorImage = &image;
    r.cursorImageFirst = first;
    r.cursorImageSecond = second;
  });
}
void M::Notify_screenSharingCpuUsageRequest(unsigned long& usage) {
  notifyRecord<Record>(42, [&](Record& r) { r.cpuUsage = usage; });
}
void M::Notify_screenSharingCursorCaptureRequest(int& x, int& y, bool& shapeChanged) {
  notifyRecord<Record>(43, [&](Record& r) {
    r.cursorX = x;
    r.cursorY = y;
    r.shapeChanged = shapeChanged;
  });
}
void M::Notify_screenSharingDisplayConfigurationRequest(int& display, Rect& rect) {
  notifyRecord<Record>(44, [&](Record& r) {
    r.display = display;
    r.displayRect = rect;
  });
}
void M::Notify_screenSharingMediaOnHold(bool onHold, tvrq::types::MediaHoldType type) {
  notifyRecord<Record>(45, [&](Record& r) {
    r.onHold = onHold;
    r.holdType = type;
  });
}
void M::Notify_screenSharingDirectorPromote(SessionId first, SessionId second) {
  notifyRecord<Record>(46, [&](Record& r) {
    r.firstSessionId = first;
    r.secondSessionId = second;
  });
}
void M::Notify_screenSharingDirectorPromoteStatus(SessionId first, SessionId second,
                                                  unsigned status) {
  notifyRecord<Record>(47, [&](Record& r) {
    r.firstSessionId = first;
    r.secondSessionId = second;
    r.status = status;
  });
}
void M::Notify_screenSharingDirectorRequest(SessionId first, SessionId second) {
  notifyRecord<Record>(50, [&](Record& r) {
    r.firstSessionId = first;
    r.secondSessionId = second;
  });
}
void M::Notify_screenSharingPresenterTakeControl() {
  notifyRecord<Record>(48);
}
void M::Notify_screenSharingPresenterReleaseControl() {
  notifyRecord<Record>(49);
}
void M::Notify_screenSharingRevoked(SessionId id) {
  notifyRecord<Record>(51, [&](Record& r) { r.sessionId = id; });
}
void M::Notify_screenSharingEnded() {
  notifyRecord<Record>(52);
}
void M::Notify_screenSharingDisplayConfigurationChanged() {
  notifyRecord<Record>(53);
}

void CScreenSharingObserver::Notification(CBaseObserverData* data) {
  auto* r = dynamic_cast<Record*>(data);
  if (!r) return;
  static const std::vector<Rect> noRects;
  static const std::vector<std::pair<int, int>> noPositions;
  static const std::vector<unsigned char> noImage;
  switch (static_cast<uint32_t>(r->type)) {
  case 0:
    return OnattachListeners();
  case 1:
    return OndetachListeners();
  case 2:
    return OnscreenSharingWillStart();
  case 3:
    return OnscreenSharingStarted();
  case 4:
    return OnscreenSharingStartFailed(r->code);
  case 5:
    return OnscreenSharingStreamStarted(r->streamSessionId);
  case 6:
    return OnscreenSharingStreamStopped(r->streamSessionId);
  case 7:
    return OnscreenSharingWillStop();
  case 8:
    return OnscreenSharingStopped();
  case 9:
    return OnscreenSharingStopFailed();
  case 10:
    return OnscreenSharingPaused();
  case 11:
    return OnbroadcastingPaused();
  case 12:
    return OnscreenSharingUnpaused();
  case 13:
    return OnbroadcastingUnpaused();
  case 14:
    return OnscreenSharingSuspended();
  case 15:
    return OnscreenSharingResumed();
  case 16:
    return OnscreenSharingPromotionSuccess();
  case 17:
    return OnscreenSharingPromotionFailed(r->code);
  case 18:
    return OnscreenSharingPromotionTimeout(r->sessionId);
  case 19:
    return OnscreenSharingPromotionAcceptanceTimeout();
  case 20:
    return OnscreenSharingPromotionCanceled(r->sessionId);
  case 21:
    return OnscreenSharingPromotionStopped(r->sessionId);
  case 22:
    return OnscreenSharingPromotionUserDropped(r->sessionId);
  case 23:
    return OnscreenSharingPromotedAsPresenter(r->proposal);
  case 24:
    return OnscreenSharingPresenterProposed(r->sessionId);
  case 25:
    return OnscreenSharingPresentingWillStart();
  case 26:
    return OnscreenSharingPresentingStarted();
  case 27:
    return OnscreenSharingPresentingStartFailed(r->code);
  case 28:
    return OnscreenSharingPresentingWillStop();
  case 29:
    return OnscreenSharingPresentingStopped();
  case 30:
    return OnscreenSharingPresentingStopFailed(r->code);
  case 31:
    return OnscreenSharingStatisticsUpdate(r->statistics);
  case 32:
    return OnscreenSharingDisplaySnapshotReady(
        r->snapshotPixels, r->snapshotWidth, r->snapshotHeight,
        r->snapshotRects ? *r->snapshotRects : noRects, r->snapshotByte,
        r->snapshotChanged ? *r->snapshotChanged : noRects);
  case 33:
    return OnscreenSharingRequestedPainterReady(r->painter);
  case 34:
    return OnscreenSharingRemotePainterReady(r->remotePainter);
  case 35:
    return OnscreenSharingWhiteboardDrawInfoReceived(r->drawInfo);
  case 36:
    return OnscreenSharingWhiteboardAllowed(r->whiteboardAllowed);
  case 37:
    return OnscreenSharingWhiteboardModeChanged();
  case 38:
    return OnscreenSharingWhiteboardAction(r->whiteboardAction);
  case 39:
    return OnscreenSharingWhiteboardSnapshotReady();
  case 40:
    return OnscreenSharingCursorPositionUpdated(r->cursorPositions ? *r->cursorPositions
                                                                   : noPositions);
  case 41:
    return OnscreenSharingCursorImageUpdated(r->cursorImage ? *r->cursorImage : noImage,
                                             r->cursorImageFirst, r->cursorImageSecond);
  case 42:
    return OnscreenSharingCpuUsageRequest(r->cpuUsage);
  case 43:
    return OnscreenSharingCursorCaptureRequest(r->cursorX, r->cursorY, r->shapeChanged);
  case 44:
    return; // no UI operation answers a display-configuration request
  case 45:
    return OnscreenSharingMediaOnHold(r->onHold, r->holdType);
  case 46:
    return OnscreenSharingDirectorPromote(r->firstSessionId, r->secondSessionId);
  case 47:
    return OnscreenSharingDirectorPromoteStatus(r->firstSessionId, r->secondSessionId, r->status);
  case 48:
    return OnscreenSharingPresenterTakeControl();
  case 49:
    return OnscreenSharingPresenterReleaseControl();
  case 50:
    return OnscreenSharingDirectorRequest(r->firstSessionId, r->secondSessionId);
  case 51:
    return OnscreenSharingRevoked(r->sessionId);
  case 52:
    return OnscreenSharingEnded();
  default:
    return;
  }
}
