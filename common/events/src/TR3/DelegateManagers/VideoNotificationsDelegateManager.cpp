#include "TR3/DelegateManagers/VideoNotificationsDelegateManager.h"

#include "Log/Log.h"

typedef CVideoNotificationsObserverData Plain;
typedef CMultiVideoNotificationsObserverData Multi;
typedef CVideoNotificationsDelegateManager M;
typedef tvrq::types::SessionId SessionId;

M::CVideoNotificationsDelegateManager() {
  VXLOG(Log::DBG, "CVideoNotificationsDelegateManager created %p", static_cast<void*>(this));
}
M::~CVideoNotificationsDelegateManager() {
  VXLOG(Log::DBG, "CVideoNotificationsDelegateManager destroyed %p", static_cast<void*>(this));
}

void M::NotifyVideoStarting() {
  notifyRecord<Plain>(0);
}
void M::NotifyVideoStarted() {
  notifyRecord<Plain>(1);
}
void M::NotifyVideoStartFailed() {
  notifyRecord<Plain>(2);
}
void M::NotifyVideoStopping() {
  notifyRecord<Plain>(3);
}
void M::NotifyVideoStopped() {
  notifyRecord<Plain>(4);
}
void M::NotifyVideoRejected() {
  notifyRecord<Plain>(10);
}
void M::NotifyVideoStopFailed() {
  notifyRecord<Plain>(5);
}
void M::NotifyVideoPresenterStarted(SessionId id) {
  notifyRecord<Plain>(6, [&](Plain& r) { r.sessionId = id; });
}
void M::NotifyVideoPresenterStopped(SessionId id) {
  notifyRecord<Plain>(7, [&](Plain& r) { r.sessionId = id; });
}
void M::NotifyVideoEnabled() {
  notifyRecord<Plain>(8);
}
void M::NotifyVideoDisabled() {
  notifyRecord<Plain>(9);
}
void M::NotifyVideoStartCaptureDeviceFailure(bool noPictureAlarm) {
  notifyRecord<Plain>(11, [&](Plain& r) { r.noPictureAlarm = noPictureAlarm; });
}
void M::NotifyVideoPresentersStackUpdated(unsigned size) {
  notifyRecord<Multi>(12, [&](Multi& r) { r.stackSize = size; });
}
void M::NotifyVideoPresentersChainUpdated(const std::vector<uint32_t>& chain, unsigned long size) {
  notifyRecord<Multi>(13, [&](Multi& r) {
    r.chain = chain;
    r.stackSize = static_cast<uint32_t>(size);
  });
}
void M::NotifyVideoPresenterChanged(unsigned source, SessionId id, bool blackScreen) {
  notifyRecord<Multi>(14, [&](Multi& r) {
    r.source = source;
    r.sessionId = id;
    r.blackScreen = blackScreen;
  });
}
void M::NotifyVideoPresenterChanging(unsigned source, SessionId id) {
  notifyRecord<Multi>(15, [&](Multi& r) {
    r.source = source;
    r.sessionId = id;
  });
}
void M::NotifyVideoPresentingChanged(unsigned streamsMask) {
  notifyRecord<Multi>(16, [&](Multi& r) { r.streamsMask = streamsMask; });
}
void M::NotifyVideoStreamingStatusChanged(bool enabled) {
  notifyRecord<Plain>(17, [&](Plain& r) { r.streamingEnabled = enabled; });
}
void M::NotifyVideoProposal(SessionId id, bool proposal) {
  notifyRecord<Plain>(18, [&](Plain& r) {
    r.sessionId = id;
    r.proposal = proposal;
  });
}
void M::NotifyVideoSelectPresenterModeChanged(int source, SessionId id, bool enabled) {
  notifyRecord<Multi>(19, [&](Multi& r) {
    r.source = static_cast<uint32_t>(source);
    r.sessionId = id;
    r.selectModeEnabled = enabled;
  });
}
void M::NotifyVideoMediaOnHold(bool onHold, tvrq::types::MediaHoldType type) {
  notifyRecord<Plain>(20, [&](Plain& r) {
    r.onHold = onHold;
    r.holdType = type;
  });
}
void M::NotifyVideoOveruseDetected(int sources) {
  notifyRecord<Plain>(21, [&](Plain& r) { r.overuseSources = sources; });
}
void M::NotifyVideoRewindingEnded() {
  notifyRecord<Plain>(22);
}
void M::NotifyVideoEffectsStarted() {
  notifyRecord<Plain>(23);
}
void M::NotifyVideoEffectsStopped() {
  notifyRecord<Plain>(24);
}
void M::NotifyVideoEffectsStartFailed(int error) {
  notifyRecord<Plain>(25, [&](Plain& r) { r.effectsError = error; });
}
void M::NotifyVideoEffectsChanged() {
  notifyRecord<Plain>(26);
}
void M::NotifyVideoDumpStarted() {
  notifyRecord<Plain>(27);
}
void M::NotifyVideoDumpStopped() {
  notifyRecord<Plain>(28);
}

void CVideoNotificationsObserver::Notification(CBaseObserverData* data) {
  auto* r = dynamic_cast<Plain*>(data);
  if (!r) return;
  const uint32_t type = static_cast<uint32_t>(r->type);
  if (type > 28) return;
  // The presenter-layout events read the extended fields; a plain record
  // claiming one of their numbers is ignored.
  Multi* m = nullptr;
  if ((type >= 12 && type <= 16) || type == 19) {
    m = dynamic_cast<Multi*>(data);
    if (!m) return;
  }
  switch (type) {
  case 0:
    return OnvideoStarting();
  case 1:
    return OnvideoStarted();
  case 2:
    return OnvideoStartFailed();
  case 3:
    return OnvideoStopping();
  case 4:
    return OnvideoStopped();
  case 5:
    return OnvideoStopFailed();
  case 6:
    return OnvideoPresenterStarted(r->sessionId);
  case 7:
    return OnvideoPresenterStopped(r->sessionId);
  case 8:
    return OnvideoEnabled();
  case 9:
    return OnvideoDisabled();
  case 10:
    return OnvideoRejected();
  case 11:
    return OnvideoStartCaptureDeviceFailure(r->noPictureAlarm);
  case 12:
    return OnvideoPresentersStackUpdated(m->stackSize);
  case 13:
    return OnvideoPresentersChainUpdated(std::vector<uint32_t>(m->chain),
                                         static_cast<unsigned long>(m->stackSize));
  case 14:
    return OnvideoPresenterChanged(m->source, m->sessionId, m->blackScreen);
  case 15:
    return OnvideoPresenterChanging(m->source, m->sessionId);
  case 16:
    return OnvideoPresentingChanged(m->streamsMask);
  case 17:
    return OnvideoStreamingStatusChanged(r->streamingEnabled);
  case 18:
    return OnvideoProposal(r->sessionId, r->proposal);
  case 19:
    return OnvideoSelectPresenterModeChanged(static_cast<int>(m->source), m->sessionId,
                                             m->selectModeEnabled);
  case 20:
    return OnvideoMediaOnHold(r->onHold, r->holdType);
  case 21:
    return OnvideoOveruseDetected(r->overuseSources);
  case 22:
    return OnvideoRewindingEnded();
  case 23:
    return OnvideoEffectsStarted();
  case 24:
    return OnvideoEffectsStopped();
  case 25:
    return OnvideoEffectsStartFailed(r->effectsError);
  case 26:
    return OnvideoEffectsChanged();
  case 27:
    return OnvideoDumpStarted();
  case 28:
    return OnvideoDumpStopped();
  default:
    return;
  }
}
