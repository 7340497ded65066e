/*
 * Sends video events as one of two record classes and turns received records back into operation
 * calls. Events about the presenter layout are built as Multi and the rest as Plain; Notification
 * asks for Plain first and then, for layout events, for Multi, so a Multi record has to be a Plain
 * as well. Three places must agree on each event: the record class its Notify method picks, the
 * list in readsExtendedFields, and whether its row in VX_VIDEO_EVENTS reads r or m.
 */
#include "TR3/DelegateManagers/VideoNotificationsDelegateManager.h"

#include "Log/Log.h"

typedef CVideoNotificationsObserverData Plain;
typedef CMultiVideoNotificationsObserverData Multi;
// Shortens the qualifier of the definitions below; constructor and destructor still spell the
// class name after it.
typedef CVideoNotificationsDelegateManager M;
typedef tvrq::types::SessionId SessionId;

M::CVideoNotificationsDelegateManager() {
  VXLOG(Log::DBG, "CVideoNotificationsDelegateManager created %p", static_cast<void*>(this));
}
M::~CVideoNotificationsDelegateManager() {
  VXLOG(Log::DBG, "CVideoNotificationsDelegateManager destroyed %p", static_cast<void*>(this));
}

void M::NotifyVideoStarting() {
  notifyRecord<Plain>(VideoEvent::VideoStarting);
}
void M::NotifyVideoStarted() {
  notifyRecord<Plain>(VideoEvent::VideoStarted);
}
void M::NotifyVideoStartFailed() {
  notifyRecord<Plain>(VideoEvent::VideoStartFailed);
}
void M::NotifyVideoStopping() {
  notifyRecord<Plain>(VideoEvent::VideoStopping);
}
void M::NotifyVideoStopped() {
  notifyRecord<Plain>(VideoEvent::VideoStopped);
}
void M::NotifyVideoRejected() {
  notifyRecord<Plain>(VideoEvent::VideoRejected);
}
void M::NotifyVideoStopFailed() {
  notifyRecord<Plain>(VideoEvent::VideoStopFailed);
}
void M::NotifyVideoPresenterStarted(SessionId id) {
  notifyRecord<Plain>(VideoEvent::VideoPresenterStarted, [&](Plain& r) { r.sessionId = id; });
}
void M::NotifyVideoPresenterStopped(SessionId id) {
  notifyRecord<Plain>(VideoEvent::VideoPresenterStopped, [&](Plain& r) { r.sessionId = id; });
}
void M::NotifyVideoEnabled() {
  notifyRecord<Plain>(VideoEvent::VideoEnabled);
}
void M::NotifyVideoDisabled() {
  notifyRecord<Plain>(VideoEvent::VideoDisabled);
}
void M::NotifyVideoStartCaptureDeviceFailure(bool noPictureAlarm) {
  notifyRecord<Plain>(VideoEvent::VideoStartCaptureDeviceFailure,
                      [&](Plain& r) { r.noPictureAlarm = noPictureAlarm; });
}
// Needs Multi although it carries a single value, because the table row reads m->stackSize; a
// Plain record would be dropped by the observer.
void M::NotifyVideoPresentersStackUpdated(unsigned size) {
  notifyRecord<Multi>(VideoEvent::VideoPresentersStackUpdated,
                      [&](Multi& r) { r.stackSize = size; });
}
// The size is stored in 32 bits and widened again by the table row, so values up to 4294967295
// survive. It travels beside the chain and is not compared with chain.size(). The row copies the
// chain, so the operation receives a vector of its own.
void M::NotifyVideoPresentersChainUpdated(const std::vector<uint32_t>& chain, unsigned long size) {
  notifyRecord<Multi>(VideoEvent::VideoPresentersChainUpdated, [&](Multi& r) {
    r.chain = chain;
    r.stackSize = static_cast<uint32_t>(size);
  });
}
void M::NotifyVideoPresenterChanged(unsigned source, SessionId id, bool blackScreen) {
  notifyRecord<Multi>(VideoEvent::VideoPresenterChanged, [&](Multi& r) {
    r.source = source;
    r.sessionId = id;
    r.blackScreen = blackScreen;
  });
}
// Carries no black-screen flag, unlike the changed event; the record keeps that field's default
// and the row doesn't read it.
void M::NotifyVideoPresenterChanging(unsigned source, SessionId id) {
  notifyRecord<Multi>(VideoEvent::VideoPresenterChanging, [&](Multi& r) {
    r.source = source;
    r.sessionId = id;
  });
}
void M::NotifyVideoPresentingChanged(unsigned streamsMask) {
  notifyRecord<Multi>(VideoEvent::VideoPresentingChanged,
                      [&](Multi& r) { r.streamsMask = streamsMask; });
}
void M::NotifyVideoStreamingStatusChanged(bool enabled) {
  notifyRecord<Plain>(VideoEvent::VideoStreamingStatusChanged,
                      [&](Plain& r) { r.streamingEnabled = enabled; });
}
void M::NotifyVideoProposal(SessionId id, bool proposal) {
  notifyRecord<Plain>(VideoEvent::VideoProposal, [&](Plain& r) {
    r.sessionId = id;
    r.proposal = proposal;
  });
}
// The source is signed here but shares an unsigned field with the presenter events. The table row
// casts it back, so -1 is stored as 4294967295 and arrives as -1 on two's-complement platforms.
void M::NotifyVideoSelectPresenterModeChanged(int source, SessionId id, bool enabled) {
  notifyRecord<Multi>(VideoEvent::VideoSelectPresenterModeChanged, [&](Multi& r) {
    r.source = static_cast<uint32_t>(source);
    r.sessionId = id;
    r.selectModeEnabled = enabled;
  });
}
// The flag and the hold type go together, so the receiver learns the type on release as well as on
// hold.
void M::NotifyVideoMediaOnHold(bool onHold, tvrq::types::MediaHoldType type) {
  notifyRecord<Plain>(VideoEvent::VideoMediaOnHold, [&](Plain& r) {
    r.onHold = onHold;
    r.holdType = type;
  });
}
void M::NotifyVideoOveruseDetected(int sources) {
  notifyRecord<Plain>(VideoEvent::VideoOveruseDetected,
                      [&](Plain& r) { r.overuseSources = sources; });
}
void M::NotifyVideoRewindingEnded() {
  notifyRecord<Plain>(VideoEvent::VideoRewindingEnded);
}
void M::NotifyVideoEffectsStarted() {
  notifyRecord<Plain>(VideoEvent::VideoEffectsStarted);
}
void M::NotifyVideoEffectsStopped() {
  notifyRecord<Plain>(VideoEvent::VideoEffectsStopped);
}
void M::NotifyVideoEffectsStartFailed(int error) {
  notifyRecord<Plain>(VideoEvent::VideoEffectsStartFailed,
                      [&](Plain& r) { r.effectsError = error; });
}
void M::NotifyVideoEffectsChanged() {
  notifyRecord<Plain>(VideoEvent::VideoEffectsChanged);
}
void M::NotifyVideoDumpStarted() {
  notifyRecord<Plain>(VideoEvent::VideoDumpStarted);
}
void M::NotifyVideoDumpStopped() {
  notifyRecord<Plain>(VideoEvent::VideoDumpStopped);
}

