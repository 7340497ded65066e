#pragma once

// Carries the video events to the GTK main thread.

#include "TR3/DelegateManagers/VideoNotificationsDelegateManager.h"
#include "UI/adaptors/NotificationsAdaptor.h"

class CVideoNotificationsAdaptor final : public CNotificationsAdaptor<CVideoNotifications>,
                                         private CVideoNotificationsObserver {
public:
  explicit CVideoNotificationsAdaptor(CVideoNotificationsDelegateManager* manager);
  ~CVideoNotificationsAdaptor() override;

  void OnvideoStarting() override;
  void OnvideoStarted() override;
  void OnvideoStartFailed() override;
  void OnvideoStopping() override;
  void OnvideoStopped() override;
  void OnvideoRejected() override;
  void OnvideoStopFailed() override;
  void OnvideoPresenterStarted(SessionId id) override;
  void OnvideoPresenterStopped(SessionId id) override;
  void OnvideoEnabled() override;
  void OnvideoDisabled() override;
  void OnvideoStartCaptureDeviceFailure(bool noPictureAlarm) override;
  void OnvideoPresentersStackUpdated(unsigned size) override;
  void OnvideoPresentersChainUpdated(std::vector<uint32_t> chain, unsigned long size) override;
  void OnvideoPresenterChanged(unsigned source, SessionId id, bool blackScreen) override;
  void OnvideoPresenterChanging(unsigned source, SessionId id) override;
  void OnvideoPresentingChanged(unsigned streamsMask) override;
  void OnvideoStreamingStatusChanged(bool enabled) override;
  void OnvideoProposal(SessionId id, bool proposal) override;
  void OnvideoSelectPresenterModeChanged(int source, SessionId id, bool enabled) override;
  void OnvideoMediaOnHold(bool onHold, tvrq::types::MediaHoldType type) override;
  void OnvideoOveruseDetected(int sources) override;
  void OnvideoRewindingEnded() override;
  void OnvideoEffectsStarted() override;
  void OnvideoEffectsStopped() override;
  void OnvideoEffectsStartFailed(int error) override;
  void OnvideoEffectsChanged() override;
  void OnvideoDumpStarted() override;
  void OnvideoDumpStopped() override;
};
