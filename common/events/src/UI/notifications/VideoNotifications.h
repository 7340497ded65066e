#pragma once

// The UI side of the video events. Empty default bodies.

#include "proxies/MeetingTypes.h"

#include <cstdint>
#include <vector>

class CVideoNotifications {
public:
  virtual ~CVideoNotifications() = default;

  typedef tvrq::types::SessionId SessionId;

  virtual void OnvideoStarting() {}
  virtual void OnvideoStarted() {}
  virtual void OnvideoStartFailed() {}
  virtual void OnvideoStopping() {}
  virtual void OnvideoStopped() {}
  virtual void OnvideoRejected() {}
  virtual void OnvideoStopFailed() {}
  virtual void OnvideoPresenterStarted(SessionId) {}
  virtual void OnvideoPresenterStopped(SessionId) {}
  virtual void OnvideoEnabled() {}
  virtual void OnvideoDisabled() {}
  virtual void OnvideoStartCaptureDeviceFailure(bool) {}
  virtual void OnvideoPresentersStackUpdated(unsigned) {}
  // By value: each subscriber gets a chain of its own.
  virtual void OnvideoPresentersChainUpdated(std::vector<uint32_t>, unsigned long) {}
  virtual void OnvideoPresenterChanged(unsigned, SessionId, bool) {}
  virtual void OnvideoPresenterChanging(unsigned, SessionId) {}
  virtual void OnvideoPresentingChanged(unsigned) {}
  virtual void OnvideoStreamingStatusChanged(bool) {}
  virtual void OnvideoProposal(SessionId, bool) {}
  virtual void OnvideoSelectPresenterModeChanged(int, SessionId, bool) {}
  virtual void OnvideoMediaOnHold(bool, tvrq::types::MediaHoldType) {}
  virtual void OnvideoOveruseDetected(int) {}
  virtual void OnvideoRewindingEnded() {}
  virtual void OnvideoEffectsStarted() {}
  virtual void OnvideoEffectsStopped() {}
  virtual void OnvideoEffectsStartFailed(int) {}
  virtual void OnvideoEffectsChanged() {}
  virtual void OnvideoDumpStarted() {}
  virtual void OnvideoDumpStopped() {}
};
