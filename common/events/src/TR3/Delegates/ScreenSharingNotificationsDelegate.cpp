#include "TR3/Delegates/ScreenSharingNotificationsDelegate.h"

#include "KVXApplication.h"
#include "Log/Log.h"
#include "SDK/SdkAPI.h"
#include "TR3/Delegates/DelegateGuard.h"

namespace kvx {
namespace {

typedef CScreenSharingDelegateManager Manager;

// Fetches the manager inside the guarded block, so nothing is cached between events. The steps
// capture the callback's arguments by reference, so they have to run before the callback returns;
// queueing a step for later would leave it with dangling references.
template <class F> void toManager(const char* event, F&& step) {
  delegates::guarded(event, [&] { step(KVXApplicationEvents::instance()->screenSharingManager); });
}

// The same shape for the application core. The pointer is dereferenced here, so the application
// has to exist before the SDK delivers an event that takes this route. Steps that fill output
// arguments must also finish before the callback returns.
template <class F> void toApplication(const char* event, F&& step) {
  delegates::guarded(event, [&] { step(*KVXApplicationManager::instance()->application()); });
}

// The started events reach the UI only while a session is active and its
// presenter is a known attendee.
bool presenterKnown() {
  // The shared pointer keeps the session alive while its screen and attendee list are read.
  boost::shared_ptr<tvrq::meeting::MeetingSession> session = SdkAPI::activeSession();
  if (!session) return false;
  const tvrq::types::SessionId presenter = session->screen()->getPresenterId();
  // Presenter id 5 with an attendee 5 in the list gives true; when the lookup yields null, the
  // caller drops the event.
  return session->attendees()->getAttendee(presenter) != nullptr;
}

} // namespace

typedef ScreenSharingNotificationsDelegate D;

D::ScreenSharingNotificationsDelegate() {
  VXLOG(Log::DBG, "ScreenSharingNotificationsDelegate created %p", static_cast<void*>(this));
}
D::~ScreenSharingNotificationsDelegate() {
  VXLOG(Log::DBG, "ScreenSharingNotificationsDelegate destroyed %p", static_cast<void*>(this));
}

void D::screenSharingWillStart() {
  // The processor-usage measurement restarts before the event is told.
  toApplication("screenSharingWillStart", [](KVXApplication& app) { app.resetCPUUsage(); });
  toManager("screenSharingWillStart", [&](Manager& m) { m.Notify_screenSharingWillStart(); });
}
void D::screenSharingStarted() {
  toManager("screenSharingStarted", [&](Manager& m) {
    if (presenterKnown()) m.Notify_screenSharingStarted();
  });
}
void D::screenSharingStartFailed(unsigned code) {
  toManager("screenSharingStartFailed",
            [&](Manager& m) { m.Notify_screenSharingStartFailed(code); });
}
void D::screenSharingStreamStarted(SessionId id) {
  toManager("screenSharingStreamStarted", [&](Manager& m) {
    if (presenterKnown()) m.Notify_screenSharingStreamStarted(id);
  });
}
void D::screenSharingStreamStopped(SessionId id) {
  toManager("screenSharingStreamStopped", [&](Manager& m) {
    if (SdkAPI::activeSession()) m.Notify_screenSharingStreamStopped(id);
  });
}
void D::screenSharingMediaOnHold(bool onHold, tvrq::types::MediaHoldType type) {
  toManager("screenSharingMediaOnHold",
            [&](Manager& m) { m.Notify_screenSharingMediaOnHold(onHold, type); });
}
void D::screenSharingWillStop() {
  toManager("screenSharingWillStop", [&](Manager& m) { m.Notify_screenSharingWillStop(); });
}
void D::screenSharingStopped() {
  toManager("screenSharingStopped", [&](Manager& m) { m.Notify_screenSharingStopped(); });
}
void D::screenSharingStopFailed() {
  toManager("screenSharingStopFailed", [&](Manager& m) { m.Notify_screenSharingStopFailed(); });
}
void D::screenSharingPaused() {
  toManager("screenSharingPaused", [&](Manager& m) { m.Notify_screenSharingPaused(); });
}
void D::screenSharingUnpaused() {
  toManager("screenSharingUnpaused", [&](Manager& m) { m.Notify_screenSharingUnpaused(); });
}
void D::screenSharingSuspended() {
  toManager("screenSharingSuspended", [&](Manager& m) { m.Notify_screenSharingSuspended(); });
}
void D::screenSharingResumed() {
  toManager("screenSharingResumed", [&](Manager& m) { m.Notify_screenSharingResumed(); });
}
void D::screenSharingEnabled() {}
void D::screenSharingDisabled() {}
void D::screenSharingPromotionSuccess() {
  toManager("screenSharingPromotionSuccess",
            [&](Manager& m) { m.Notify_screenSharingPromotionSuccess(); });
}
void D::screenSharingPromotionFailed(unsigned code) {
  toManager("screenSharingPromotionFailed",
            [&](Manager& m) { m.Notify_screenSharingPromotionFailed(code); });
}
void D::screenSharingPromotionTimeout(SessionId id) {
  toManager("screenSharingPromotionTimeout",
            [&](Manager& m) { m.Notify_screenSharingPromotionTimeout(id); });
}
void D::screenSharingPromotionAcceptanceTimeout() {
  toManager("screenSharingPromotionAcceptanceTimeout",
            [&](Manager& m) { m.Notify_screenSharingPromotionAcceptanceTimeout(); });
}
void D::screenSharingPromotionCanceled(SessionId id) {
  toManager("screenSharingPromotionCanceled",
            [&](Manager& m) { m.Notify_screenSharingPromotionCanceled(id); });
}
void D::screenSharingPromotionStopped(SessionId id) {
  toManager("screenSharingPromotionStopped",
            [&](Manager& m) { m.Notify_screenSharingPromotionStopped(id); });
}
void D::screenSharingPromotionUserDropped(SessionId id) {
  toManager("screenSharingPromotionUserDropped",
            [&](Manager& m) { m.Notify_screenSharingPromotionUserDropped(id); });
}
void D::screenSharingPromotedAsPresenter(const tvrq::types::ProposalParams& params) {
  toManager("screenSharingPromotedAsPresenter",
            [&](Manager& m) { m.Notify_screenSharingPromotedAsPresenter(params); });
}
void D::screenSharingPresenterProposed(SessionId id) {
  toManager("screenSharingPresenterProposed",
            [&](Manager& m) { m.Notify_screenSharingPresenterProposed(id); });
}
void D::screenSharingPresentingWillStart() {
  // The processor-usage measurement restarts before the event is told.
  toApplication("screenSharingPresentingWillStart",
                [](KVXApplication& app) { app.resetCPUUsage(); });
  toManager("screenSharingPresentingWillStart",
            [&](Manager& m) { m.Notify_screenSharingPresentingWillStart(); });
}
void D::screenSharingPresentingStarted() {
  toManager("screenSharingPresentingStarted",
            [&](Manager& m) { m.Notify_screenSharingPresentingStarted(); });
}
void D::screenSharingPresentingStartFailed(unsigned code) {
  toManager("screenSharingPresentingStartFailed",
            [&](Manager& m) { m.Notify_screenSharingPresentingStartFailed(code); });
}
void D::screenSharingPresentingWillStop() {
  toManager("screenSharingPresentingWillStop",
            [&](Manager& m) { m.Notify_screenSharingPresentingWillStop(); });
}
void D::screenSharingPresentingStopped() {
  toManager("screenSharingPresentingStopped",
            [&](Manager& m) { m.Notify_screenSharingPresentingStopped(); });
}
void D::screenSharingPresentingStopFailed(unsigned code) {
  toManager("screenSharingPresentingStopFailed",
            [&](Manager& m) { m.Notify_screenSharingPresentingStopFailed(code); });
}
void D::screenSharingStatisticsUpdate(unsigned value) {
  toManager("screenSharingStatisticsUpdate",
            [&](Manager& m) { m.Notify_screenSharingStatisticsUpdate(value); });
}
void D::screenSharingDisplaySnapshotReady(const uint8_t* pixels, int width, int height,
                                          const tvrq::types::Rect& area, uint8_t flags,
                                          const std::vector<tvrq::types::Rect>& changed) {
  toApplication("screenSharingDisplaySnapshotReady", [&](KVXApplication& app) {
    app.updateSnapshot(pixels, width, height, area, flags, changed);
  });
}
void D::screenSharingRemotePainterReady(unsigned id) {
  toManager("screenSharingRemotePainterReady",
            [&](Manager& m) { m.Notify_screenSharingRemotePainterReady(id); });
}
void D::screenSharingRequestedPainterReady(const RefObj::Ptr<WhiteBoard::Painter>& painter) {
  // The manager takes the pointer by reference: hand it a copy of our own.
  toManager("screenSharingRequestedPainterReady", [&](Manager& m) {
    RefObj::Ptr<WhiteBoard::Painter> copy = painter;
    m.Notify_screenSharingRequestedPainterReady(copy);
  });
}
void D::screenSharingWhiteboardDrawInfoReceived(const WhiteBoard::Painter::DrawInfo& info) {
  toManager("screenSharingWhiteboardDrawInfoReceived",
            [&](Manager& m) { m.Notify_screenSharingWhiteboardDrawInfoReceived(info); });
}
void D::screenSharingWhiteboardAllowed(bool allowed) {
  toManager("screenSharingWhiteboardAllowed",
            [&](Manager& m) { m.Notify_screenSharingWhiteboardAllowed(allowed); });
}
void D::screenSharingWhiteboardModeChanged() {
  toManager("screenSharingWhiteboardModeChanged",
            [&](Manager& m) { m.Notify_screenSharingWhiteboardModeChanged(); });
}
void D::screenSharingWhiteboardAction(tvrq::types::WhiteboardAction action) {
  toManager("screenSharingWhiteboardAction",
            [&](Manager& m) { m.Notify_screenSharingWhiteboardAction(action); });
}
void D::screenSharingWhiteboardSnapshotReady(const uint8_t*, int, int) {
  toManager("screenSharingWhiteboardSnapshotReady",
            [&](Manager& m) { m.Notify_screenSharingWhiteboardSnapshotReady(); });
}
void D::screenSharingCursorPositionUpdated(const std::vector<std::pair<int, int>>& positions) {
  if (positions.empty()) return;
  toApplication("screenSharingCursorPositionUpdated",
                [&](KVXApplication& app) { app.updateCursorPosition(positions); });
}
void D::screenSharingCursorImageUpdated(const std::vector<uint8_t>& image, int first, int second) {
  if (image.empty()) return;
  toApplication("screenSharingCursorImageUpdated",
                [&](KVXApplication& app) { app.updateCursorImage(image, first, second); });
}
void D::screenSharingCpuUsageRequest(unsigned long& usage) {
  toApplication("screenSharingCpuUsageRequest",
                [&](KVXApplication& app) { usage = app.cpuUsage(); });
}
void D::screenSharingCursorCaptureRequest(int& x, int& y, bool& shapeChanged) {
  toApplication("screenSharingCursorCaptureRequest",
                [&](KVXApplication& app) { app.captureCursor(x, y, shapeChanged); });
}
void D::screenSharingCursorImageCaptureRequest(std::vector<uint8_t>& image, int& hotX, int& hotY) {
  toApplication("screenSharingCursorImageCaptureRequest",
                [&](KVXApplication& app) { app.captureCursorImage(image, hotX, hotY); });
}
void D::screenSharingClipboardContentRequest(int& type, std::vector<uint8_t>& data,
                                             std::vector<uint8_t>& contentType) {
  toApplication("screenSharingClipboardContentRequest",
                [&](KVXApplication& app) { type = app.getClipboard(data, contentType); });
}
void D::screenSharingDirectorRequest(SessionId first, SessionId second) {
  toManager("screenSharingDirectorRequest",
            [&](Manager& m) { m.Notify_screenSharingDirectorRequest(first, second); });
}
void D::screenSharingDirectorPromote(SessionId first, SessionId second) {
  toManager("screenSharingDirectorPromote",
            [&](Manager& m) { m.Notify_screenSharingDirectorPromote(first, second); });
}
void D::screenSharingDirectorPromoteStatus(SessionId first, SessionId second, unsigned status) {
  // The core first, then the UI, each with the ids in the order received.
  toApplication("screenSharingDirectorPromoteStatus",
                [&](KVXApplication& app) { app.directorPromoteStatus(status, first, second); });
  toManager("screenSharingDirectorPromoteStatus", [&](Manager& m) {
    m.Notify_screenSharingDirectorPromoteStatus(first, second, status);
  });
}
void D::screenSharingDirectorKeyboardEvent(const std::string& characters, int keyCode, bool keyDown,
                                           bool autorepeat, unsigned modifiers) {
  toApplication("screenSharingDirectorKeyboardEvent", [&](KVXApplication& app) {
    app.keyboardEvent(characters, keyCode, keyDown, autorepeat, modifiers);
  });
}
void D::screenSharingDirectorMouseEvent(int type, int button, int clicks, int x, int y,
                                        unsigned modifiers) {
  toApplication("screenSharingDirectorMouseEvent", [&](KVXApplication& app) {
    app.mouseEvent(type, button, clicks, x, y, modifiers);
  });
}
void D::screenSharingDirectorScrollWheelEvent(int deltaX, int deltaY, unsigned modifiers) {
  toApplication("screenSharingDirectorScrollWheelEvent",
                [&](KVXApplication& app) { app.wheelEvent(deltaX, deltaY, modifiers); });
}
void D::screenSharingDirectorClipboardContent(int type, const std::vector<uint8_t>& data,
                                              const std::vector<uint8_t>& contentType) {
  toApplication("screenSharingDirectorClipboardContent",
                [&](KVXApplication& app) { app.setClipboard(type, data, contentType); });
}
void D::screenSharingPresenterTakeControl() {
  toManager("screenSharingPresenterTakeControl",
            [&](Manager& m) { m.Notify_screenSharingPresenterTakeControl(); });
}
void D::screenSharingPresenterReleaseControl() {
  toManager("screenSharingPresenterReleaseControl",
            [&](Manager& m) { m.Notify_screenSharingPresenterReleaseControl(); });
}
void D::screenSharingBroadcastStateChanged(bool, bool) {}
void D::screenSharingRevoked(SessionId id) {
  toManager("screenSharingRevoked", [&](Manager& m) { m.Notify_screenSharingRevoked(id); });
}
void D::screenSharingEnded() {
  toManager("screenSharingEnded", [&](Manager& m) { m.Notify_screenSharingEnded(); });
}
void D::screenSharingDataFlowChanged(SessionId id, bool flowing) {
  toManager("screenSharingDataFlowChanged", [&](Manager& m) {
    if (SdkAPI::activeSession()) m.Notify_screenSharingDataFlowChanged(id, flowing);
  });
}

} // namespace kvx
