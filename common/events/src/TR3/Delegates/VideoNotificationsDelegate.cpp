/*
 * Turns the SDK's video callbacks into calls on the application's video manager. Each override
 * names its event and passes a small lambda to toManager, which fetches the manager from the
 * KVXApplicationEvents singleton and runs the lambda on it under delegates::guarded. The delegate
 * stores neither the manager nor any event data, so the manager is looked up afresh for each
 * event. Apart from one signed conversion of a source number, arguments go through unchanged and
 * unchecked.
 */
#include "TR3/Delegates/VideoNotificationsDelegate.h"

#include "KVXApplicationEvents.h"
#include "Log/Log.h"
#include "TR3/Delegates/DelegateGuard.h"

namespace kvx {
namespace {

typedef CVideoNotificationsDelegateManager Manager;

// The singleton lookup sits inside the guarded lambda, so it runs under the same guard as the
// notification itself. Both this lambda and the steps with arguments capture by reference, so the
// step has to finish before the callback returns; queuing it for later would leave it reading dead
// parameters. The unnamed namespace keeps this template apart from the one of the same name and
// signature in the VoIP delegate's source, which uses another manager.
template <class F> void toManager(const char* event, F&& step) {
  delegates::guarded(event, [&] { step(KVXApplicationEvents::instance()->videoManager); });
}

} // namespace

// Parameter lists after D:: are looked up in class scope, which is why the definitions below can
// write SessionId without qualification.
typedef VideoNotificationsDelegate D;

D::VideoNotificationsDelegate() {
  // %p expects a void pointer, and a variadic call does not convert the argument by itself, hence
  // the cast.
  VXLOG(Log::DBG, "VideoNotificationsDelegate created %p", static_cast<void*>(this));
}
D::~VideoNotificationsDelegate() {
  VXLOG(Log::DBG, "VideoNotificationsDelegate destroyed %p", static_cast<void*>(this));
}

void D::videoStarting() {
  toManager("videoStarting", [](Manager& m) { m.NotifyVideoStarting(); });
}
void D::videoStarted() {
  toManager("videoStarted", [](Manager& m) { m.NotifyVideoStarted(); });
}
void D::videoStartFailed() {
  toManager("videoStartFailed", [](Manager& m) { m.NotifyVideoStartFailed(); });
}
void D::videoStopping() {
  toManager("videoStopping", [](Manager& m) { m.NotifyVideoStopping(); });
}
void D::videoStopped() {
  toManager("videoStopped", [](Manager& m) { m.NotifyVideoStopped(); });
}
void D::videoStopFailed() {
  toManager("videoStopFailed", [](Manager& m) { m.NotifyVideoStopFailed(); });
}
void D::videoPresenterStarted(SessionId id) {
  toManager("videoPresenterStarted", [&](Manager& m) { m.NotifyVideoPresenterStarted(id); });
}
void D::videoPresenterStopped(SessionId id) {
  toManager("videoPresenterStopped", [&](Manager& m) { m.NotifyVideoPresenterStopped(id); });
}
void D::videoEnabled() {
  toManager("videoEnabled", [](Manager& m) { m.NotifyVideoEnabled(); });
}
void D::videoDisabled() {
  toManager("videoDisabled", [](Manager& m) { m.NotifyVideoDisabled(); });
}
void D::videoRejected() {
  toManager("videoRejected", [](Manager& m) { m.NotifyVideoRejected(); });
}
void D::videoStartCaptureDeviceFailure(bool noPictureAlarm) {
  toManager("videoStartCaptureDeviceFailure",
            [&](Manager& m) { m.NotifyVideoStartCaptureDeviceFailure(noPictureAlarm); });
}
void D::videoPresentersStackUpdated(unsigned size) {
  toManager("videoPresentersStackUpdated",
            [&](Manager& m) { m.NotifyVideoPresentersStackUpdated(size); });
}
// The chain is handed on as a reference to the SDK's vector, with no copy made here. The size is a
// separate value that is not compared with chain.size(), so the manager receives both just as
// reported.
void D::videoPresentersChainUpdated(const std::vector<unsigned>& chain, unsigned long size) {
  toManager("videoPresentersChainUpdated",
            [&](Manager& m) { m.NotifyVideoPresentersChainUpdated(chain, size); });
}
void D::videoPresenterChanged(unsigned source, SessionId id, bool blackScreen) {
  toManager("videoPresenterChanged",
            [&](Manager& m) { m.NotifyVideoPresenterChanged(source, id, blackScreen); });
}
// Unlike videoPresenterChanged, this one has no black-screen flag to pass on.
void D::videoPresenterChanging(unsigned source, SessionId id) {
  toManager("videoPresenterChanging",
            [&](Manager& m) { m.NotifyVideoPresenterChanging(source, id); });
}
// The mask is forwarded whole; no bit of it is interpreted at this level.
void D::videoPresentingChanged(unsigned streamsMask) {
  toManager("videoPresentingChanged",
            [&](Manager& m) { m.NotifyVideoPresentingChanged(streamsMask); });
}
void D::videoStreamingStatusChanged(bool enabled) {
  toManager("videoStreamingStatusChanged",
            [&](Manager& m) { m.NotifyVideoStreamingStatusChanged(enabled); });
}
void D::videoProposal(SessionId id, bool proposal) {
  toManager("videoProposal", [&](Manager& m) { m.NotifyVideoProposal(id, proposal); });
}
void D::videoSelectPresenterModeChanged(unsigned source, SessionId id, bool enabled) {
  // The source travels as int from here on: 4294967295 arrives as -1.
  toManager("videoSelectPresenterModeChanged", [&](Manager& m) {
    // This is the one place in the delegate that casts the source: videoPresenterChanged and
    // videoPresenterChanging hand it over as unsigned. Values up to 2147483647 stay the same, so
    // source 2 is still 2; larger ones turn negative.
    m.NotifyVideoSelectPresenterModeChanged(static_cast<int>(source), id, enabled);
  });
}
void D::videoMediaOnHold(bool onHold, tvrq::types::MediaHoldType type) {
  toManager("videoMediaOnHold", [&](Manager& m) { m.NotifyVideoMediaOnHold(onHold, type); });
}
void D::videoOveruseDetected(int sources) {
  toManager("videoOveruseDetected", [&](Manager& m) { m.NotifyVideoOveruseDetected(sources); });
}
void D::videoRewindingEnded() {
  toManager("videoRewindingEnded", [](Manager& m) { m.NotifyVideoRewindingEnded(); });
}
void D::videoEffectsStarted() {
  toManager("videoEffectsStarted", [](Manager& m) { m.NotifyVideoEffectsStarted(); });
}
void D::videoEffectsStopped() {
  toManager("videoEffectsStopped", [](Manager& m) { m.NotifyVideoEffectsStopped(); });
}
void D::videoEffectsStartFailed(int error) {
  toManager("videoEffectsStartFailed", [&](Manager& m) { m.NotifyVideoEffectsStartFailed(error); });
}
void D::videoEffectsChanged() {
  toManager("videoEffectsChanged", [](Manager& m) { m.NotifyVideoEffectsChanged(); });
}
// Just the start and stop of a dump reach the manager, since the failure callbacks are not
// overridden.
void D::videoDumpStarted() {
  toManager("videoDumpStarted", [](Manager& m) { m.NotifyVideoDumpStarted(); });
}
void D::videoDumpStopped() {
  toManager("videoDumpStopped", [](Manager& m) { m.NotifyVideoDumpStopped(); });
}

} // namespace kvx
