#include "UI/adaptors/ScreenSharingNotificationsAdaptor.h"

typedef CScreenSharingNotifications N;
typedef CScreenSharingNotificationsAdaptor A;
typedef tvrq::types::SessionId SessionId;

A::CScreenSharingNotificationsAdaptor(CScreenSharingDelegateManager* manager)
    : CScreenSharingObserver(manager) {
  VXLOG(Log::DBG, "CScreenSharingNotificationsAdaptor created %p", static_cast<void*>(this));
  attach();
}

A::~CScreenSharingNotificationsAdaptor() {
  detach();
  VXLOG(Log::DBG, "CScreenSharingNotificationsAdaptor destroyed %p", static_cast<void*>(this));
}

void A::OnscreenSharingWillStart() {
  forward(&N::OnscreenSharingWillStart);
}
void A::OnscreenSharingStarted() {
  forward(&N::OnscreenSharingStarted);
}
void A::OnscreenSharingStartFailed(unsigned code) {
  forward(&N::OnscreenSharingStartFailed, code);
}
void A::OnscreenSharingStreamStarted(unsigned streamId) {
  forward(&N::OnscreenSharingStreamStarted, streamId);
}
void A::OnscreenSharingStreamStopped(unsigned streamId) {
  forward(&N::OnscreenSharingStreamStopped, streamId);
}
void A::OnscreenSharingWillStop() {
  forward(&N::OnscreenSharingWillStop);
}
void A::OnscreenSharingStopped() {
  forward(&N::OnscreenSharingStopped);
}
void A::OnscreenSharingStopFailed() {
  forward(&N::OnscreenSharingStopFailed);
}
void A::OnscreenSharingPaused() {
  forward(&N::OnscreenSharingPaused);
}
void A::OnscreenSharingUnpaused() {
  forward(&N::OnscreenSharingUnpaused);
}
void A::OnbroadcastingPaused() {
  forward(&N::OnbroadcastingPaused);
}
void A::OnbroadcastingUnpaused() {
  forward(&N::OnbroadcastingUnpaused);
}
void A::OnscreenSharingSuspended() {
  forward(&N::OnscreenSharingSuspended);
}
void A::OnscreenSharingResumed() {
  forward(&N::OnscreenSharingResumed);
}
void A::OnscreenSharingPromotionSuccess() {
  forward(&N::OnscreenSharingPromotionSuccess);
}
void A::OnscreenSharingPromotionFailed(unsigned code) {
  forward(&N::OnscreenSharingPromotionFailed, code);
}
void A::OnscreenSharingPromotionTimeout(SessionId id) {
  forward(&N::OnscreenSharingPromotionTimeout, id);
}
void A::OnscreenSharingPromotionAcceptanceTimeout() {
  forward(&N::OnscreenSharingPromotionAcceptanceTimeout);
}
void A::OnscreenSharingPromotionCanceled(SessionId id) {
  forward(&N::OnscreenSharingPromotionCanceled, id);
}
void A::OnscreenSharingPromotionStopped(SessionId id) {
  forward(&N::OnscreenSharingPromotionStopped, id);
}
void A::OnscreenSharingPromotionUserDropped(SessionId id) {
  forward(&N::OnscreenSharingPromotionUserDropped, id);
}
void A::OnscreenSharingPromotedAsPresenter(const tvrq::types::ProposalParams& params) {
  forward(&N::OnscreenSharingPromotedAsPresenter, params);
}
void A::OnscreenSharingPresenterProposed(SessionId id) {
  forward(&N::OnscreenSharingPresenterProposed, id);
}
void A::OnscreenSharingPresentingWillStart() {
  forward(&N::OnscreenSharingPresentingWillStart);
}
void A::OnscreenSharingPresentingStarted() {
  forward(&N::OnscreenSharingPresentingStarted);
}
void A::OnscreenSharingPresentingStartFailed(unsigned code) {
  forward(&N::OnscreenSharingPresentingStartFailed, code);
}
void A::OnscreenSharingPresentingWillStop() {
  forward(&N::OnscreenSharingPresentingWillStop);
}
void A::OnscreenSharingPresentingStopped() {
  forward(&N::OnscreenSharingPresentingStopped);
}
void A::OnscreenSharingPresentingStopFailed(unsigned code) {
  forward(&N::OnscreenSharingPresentingStopFailed, code);
}
void A::OnscreenSharingStatisticsUpdate(unsigned value) {
  forward(&N::OnscreenSharingStatisticsUpdate, value);
}
void A::OnscreenSharingRequestedPainterReady(RefObj::Ptr<WhiteBoard::Painter>& painter) {
  // The packed call holds its own reference: the painter stays alive until
  // every subscriber has had it, whatever the SDK does with its own.
  if (subscriberCount() == 0) return;
  dispatch([painter](N* s) mutable { s->OnscreenSharingRequestedPainterReady(painter); });
}
void A::OnscreenSharingRemotePainterReady(unsigned id) {
  forward(&N::OnscreenSharingRemotePainterReady, id);
}
void A::OnscreenSharingWhiteboardDrawInfoReceived(const WhiteBoard::Painter::DrawInfo& info) {
  forward(&N::OnscreenSharingWhiteboardDrawInfoReceived, info);
}
void A::OnscreenSharingWhiteboardAllowed(bool allowed) {
  forward(&N::OnscreenSharingWhiteboardAllowed, allowed);
}
void A::OnscreenSharingWhiteboardModeChanged() {
  forward(&N::OnscreenSharingWhiteboardModeChanged);
}
void A::OnscreenSharingWhiteboardAction(tvrq::types::WhiteboardAction action) {
  forward(&N::OnscreenSharingWhiteboardAction, action);
}
void A::OnscreenSharingWhiteboardSnapshotReady() {
  forward(&N::OnscreenSharingWhiteboardSnapshotReady);
}
void A::OnscreenSharingMediaOnHold(bool onHold, tvrq::types::MediaHoldType type) {
  forward(&N::OnscreenSharingMediaOnHold, onHold, type);
}
void A::OnscreenSharingDirectorPromote(SessionId first, SessionId second) {
  forward(&N::OnscreenSharingDirectorPromote, first, second);
}
void A::OnscreenSharingDirectorPromoteStatus(SessionId first, SessionId second, unsigned status) {
  forward(&N::OnscreenSharingDirectorPromoteStatus, first, second, status);
}
void A::OnscreenSharingDirectorRequest(SessionId first, SessionId second) {
  forward(&N::OnscreenSharingDirectorRequest, first, second);
}
void A::OnscreenSharingPresenterTakeControl() {
  forward(&N::OnscreenSharingPresenterTakeControl);
}
void A::OnscreenSharingPresenterReleaseControl() {
  forward(&N::OnscreenSharingPresenterReleaseControl);
}
void A::OnscreenSharingRevoked(SessionId id) {
  forward(&N::OnscreenSharingRevoked, id);
}
void A::OnscreenSharingEnded() {
  forward(&N::OnscreenSharingEnded);
}
void A::OnscreenSharingDataFlowChanged(SessionId id, bool flowing) {
  forward(&N::OnscreenSharingDataFlowChanged, id, flowing);
}
