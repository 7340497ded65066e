#pragma once

// The null delegate of every family: each operation does nothing, and the
// out-arguments of the screen-sharing requests are left as the caller set
// them. The SDK holds one of these wherever the application gave no delegate,
// so it never tests a delegate for null. An application may derive from one
// and override only what it needs.

#include "proxies/NotificationDelegates.h"

namespace tvrq {

// The operations that more than one interface shares, over that interface.
template <class Base> class AttendeeNullOperations : public Base {
public:
  void onAttendeeJoined(types::SessionId /*id*/) override {}
  void onAttendeeLeft(types::SessionId /*id*/) override {}
  void onAttendeeAssociate(types::SessionId /*id*/, types::AudioKey /*key*/) override {}
  void onAttendeeMediaChanged(types::SessionId /*id*/, unsigned /*mediaFlags*/) override {}
  void onAttendeeCustomNameChanged(types::SessionId /*id*/, const std::string& /*name*/,
                                   bool /*customized*/) override {}
  void onAttendeeSetCustomNameFailed(types::SessionId /*id*/, unsigned /*code*/) override {}
  void onAttendeeSetCallingNumberFailed(types::SessionId /*id*/, unsigned /*code*/) override {}
  void onAttendeeRoleChanged(types::SessionId /*id*/, types::CallRole /*role*/) override {}
  void onAttendeeCallingNumberChanged(types::SessionId /*id*/,
                                      const std::string& /*number*/) override {}
  void onAttendeeDropFailed(types::SessionId /*id*/, unsigned /*code*/) override {}
  void onAttendeeMuteStateChanged(types::SessionId /*id*/, types::MutePolicy /*self*/,
                                  types::MutePolicy /*moderator*/, types::MutePolicy /*qa*/,
                                  bool /*actual*/) override {}
  void onAttendeeMuteFailed(types::SessionId /*id*/, unsigned /*code*/) override {}
  void onAttendeeHoldStateChanged(types::SessionId /*id*/, bool /*hold*/, bool /*self*/,
                                  bool /*moderator*/) override {}
  void onAttendeeHoldFailed(types::SessionId /*id*/, unsigned /*code*/) override {}
  void onAttendeeQARequestChanged(types::SessionId /*id*/, bool /*on*/) override {}
  void onAttendeeQATalkChanged(types::SessionId /*id*/, bool /*on*/) override {}
  void onAttendeeActiveSpeakerUpdated(types::SessionId /*id*/, unsigned /*level*/) override {}
  void onAttendeeSubConferenceEnter(types::SessionId /*id*/, int /*room*/) override {}
  void onAttendeeSubConferenceLeave(types::SessionId /*id*/, int /*room*/) override {}
  void onAttendeeReactionChanged(types::SessionId /*id*/,
                                 types::ReactionType /*reaction*/) override {}
  void onAttendeeLobbyAdmit(types::SessionId /*id*/) override {}
  void onAttendeeLobbyReject(types::SessionId /*id*/) override {}
};

// The operations that more than one interface shares, over that interface.
template <class Base> class SPCRecordingNullOperations : public Base {
public:
  void spcRecordingStarted(types::SessionId /*id*/) override {}
  void spcRecordingStartFailed(unsigned /*code*/, const std::string& /*text*/) override {}
  void spcRecordingStopped(types::SessionId /*id*/) override {}
  void spcRecordingStopFailed(unsigned /*code*/, const std::string& /*text*/) override {}
  void spcRecordingWarning(const std::string& /*text*/) override {}
};

// The operations that more than one interface shares, over that interface.
template <class Base> class BroadcasterNullOperations : public Base {
public:
  void onStateChanged(types::BroadcasterState /*state*/) override {}
};

class ActiveSpeakerNotificationsNullDelegate : public IActiveSpeakerNotificationsDelegate {
public:
  void activeSpeakerStatusUpdated(const std::vector<types::SessionId>& /*ids*/) override {}
  void activeSpeakerOrderUpdated(const std::map<int, types::SessionId>& /*order*/) override {}
};

class AttendeeNotificationsNullDelegate
    : public AttendeeNullOperations<IAttendeeNotificationsDelegate> {
public:
};

class BundledAttendeeNotificationsNullDelegate
    : public AttendeeNullOperations<IBundledAttendeeNotificationsDelegate> {
public:
  void onBundleUpdated(bool /*created*/, types::SessionId /*id*/,
                       const std::string& /*name*/) override {}
};

class BroadcasterRecordingNotificationsNullDelegate
    : public BroadcasterNullOperations<IBroadcasterRecordingNotificationsDelegate> {
public:
  void onPlaybackResourceChanged(const std::string& /*resource*/,
                                 const std::string& /*name*/) override {}
  void onPlaybackParamsChanged(unsigned /*position*/, unsigned /*duration*/) override {}
};

class BroadcasterPresentationNotificationsNullDelegate
    : public BroadcasterNullOperations<IBroadcasterPresentationNotificationsDelegate> {
public:
  void onPresentationChanged(const std::string& /*presentation*/) override {}
  void onPresentationPageChanged(const std::string& /*page*/) override {}
  void onPresentationError(const std::string& /*error*/) override {}
};

class ChatNotificationsNullDelegate : public IChatNotificationsDelegate {
public:
  void onMessageReceived(types::SessionId /*sender*/, types::ChatMessageType /*type*/,
                         const std::string& /*text*/) override {}
  void onMessageSent(unsigned /*messageId*/) override {}
  void onMessageSendFailed(unsigned /*messageId*/, unsigned /*code*/) override {}
};

class RawRTMessageNotificationsNullDelegate : public IRawRTMessageNotificationsDelegate {
public:
  void onRawRTMessageReceived(const std::string& /*text*/) override {}
};

class ScreenSharingNotificationsNullDelegate : public IScreenSharingNotificationsDelegate {
public:
  void screenSharingWillStart() override {}
  void screenSharingStarted() override {}
  void screenSharingStartFailed(unsigned /*code*/) override {}
  void screenSharingStreamStarted(types::SessionId /*id*/) override {}
  void screenSharingStreamStopped(types::SessionId /*id*/) override {}
  void screenSharingMediaOnHold(bool /*hold*/, types::MediaHoldType /*type*/) override {}
  void screenSharingWillStop() override {}
  void screenSharingStopped() override {}
  void screenSharingStopFailed() override {}
  void screenSharingPaused() override {}
  void screenSharingUnpaused() override {}
  void screenSharingSuspended() override {}
  void screenSharingResumed() override {}
  void screenSharingEnabled() override {}
  void screenSharingDisabled() override {}
  void screenSharingPromotionSuccess() override {}
  void screenSharingPromotionFailed(unsigned /*code*/) override {}
  void screenSharingPromotionTimeout(types::SessionId /*id*/) override {}
  void screenSharingPromotionAcceptanceTimeout() override {}
  void screenSharingPromotionCanceled(types::SessionId /*id*/) override {}
  void screenSharingPromotionStopped(types::SessionId /*id*/) override {}
  void screenSharingPromotionUserDropped(types::SessionId /*id*/) override {}
  void screenSharingPromotedAsPresenter(const types::ProposalParams& /*params*/) override {}
  void screenSharingPresenterProposed(types::SessionId /*id*/) override {}
  void screenSharingPresentingWillStart() override {}
  void screenSharingPresentingStarted() override {}
  void screenSharingPresentingStartFailed(unsigned /*code*/) override {}
  void screenSharingPresentingWillStop() override {}
  void screenSharingPresentingStopped() override {}
  void screenSharingPresentingStopFailed(unsigned /*code*/) override {}
  void screenSharingStatisticsUpdate(unsigned /*value*/) override {}
  void screenSharingDisplaySnapshotReady(const uint8_t* /*pixels*/, int /*width*/, int /*height*/,
                                         const types::Rect& /*area*/, uint8_t /*flags*/,
                                         const std::vector<types::Rect>& /*changed*/) override {}
  void screenSharingRemotePainterReady(unsigned /*painterId*/) override {}
  void
  screenSharingRequestedPainterReady(const RefObj::Ptr<WhiteBoard::Painter>& /*painter*/) override {
  }
  void
  screenSharingWhiteboardDrawInfoReceived(const WhiteBoard::Painter::DrawInfo& /*info*/) override {}
  void screenSharingWhiteboardAllowed(bool /*allowed*/) override {}
  void screenSharingWhiteboardModeChanged() override {}
  void screenSharingWhiteboardAction(types::WhiteboardAction /*action*/) override {}
  void screenSharingWhiteboardSnapshotReady(const uint8_t* /*pixels*/, int /*width*/,
                                            int /*height*/) override {}
  void screenSharingCursorPositionUpdated(
      const std::vector<std::pair<int, int>>& /*positions*/) override {}
  void screenSharingCursorImageUpdated(const std::vector<uint8_t>& /*image*/, int /*width*/,
                                       int /*height*/) override {}
  void screenSharingCpuUsageRequest(unsigned long& /*usage*/) override {}
  void screenSharingCursorCaptureRequest(int& /*x*/, int& /*y*/, bool& /*visible*/) override {}
  void screenSharingCursorImageCaptureRequest(std::vector<uint8_t>& /*image*/, int& /*width*/,
                                              int& /*height*/) override {}
  void screenSharingClipboardContentRequest(int& /*format*/, std::vector<uint8_t>& /*data*/,
                                            std::vector<uint8_t>& /*extra*/) override {}
  void screenSharingDirectorRequest(types::SessionId /*director*/,
                                    types::SessionId /*presenter*/) override {}
  void screenSharingDirectorPromote(types::SessionId /*director*/,
                                    types::SessionId /*presenter*/) override {}
  void screenSharingDirectorPromoteStatus(types::SessionId /*director*/,
                                          types::SessionId /*presenter*/,
                                          unsigned /*status*/) override {}
  void screenSharingDirectorKeyboardEvent(const std::string& /*key*/, int /*code*/, bool /*down*/,
                                          bool /*repeat*/, unsigned /*modifiers*/) override {}
  void screenSharingDirectorMouseEvent(int /*x*/, int /*y*/, int /*button*/, int /*action*/,
                                       int /*clicks*/, unsigned /*modifiers*/) override {}
  void screenSharingDirectorScrollWheelEvent(int /*dx*/, int /*dy*/,
                                             unsigned /*modifiers*/) override {}
  void screenSharingDirectorClipboardContent(int /*format*/, const std::vector<uint8_t>& /*data*/,
                                             const std::vector<uint8_t>& /*extra*/) override {}
  void screenSharingPresenterTakeControl() override {}
  void screenSharingPresenterReleaseControl() override {}
  void screenSharingBroadcastStateChanged(bool /*enabled*/, bool /*asPresenter*/) override {}
  void screenSharingRevoked(types::SessionId /*id*/) override {}
  void screenSharingEnded() override {}
  void screenSharingDataFlowChanged(types::SessionId /*id*/, bool /*flowing*/) override {}
};

class SessionNotificationsNullDelegate
    : public SPCRecordingNullOperations<ISessionNotificationsDelegate> {
public:
  void sessionAuthorizationSucceeded(const MeetingSessionParameters& /*parameters*/) override {}
  void sessionAuthorizationFailed(const std::string& /*reason*/) override {}
  void sessionStartInitiated() override {}
  void sessionStarting() override {}
  void sessionStartFailed(int /*code*/) override {}
  void sessionEstablished() override {}
  void sessionCongested() override {}
  void sessionStarted() override {}
  void sessionRestarted() override {}
  void sessionJoined() override {}
  void sessionEnded() override {}
  void sessionTerminatedWithReason(const std::string& /*reason*/) override {}
  void sessionDropped() override {}
  void sessionRetainedTerminated() override {}
  void sessionRecordingWillStart() override {}
  void sessionRecordingStarted(unsigned /*value*/) override {}
  void sessionRecordingStartFailed(unsigned /*code*/, const std::string& /*text*/) override {}
  void sessionRecordingWillStop() override {}
  void sessionRecordingStopped(unsigned /*value*/) override {}
  void sessionRecordingWarning(const std::string& /*text*/) override {}
  void sessionRecordingFailure(const std::string& /*text*/) override {}
  void sessionRecordingStopFailed(unsigned /*code*/, const std::string& /*text*/) override {}
  void sessionWillLocked() override {}
  void sessionLocked() override {}
  void sessionLockFailed(unsigned /*code*/, const std::string& /*text*/) override {}
  void sessionWillUnlocked() override {}
  void sessionUnlocked() override {}
  void sessionUnlockFailed(unsigned /*code*/, const std::string& /*text*/) override {}
  void sessionConferenceStopFailed(unsigned /*code*/) override {}
  void sessionCleanUpRequired() override {}
  void sessionPin(const std::string& /*pin*/) override {}
  void sessionQAModeChanged(bool /*on*/) override {}
  void sessionGroupChanged(types::CallRole /*role*/, types::MutePolicy /*policy*/) override {}
  void sessionAttributeChanged(const meeting::Attribute& /*attribute*/) override {}
  void sessionAttributeSetFailed(unsigned /*code*/) override {}
  void setModeratorFailed(unsigned /*code*/) override {}
  void sessionRoleChanged(types::CallRole /*role*/) override {}
  void sessionAttendeeUpdated(types::SessionId /*id*/) override {}
  void sessionLastAttendeeUpdated() override {}
  void sessionSubconferenceEnter(int /*room*/) override {}
  void sessionSubconferenceLeave() override {}
  void dialoutStarted(types::SessionId /*id*/) override {}
  void dialoutFailed(unsigned /*code*/) override {}
  void dialoutState(types::SessionId /*id*/, types::DialoutState /*state*/) override {}
  void dialoutDropFailed(unsigned /*code*/) override {}
  void sessionRingingTerminated(bool /*value*/) override {}
  void sessionPasswordRequired() override {}
  void sessionSubConferenceRoomsChanged(const std::vector<int>& /*rooms*/) override {}
  void sessionSetTimer(unsigned long /*timerId*/, unsigned /*seconds*/,
                       const std::string& /*action*/,
                       const std::vector<std::string>& /*parameters*/) override {}
  void sessionExecTimer(unsigned long /*timerId*/) override {}
  void sessionDeleteTimer(unsigned long /*timerId*/) override {}
  void sessionLobbyMode(types::LobbyMode /*mode*/) override {}
  void sessionLobbyAdmit() override {}
  void sessionLobbyReject() override {}
  void sessionAppDataChanged(const std::string& /*data*/) override {}
  void sessionAppDataSetFailed(int /*code*/) override {}
  void sessionTimeLimit(int /*limit*/, int /*remaining*/) override {}
  void sessionConnectionChanged(bool /*connected*/) override {}
  void sessionAudioFlowChanged(bool /*flowing*/) override {}
};

class VideoNotificationsNullDelegate : public IVideoNotificationsDelegate {
public:
  void videoStarting() override {}
  void videoStarted() override {}
  void videoStartFailed() override {}
  void videoStopping() override {}
  void videoStopped() override {}
  void videoStopFailed() override {}
  void videoPresenterStarted(types::SessionId /*id*/) override {}
  void videoPresenterStopped(types::SessionId /*id*/) override {}
  void videoEnabled() override {}
  void videoDisabled() override {}
  void videoRejected() override {}
  void videoStartCaptureDeviceFailure(bool /*value*/) override {}
  void videoPresentersStackUpdated(unsigned /*count*/) override {}
  void videoPresentersChainUpdated(const std::vector<unsigned>& /*chain*/,
                                   unsigned long /*value*/) override {}
  void videoPresentersStackUpdated2(kvx::ViE::ViewLayout /*layout*/, unsigned /*count*/) override {}
  void videoPresentersChainUpdated2(kvx::ViE::ViewLayout /*layout*/,
                                    const std::vector<unsigned>& /*chain*/,
                                    unsigned long /*value*/) override {}
  void videoPresenterChanged(unsigned /*stream*/, types::SessionId /*id*/,
                             bool /*value*/) override {}
  void videoPresenterChanging(unsigned /*stream*/, types::SessionId /*id*/) override {}
  void videoPresentingChanged(unsigned /*value*/) override {}
  void videoStreamingStatusChanged(bool /*streaming*/) override {}
  void videoProposal(types::SessionId /*id*/, bool /*value*/) override {}
  void videoSelectPresenterModeChanged(unsigned /*stream*/, types::SessionId /*id*/,
                                       bool /*value*/) override {}
  void videoMediaOnHold(bool /*hold*/, types::MediaHoldType /*type*/) override {}
  void videoOveruseDetected(int /*value*/) override {}
  void videoRewindingEnded() override {}
  void videoEffectsStarted() override {}
  void videoEffectsStopped() override {}
  void videoEffectsStartFailed(int /*code*/) override {}
  void videoEffectsChanged() override {}
  void videoDumpStarted() override {}
  void videoDumpStartedFailed(int /*code*/) override {}
  void videoDumpStopped() override {}
  void videoDumpStoppedFailed(int /*code*/) override {}
};

class VoIPNotificationsNullDelegate : public IVoIPNotificationsDelegate {
public:
  void voipStarted() override {}
  void voipStartFailed() override {}
  void voipStopped() override {}
  void voipStopFailed() override {}
  void voipMuted() override {}
  void voipUnmuted() override {}
  void voipMuteChangeFailed(int /*code*/) override {}
  void voipPutOnHold() override {}
  void voipPutOffHold() override {}
  void voipHoldChangeFailed(int /*code*/) override {}
  void voipSpeechLevelsUpdated(unsigned /*input*/, unsigned /*output*/) override {}
  void voipDTMFSent() override {}
  void voipDTMFSendFailed(int /*code*/) override {}
  void voipVolumeLevelsUpdated(int /*input*/, int /*output*/) override {}
  void voipMediaOnHold(bool /*hold*/, types::MediaHoldType /*type*/) override {}
  void voipPlayoutDeviceChecked(int /*device*/, unsigned /*level*/, bool /*value*/) override {}
  void voipRecordDeviceChecked(int /*device*/, unsigned /*level*/) override {}
  void voipPlayoutDeviceChanged(int /*device*/) override {}
  void voipRecordDeviceChanged(int /*device*/) override {}
  void voipWelcomePlayed() override {}
  void voipAudioRingingTerminated(bool /*value*/) override {}
  void voipRecordDeviceInitError(int /*code*/) override {}
  void voipBundleSaved(const std::string& /*bundle*/) override {}
  void voipBundleRestored(const std::string& /*bundle*/) override {}
  void voipBundleSaveFailed(int /*code*/) override {}
  void voipBundleRestoreFailed(int /*code*/) override {}
};

class SPCRecordingNotificationsNullDelegate
    : public SPCRecordingNullOperations<ISPCRecordingNotificationsDelegate> {
public:
};

namespace detail {
template <class Interface> struct NullDelegateOf;
#define TVRQ_NULL_DELEGATE_OF(Family)                                                              \
  template <> struct NullDelegateOf<I##Family##NotificationsDelegate> {                            \
    using type = Family##NotificationsNullDelegate;                                                \
  }
TVRQ_NULL_DELEGATE_OF(ActiveSpeaker);
TVRQ_NULL_DELEGATE_OF(Attendee);
TVRQ_NULL_DELEGATE_OF(BundledAttendee);
TVRQ_NULL_DELEGATE_OF(BroadcasterRecording);
TVRQ_NULL_DELEGATE_OF(BroadcasterPresentation);
TVRQ_NULL_DELEGATE_OF(Chat);
TVRQ_NULL_DELEGATE_OF(RawRTMessage);
TVRQ_NULL_DELEGATE_OF(ScreenSharing);
TVRQ_NULL_DELEGATE_OF(Session);
TVRQ_NULL_DELEGATE_OF(Video);
TVRQ_NULL_DELEGATE_OF(VoIP);
TVRQ_NULL_DELEGATE_OF(SPCRecording);
#undef TVRQ_NULL_DELEGATE_OF
} // namespace detail

// The null delegate of an interface, named by the interface.
template <class Interface> class null_impl : public detail::NullDelegateOf<Interface>::type {};

// A complete null delegate of Interface that also holds the application's
// delegate of that interface (not owned; null until set).
template <class Interface, class Default = null_impl<Interface>> class Wrapper : public Default {
public:
  Interface* m_pDelegate = nullptr;
};

} // namespace tvrq
