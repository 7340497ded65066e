#include "UI/adaptors/VideoNotificationsAdaptor.h"

typedef CVideoNotifications N;
typedef CVideoNotificationsAdaptor A;
typedef tvrq::types::SessionId SessionId;

A::CVideoNotificationsAdaptor(CVideoNotificationsDelegateManager* manager)
    : CVideoNotificationsObserver(manager) {
  VXLOG(Log::DBG, "CVideoNotificationsAdaptor created %p", static_cast<void*>(this));
  attach();
}
A::~CVideoNotificationsAdaptor() {
  detach();
  VXLOG(Log::DBG, "CVideoNotificationsAdaptor destroyed %p", static_cast<void*>(this));
}

void A::OnvideoStarting() {
  forward(&N::OnvideoStarting);
}
void A::OnvideoStarted() {
  forward(&N::OnvideoStarted);
}
void A::OnvideoStartFailed() {
  forward(&N::OnvideoStartFailed);
}
void A::OnvideoStopping() {
  forward(&N::OnvideoStopping);
}
void A::OnvideoStopped() {
  forward(&N::OnvideoStopped);
}
void A::OnvideoRejected() {
  forward(&N::OnvideoRejected);
}
void A::OnvideoStopFailed() {
  forward(&N::OnvideoStopFailed);
}
void A::OnvideoPresenterStarted(SessionId id) {
  forward(&N::OnvideoPresenterStarted, id);
}
void A::OnvideoPresenterStopped(SessionId id) {
  forward(&N::OnvideoPresenterStopped, id);
}
void A::OnvideoEnabled() {
  forward(&N::OnvideoEnabled);
}
void A::OnvideoDisabled() {
  forward(&N::OnvideoDisabled);
}
void A::OnvideoStartCaptureDeviceFailure(bool noPictureAlarm) {
  forward(&N::OnvideoStartCaptureDeviceFailure, noPictureAlarm);
}
void A::OnvideoPresentersStackUpdated(unsigned size) {
  forward(&N::OnvideoPresentersStackUpdated, size);
}
void A::OnvideoPresentersChainUpdated(std::vector<uint32_t> chain, unsigned long size) {
  forward(&N::OnvideoPresentersChainUpdated, chain, size);
}
void A::OnvideoPresenterChanged(unsigned source, SessionId id, bool blackScreen) {
  forward(&N::OnvideoPresenterChanged, source, id, blackScreen);
}
void A::OnvideoPresenterChanging(unsigned source, SessionId id) {
  forward(&N::OnvideoPresenterChanging, source, id);
}
void A::OnvideoPresentingChanged(unsigned streamsMask) {
  forward(&N::OnvideoPresentingChanged, streamsMask);
}
void A::OnvideoStreamingStatusChanged(bool enabled) {
  forward(&N::OnvideoStreamingStatusChanged, enabled);
}
void A::OnvideoProposal(SessionId id, bool proposal) {
  forward(&N::OnvideoProposal, id, proposal);
}
void A::OnvideoSelectPresenterModeChanged(int source, SessionId id, bool enabled) {
  forward(&N::OnvideoSelectPresenterModeChanged, source, id, enabled);
}
void A::OnvideoMediaOnHold(bool onHold, tvrq::types::MediaHoldType type) {
  forward(&N::OnvideoMediaOnHold, onHold, type);
}
void A::OnvideoOveruseDetected(int sources) {
  forward(&N::OnvideoOveruseDetected, sources);
}
void A::OnvideoRewindingEnded() {
  forward(&N::OnvideoRewindingEnded);
}
void A::OnvideoEffectsStarted() {
  forward(&N::OnvideoEffectsStarted);
}
void A::OnvideoEffectsStopped() {
  forward(&N::OnvideoEffectsStopped);
}
void A::OnvideoEffectsStartFailed(int error) {
  forward(&N::OnvideoEffectsStartFailed, error);
}
void A::OnvideoEffectsChanged() {
  forward(&N::OnvideoEffectsChanged);
}
void A::OnvideoDumpStarted() {
  forward(&N::OnvideoDumpStarted);
}
void A::OnvideoDumpStopped() {
  forward(&N::OnvideoDumpStopped);
}