namespace {
// Must list exactly the events whose table rows read m, at present numbers 12 to 16 and 19. If one
// were left out, m would stay null and its case would dereference it.
bool readsExtendedFields(VideoEvent event) {
  switch (event) {
  case VideoEvent::VideoPresentersStackUpdated:
  case VideoEvent::VideoPresentersChainUpdated:
  case VideoEvent::VideoPresenterChanged:
  case VideoEvent::VideoPresenterChanging:
  case VideoEvent::VideoPresentingChanged:
  case VideoEvent::VideoSelectPresenterModeChanged:
    return true;
  default:
    return false;
  }
}
} // namespace

void CVideoNotificationsObserver::Notification(CBaseObserverData* data) {
  // The table's rows use the names r and m, so both locals must keep them. Null and records of
  // other families stop here.
  auto* r = dynamic_cast<Plain*>(data);
  if (!r) return;
  using EventFamily = VideoEvent;
  const EventFamily event = static_cast<EventFamily>(r->type);
  // The presenter-layout events read the extended fields; a plain record
  // claiming one of their numbers is ignored.
  Multi* m = nullptr;
  // A Plain record of type 14 fails the second cast and is dropped, while one of type 7 skips this
  // block and is served through r->sessionId with m still null.
  if (readsExtendedFields(event)) {
    m = dynamic_cast<Multi*>(data);
    if (!m) return;
  }
  switch (event) {
    VX_EVENT_CASES(VX_VIDEO_EVENTS)
  default:
    // Reached by numbers outside the table, which ends at 28; they are not in the extended list
    // either, so they pass the check above and end here without a call.
    return;
  }
}
