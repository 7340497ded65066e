#pragma once

// The agent of the call line's video facade: frames go to the renderers the
// application registered per video source, the engine's presenter, chain,
// stack, streaming, overuse and capture events to the video delegate. It
// keeps the own video switch, the automatic-receive mode and the
// black-frame switch, sends the video proposals and rejections, and starts
// or stops the own video as attendees join, leave, change media or move
// between rooms.
//
// Everything runs on the meeting client's I/O thread except the renderer
// and presenter queries, which the session API and the meeting client make
// from other threads: three reader-writer locks guard what those read (the
// state lock the switches, the presenters lock the presenters map, the
// targets lock the targets, the sources by session and the presenting
// mask; targets before presenters). The target update of a frame batch and
// removeVideoRenderer call the video delegate while holding the targets
// lock, and frame delivery calls the renderers under it: neither may call
// the renderer, target or presenter operations of this controller.

#include "MeetingControllerBase.h"
#include "Utils/ThreadAnnotations.h"
#include "VideoEngine.h"
#include "proxies/MeetingTypes.h"

#include <boost/enable_shared_from_this.hpp>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tvrq {

class IVideoNotificationsDelegate;
class VideoRenderer;

class VideoController : public MeetingControllerBase,
                        public kvx::VideoEngine::Agent,
                        public boost::enable_shared_from_this<VideoController> {
public:
  // One video source that has a renderer or has shown a frame.
  struct VideoTargetContext {
    VideoRenderer* renderer = nullptr; // not owned
    types::SessionId owner = 0;        // whose video the source shows
    bool blackScreen = false;          // the last frame was a black-screen frame
    // Whether the source is in its owner's set of the sources by session (a
    // mask clean-up takes it out of a target it keeps).
    bool listed = false;
  };

  // The engine's active-sources mask counts these sources.
  static constexpr unsigned kVideoSources = 25;
  static constexpr unsigned kNoVideoSource = 4294967295u;

  explicit VideoController(const boost::shared_ptr<MeetingClient>& client);
  ~VideoController() override;

  // Own video.
  bool startVideo(bool bPresenter, bool bForce);
  void enableVideo();
  void disableVideo(bool value);
  // False (and nothing else) when the switch already has the value.
  bool setVideoEnabled(bool enabled);
  bool isVideoEnabled() const;
  void enableAutoVideoReceive(bool on);
  bool isVideoReceiveAutomated() const { return m_bAutoVideoReceive; }
  void enableBlackFrames(bool enabled);
  bool blackFramesEnabled() const;

  // Proposals to the bridge; their outcome comes as notifications.
  void promoteVideo(types::SessionId id, bool allow);
  void promoteVideoGroup(types::CallRole role, bool allow);
  void rejectVideo();

  // Renderers and sources (any thread).
  void setVideoRenderer(VideoRenderer* renderer);
  // The same for a source read by the caller: the renderer is kept, not
  // touched (it may be gone already when a stop came first).
  void setVideoRenderer(VideoRenderer* renderer, unsigned source);
  VideoRenderer* getVideoRenderer(unsigned source) const;
  void removeVideoRenderer(unsigned source);
  bool hasVideoFrames(unsigned source) const;
  types::SessionId videoPresenter(unsigned source) const;
  // The lowest source that shows the session, kNoVideoSource when none.
  unsigned getVideoSource(types::SessionId id) const;
  void setVideoPresenter(unsigned source, types::SessionId id);

  // Meeting events, from the notification handlers (virtual: the handlers'
  // suites record them).
  virtual void handleAttendeeJoined(types::SessionId id);
  virtual void handleAttendeeDropped(types::SessionId id);
  virtual void handleVideoProposal(types::SessionId id, bool allowed);
  virtual void handleVideoReject();
  virtual void handleAttendeeSubConferenceEnter(types::SessionId id, int room);
  virtual void handleAttendeeSubConferenceLeave(types::SessionId id);
  virtual void handleAttendeeMediaChanged(types::SessionId id, unsigned flags,
                                          unsigned flagsBefore);
  // Whether an attendee in the room (below -1: any) presents video, leaving
  // out the sessions listed.
  bool hasVideoPresenter(const std::vector<types::SessionId>& excluded, int room) const;

  // The video facade's events.
  void onVideoFramesAvailable(const std::map<unsigned, boost::shared_ptr<kvx::ViE::Frame>>& frames,
                              unsigned activeMask) override;
  void onVideoStreamingStatusChanged(bool status) override;
  void onVideoPresentersChainUpdated(kvx::ViE::ViewLayout layout,
                                     const std::vector<unsigned>& chain,
                                     unsigned long value) override;
  void onVideoPresentersStackUpdated(kvx::ViE::ViewLayout layout, unsigned size) override;
  void onVideoRewindingEnded() override;
  void onVideoOveruseDetected(int value) override;
  void onStartCaptureDeviceFailure(const kvx::ViE::Device& device,
                                   const kvx::ViE::DevCapability& capability, bool flag) override;
  void onVideoPresenterChanging(unsigned position, types::SessionId id);
  void onVideoPresenterChanged(unsigned source, types::SessionId id, bool blackScreen);

  // The meeting client's video delegate (one that does nothing when none).
  IVideoNotificationsDelegate& delegate() const;

  // For the suites: the sources that show the session, and the stored chain.
  std::set<unsigned> sourcesOf(types::SessionId id) const;
  std::vector<unsigned> presenterChain() const { return m_xPresenterChain; }
  unsigned presentingMask() const;

private:
  void handleTargetChanges(unsigned activeMask,
                           const std::map<unsigned, boost::shared_ptr<kvx::ViE::Frame>>& frames);
  // Under the targets lock (shared): whether the batch changes anything
  // that handleTargetChanges would change, and the delivery to renderers.
  bool
  hasTargetChangesLocked(unsigned activeMask,
                         const std::map<unsigned, boost::shared_ptr<kvx::ViE::Frame>>& frames) const
      VX_REQUIRES_SHARED(m_xTargetsLock);
  void deliverLocked(const std::map<unsigned, boost::shared_ptr<kvx::ViE::Frame>>& frames,
                     bool blackFrames) const VX_REQUIRES_SHARED(m_xTargetsLock);
  void handleAttendeeSubConferenceChange(types::SessionId id);
  // Under the targets lock (exclusive).
  void dropSourceOfOwnerLocked(unsigned source, types::SessionId owner) VX_REQUIRES(m_xTargetsLock);
  void sendCommand(const char* name, const std::string& arguments,
                   void (VideoController::*result)(unsigned, types::RTResponseCodes,
                                                   const std::string&));
  void onPromoteVideoResult(unsigned id, types::RTResponseCodes code, const std::string& text);
  void onPromoteVideoGroupResult(unsigned id, types::RTResponseCodes code, const std::string& text);
  void onRejectVideoResult(unsigned id, types::RTResponseCodes code, const std::string& text);

  mutable Utils::SharedMutex m_xStateLock;
  bool m_bVideoEnabled VX_GUARDED_BY(m_xStateLock) = true;
  // Written under the state lock; frame delivery reads it without.
  std::atomic<bool> m_bBlackFramesEnabled{true};
  // I/O thread only.
  bool m_bAutoVideoReceive = false;
  mutable Utils::SharedMutex m_xPresentersLock;
  std::map<unsigned, types::SessionId> m_xPresenters VX_GUARDED_BY(m_xPresentersLock);
  // Taken for every frame batch: the standard library's reader-writer lock
  // (the platform's), whose uncontended holds cost a fraction of boost's.
  mutable Utils::StdSharedMutex m_xTargetsLock;
  std::map<unsigned, VideoTargetContext> m_xTargets VX_GUARDED_BY(m_xTargetsLock);
  std::map<types::SessionId, std::set<unsigned>> m_xSourcesBySession VX_GUARDED_BY(m_xTargetsLock);
  unsigned m_nPresentingMask VX_GUARDED_BY(m_xTargetsLock) = 0;
  // I/O thread only.
  std::vector<unsigned> m_xPresenterChain;
};

} // namespace tvrq
