#pragma once

// The meeting window's video handler: the scripts switch the own camera on
// and off, start and stop the peer streams the UI shows, select and lock
// video presenters, configure, run and upload video dumps; the SDK's video,
// session, attendee, headset and file-storage notifications and the video
// streams' callbacks become "video." and "addons.video_effects." events.
// GTK main thread, except the stream callbacks, which post there.

#include "Events/SessionNotifications.h"
#include "Events/Subscriber.h"
#include "FileStorage/FileStorageNotifications.h"
#include "UI/notifications/AttendeeNotifications.h"
#include "UI/notifications/VideoNotifications.h"
#include "UIEngine/Engine.h"
#include "UIValue/Value.h"
#include "VideoLib/HIDController.h"
#include "VideoLib/video-source.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class IUserInterfaceHost;

// The storage settings of dump uploads: empty by default, which refuses
// the upload. Never logged.
struct VideoDumpStorage {
  std::string url, token, container;
  static VideoDumpStorage& settings();
};

class CVideoUI : private CAutoSubscriber<CVideoNotifications, false>,
                 private CAutoSubscriber<CSessionNotifications, false>,
                 private CAutoSubscriber<CAttendeeNotifications, false>,
                 private CAutoSubscriber<VideoLib::HIDNotifications, false>,
                 private CAutoSubscriber<FileStorage::FileStorageNotifications, false>,
                 public video::istream_observer {
public:
  explicit CVideoUI(IUserInterfaceHost* host);
  ~CVideoUI() override;
  CVideoUI(const CVideoUI&) = delete;
  CVideoUI& operator=(const CVideoUI&) = delete;

  // The notifications, public so that tests and the event path reach them.
  void OnvideoStarted() override;
  void OnvideoStartFailed() override;
  void OnvideoStopped() override;
  void OnvideoRejected() override;
  void OnvideoStopFailed() override;
  void OnvideoPresenterStarted(SessionId id) override;
  void OnvideoPresenterStopped(SessionId id) override;
  void OnvideoStartCaptureDeviceFailure(bool noPicture) override;
  void OnvideoPresentersStackUpdated(unsigned count) override;
  void OnvideoPresentersChainUpdated(std::vector<uint32_t> chain, unsigned long n) override;
  void OnvideoPresenterChanged(unsigned source, SessionId id, bool blackScreen) override;
  void OnvideoPresenterChanging(unsigned source, SessionId id) override;
  void OnvideoPresentingChanged(unsigned mask) override;
  void OnvideoStreamingStatusChanged(bool enabled) override;
  void OnvideoProposal(SessionId id, bool value) override;
  void OnvideoSelectPresenterModeChanged(int source, SessionId id, bool enabled) override;
  void OnvideoMediaOnHold(bool onHold, tvrq::types::MediaHoldType type) override;
  void OnvideoOveruseDetected(int sources) override;
  void OnvideoRewindingEnded() override;
  void OnvideoEffectsStarted() override;
  void OnvideoEffectsStopped() override;
  void OnvideoEffectsStartFailed(int error) override;
  void OnvideoDumpStarted() override;
  void OnvideoDumpStopped() override;

  void OnSessionStarted() override;
  void OnSessionEnded() override;
  void OnSessionTerminated() override;
  void OnSessionTerminateNotificationReceived(const std::string& reason) override;
  void OnSessionDropped() override;

  void onAttendeeJoined(tvrq::types::SessionId id) override;
  void onAttendeeLeft(tvrq::types::SessionId id) override;
  void onAttendeeRoleChanged(tvrq::types::SessionId id, tvrq::types::CallRole role) override;
  void onAttendeeSubConferenceEnter(tvrq::types::SessionId id, int room) override;
  void onAttendeeSubConferenceLeave(tvrq::types::SessionId id, int room) override;

  void onHIDInCall() override;

  void onUploadError(const std::string& id, uint32_t code, int32_t status,
                     const std::string& message) override;
  void onUploadProgress(const std::string& id, uint64_t sent, uint64_t total) override;
  void onUploadFinished(const std::string& id, const std::string& storedId, const std::string& name,
                        const std::string& uri, uint64_t size) override;

  // video::istream_observer, on the thread that drives the stream.
  void streamStarted(uint32_t source) override;
  void streamStopped(uint32_t source) override;
  void streamFirstFrame(uint32_t source, uint32_t width, uint32_t height) override;
  void streamRestarted(uint32_t source, uint32_t width, uint32_t height) override;

  virtual bool on_script_call(HELEMENT he, const char* name, unsigned argc,
                              const sciter::value* argv, sciter::value& result);

  // The main window's document came and went.
  void attached();
  void detached();

  sciter::value UIStartVideo();
  sciter::value UIStopVideo();
  sciter::value UIEnableVideo();
  sciter::value UIDisableVideo();
  sciter::value UIRejectVideo();
  sciter::value UIEnableLocalStream(const sciter::value& unused);
  sciter::value UIStartPeerPrimaryStream();
  sciter::value UIStartVideoStreams(const sciter::value& startSelfVideo);
  sciter::value UIStopVideoStreams(const sciter::value& forAll, const sciter::value& stopSelfVideo);
  sciter::value UIEnableVideoPeersStreams();
  sciter::value UIDisableVideoPeersStreams();
  sciter::value UIVideoPeersStreamsEnabled();
  sciter::value UIEnableBlackVideoFrames(const sciter::value& enable);
  sciter::value UIBlackVideoFramesEnabled();
  sciter::value UISelectPresenter(const sciter::value& source, const sciter::value& sessionId);
  sciter::value UILockVideoPresenter(const sciter::value& source, const sciter::value& lock);
  sciter::value UIVideoPresenter(const sciter::value& source);
  sciter::value UIIsVideoPresenter(const sciter::value& sessionId);
  sciter::value UISetVideoDumpPath(const sciter::value& path);
  sciter::value UISetVideoDumpMetadata(const sciter::value& text);
  sciter::value UIStartVideoDump();
  sciter::value UIStopVideoDump();
  sciter::value UIUploadZipDump(const sciter::value& path);

  // State, for tests.
  bool isVideoCallStarted() const { return m_isVideoCallStarted; }
  bool isVideoButtonPressed() const { return m_isVideoButtonPressed; }
  bool peersStreamsEnabled() const { return m_peersStreamsEnabled; }
  bool holdsCamera() const { return m_holdsCamera; }
  uint32_t streamsMask() const { return m_streamsMask; }
  int attendeesCount() const { return m_attendeesCount; }
  const std::vector<std::string>& pendingDumpUploads() const { return m_pendingDumpUploads; }

private:
  void raise(const char16_t* name, const sciter::value& data);
  void SwitchVideo(bool pressed);
  void handlePeerVideoStreams(uint32_t mask, bool forceStop);
  void startStreams();
  void OnSessionStopped();
  // Ends this handler's capture user, if it holds one: the users left, or
  // -1 when it held none.
  int releaseCamera(bool update);
  int getAttendeesCount(unsigned* videoPresenters = nullptr);
  void replayPeerView();
  void onStreamFirstFrame(uint32_t source, uint32_t width, uint32_t height);
  void onStreamRestarted(uint32_t source, uint32_t width, uint32_t height);
  void onStreamStopped(uint32_t source);
  void post(void (CVideoUI::*fn)(uint32_t, uint32_t, uint32_t), uint32_t source, uint32_t width,
            uint32_t height);

  bool m_isVideoCallStarted = false;
  bool m_isVideoButtonPressed = false;
  bool m_proposal = false;
  int32_t m_attendeesCount = 0;
  uint32_t m_streamsMask = 0;
  uint32_t m_firstPeerWidth = 0, m_firstPeerHeight = 0;
  bool m_peersStreamsEnabled = false;
  // A capture user of the camera counted for this handler's switch-on.
  bool m_holdsCamera = false;
  std::vector<std::string> m_pendingDumpUploads;
  // Read by the stream callbacks on engine threads.
  std::atomic<IUserInterfaceHost*> m_host;
  // Posted calls hold it weakly: none runs after the handler went.
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
