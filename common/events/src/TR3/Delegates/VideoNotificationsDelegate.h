/*
 * Declares the receiver of the SDK's video callbacks, whose overrides pass each event to the
 * application's video manager. The class has no fields, so its objects differ in nothing but their
 * address. Overriding a callback here is what takes it away from the null base and brings it to
 * the application.
 */
#pragma once

// The application's video delegate: no log; the layout-qualified presenter
// updates and the video-dump failures keep the SDK's null bodies.

#include "proxies/NullDelegates.h"

namespace kvx {

// A new SDK callback needs both a declaration here and a body that goes through toManager; until
// then the inherited body answers it.
class VideoNotificationsDelegate : public tvrq::VideoNotificationsNullDelegate {
public:
  VideoNotificationsDelegate();
  ~VideoNotificationsDelegate() override;

  // Declared ahead of the overrides because their parameter lists use it, and the definitions in
  // the source file find it through the class.
  typedef tvrq::types::SessionId SessionId;

  void videoStarting() override;
  void videoStarted() override;
  void videoStartFailed() override;
  void videoStopping() override;
  void videoStopped() override;
  void videoStopFailed() override;
  void videoPresenterStarted(SessionId id) override;
  void videoPresenterStopped(SessionId id) override;
  void videoEnabled() override;
  void videoDisabled() override;
  void videoRejected() override;
  void videoStartCaptureDeviceFailure(bool noPictureAlarm) override;
  void videoPresentersStackUpdated(unsigned size) override;
  void videoPresentersChainUpdated(const std::vector<unsigned>& chain, unsigned long size) override;
  void videoPresenterChanged(unsigned source, SessionId id, bool blackScreen) override;
  void videoPresenterChanging(unsigned source, SessionId id) override;
  void videoPresentingChanged(unsigned streamsMask) override;
  void videoStreamingStatusChanged(bool enabled) override;
  void videoProposal(SessionId id, bool proposal) override;
  void videoSelectPresenterModeChanged(unsigned source, SessionId id, bool enabled) override;
  void videoMediaOnHold(bool onHold, tvrq::types::MediaHoldType type) override;
  void videoOveruseDetected(int sources) override;
  void videoRewindingEnded() override;
  void videoEffectsStarted() override;
  void videoEffectsStopped() override;
  void videoEffectsStartFailed(int error) override;
  void videoEffectsChanged() override;
  void videoDumpStarted() override;
  void videoDumpStopped() override;
};

} // namespace kvx
