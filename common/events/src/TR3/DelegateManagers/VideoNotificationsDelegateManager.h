/*
 * Declares how video events travel from whoever raises them to the interface that wants them. A
 * caller invokes one Notify method on the manager, the event's arguments are held in a record, and
 * the observer receives that record through a base pointer in Notification. The observer also
 * inherits CVideoNotifications, so one object is both the receiver attached to a manager and the
 * set of operations to be called.
 */
#pragma once

// The video family: the plain record, the extended record of the six
// presenter-layout events, the manager and the observer.

#include "TR3/DelegateManagers/DelegateManagerBase.h"
#include "TR3/DelegateManagers/VideoEvents.h"
#include "UI/notifications/VideoNotifications.h"

#include <cstdint>
#include <vector>

// One record type serves many events, so a given event gives meaning to only some of the fields.
// The initialisers keep the rest at false or zero, and a reader cannot tell such a default from a
// value that was passed.
class CVideoNotificationsObserverData : public CBaseObserverData {
public:
  bool streamingEnabled = false;
  bool proposal = false;
  bool selectModeEnabled = false;
  tvrq::types::MediaHoldType holdType{};
  bool onHold = false;
  int32_t overuseSources = 0;
  bool noPictureAlarm = false;
  int32_t effectsError = 0;
};

// Being derived from the plain record, this one also passes a dynamic_cast to the plain type. Code
// that must tell the two apart has to test for this type first.
class CMultiVideoNotificationsObserverData : public CVideoNotificationsObserverData {
public:
  // The vector owns its elements, so the record does not depend on the caller's vector staying
  // alive.
  std::vector<uint32_t> chain;
  // Unsigned in presenter changed and changing, signed in select mode.
  uint32_t source = 0;
  uint32_t streamsMask = 0;
  // The low 32 bits of the SDK's stack size.
  uint32_t stackSize = 0;
  bool blackScreen = false;
};

class CVideoNotificationsDelegateManager : public DelegateManagerBase {
public:
  CVideoNotificationsDelegateManager();
  ~CVideoNotificationsDelegateManager() override;

  typedef tvrq::types::SessionId SessionId;

  virtual void NotifyVideoStarting();
  virtual void NotifyVideoStarted();
  virtual void NotifyVideoStartFailed();
  virtual void NotifyVideoStopping();
  virtual void NotifyVideoStopped();
  virtual void NotifyVideoRejected();
  virtual void NotifyVideoStopFailed();
  virtual void NotifyVideoPresenterStarted(SessionId id);
  virtual void NotifyVideoPresenterStopped(SessionId id);
  virtual void NotifyVideoEnabled();
  virtual void NotifyVideoDisabled();
  virtual void NotifyVideoStartCaptureDeviceFailure(bool noPictureAlarm);
  virtual void NotifyVideoPresentersStackUpdated(unsigned size);
  // The size is an unsigned long, which is wider than stackSize on platforms where long has 64
  // bits: 0x100000002 would be kept as 2.
  virtual void NotifyVideoPresentersChainUpdated(const std::vector<uint32_t>& chain,
                                                 unsigned long size);
  virtual void NotifyVideoPresenterChanged(unsigned source, SessionId id, bool blackScreen);
  virtual void NotifyVideoPresenterChanging(unsigned source, SessionId id);
  virtual void NotifyVideoPresentingChanged(unsigned streamsMask);
  virtual void NotifyVideoStreamingStatusChanged(bool enabled);
  virtual void NotifyVideoProposal(SessionId id, bool proposal);
  // The source is signed here while the record's field is unsigned: -1 is held as 4294967295 and
  // has to be converted back to int to read as -1 again.
  virtual void NotifyVideoSelectPresenterModeChanged(int source, SessionId id, bool enabled);
  virtual void NotifyVideoMediaOnHold(bool onHold, tvrq::types::MediaHoldType type);
  virtual void NotifyVideoOveruseDetected(int sources);
  virtual void NotifyVideoRewindingEnded();
  virtual void NotifyVideoEffectsStarted();
  virtual void NotifyVideoEffectsStopped();
  virtual void NotifyVideoEffectsStartFailed(int error);
  virtual void NotifyVideoEffectsChanged();
  virtual void NotifyVideoDumpStarted();
  virtual void NotifyVideoDumpStopped();
};

class CVideoNotificationsObserver : public CBaseObserver, public CVideoNotifications {
public:
  explicit CVideoNotificationsObserver(DelegateManagerBase* manager) : CBaseObserver(manager) {}

  // The argument is typed as the base record, so the concrete type must be established before any
  // video field is read.
  void Notification(CBaseObserverData* data) override;
};
