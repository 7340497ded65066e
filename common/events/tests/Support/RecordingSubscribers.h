#pragma once

// Subscribers of every UI notification interface that note each call they
// receive, as "Operation arg arg ...", with "!thread" appended when a call
// arrives off the thread that built them. Generated from the interfaces.

#include "Support/Notes.h"

class RecordingSession : public CAutoSubscriber<CSessionNotifications, false>, public Notes {
public:
  void OnSessionStartInitiated() override { note("OnSessionStartInitiated"); }
  void OnSessionStarting() override { note("OnSessionStarting"); }
  void OnSessionStartFailed(int a0) override { note("OnSessionStartFailed", a0); }
  void OnSessionStarted() override { note("OnSessionStarted"); }
  void OnSessionRestarted() override { note("OnSessionRestarted"); }
  void OnSessionJoined() override { note("OnSessionJoined"); }
  void OnSessionEnded() override { note("OnSessionEnded"); }
  void OnSessionTerminated() override { note("OnSessionTerminated"); }
  void OnSessionTerminateNotificationReceived(const std::string& a0) override {
    note("OnSessionTerminateNotificationReceived", a0);
  }
  void OnSessionDropped() override { note("OnSessionDropped"); }
  void OnSessionRecordingWillStart() override { note("OnSessionRecordingWillStart"); }
  void OnSessionRecordingStarted(unsigned a0) override { note("OnSessionRecordingStarted", a0); }
  void OnSessionRecordingStartFailed(unsigned a0, const std::string& a1) override {
    note("OnSessionRecordingStartFailed", a0, a1);
  }
  void OnSessionRecordingWillStop() override { note("OnSessionRecordingWillStop"); }
  void OnSessionRecordingStopped(unsigned a0) override { note("OnSessionRecordingStopped", a0); }
  void OnSessionRecordingWarning(const std::string& a0) override {
    note("OnSessionRecordingWarning", a0);
  }
  void OnSessionRecordingFailure(const std::string& a0) override {
    note("OnSessionRecordingFailure", a0);
  }
  void OnSessionRecordingStopFailed(unsigned a0, const std::string& a1) override {
    note("OnSessionRecordingStopFailed", a0, a1);
  }
  void OnSessionWillLocked() override { note("OnSessionWillLocked"); }
  void OnSessionLocked() override { note("OnSessionLocked"); }
  void OnSessionLockFailed(unsigned a0, const std::string& a1) override {
    note("OnSessionLockFailed", a0, a1);
  }
  void OnSessionWillUnlocked() override { note("OnSessionWillUnlocked"); }
  void OnSessionUnlocked() override { note("OnSessionUnlocked"); }
  void OnSessionUnlockFailed(unsigned a0, const std::string& a1) override {
    note("OnSessionUnlockFailed", a0, a1);
  }
  void OnSessionPin(std::string a0) override { note("OnSessionPin", a0); }
  void OnSessionQAModeChanged(bool a0) override { note("OnSessionQAModeChanged", a0); }
  void OnSessionGroupChanged(tvrq::types::CallRole a0, tvrq::types::MutePolicy a1) override {
    note("OnSessionGroupChanged", a0, a1);
  }
  void OnSessionConferenceStopFailed(unsigned a0) override {
    note("OnSessionConferenceStopFailed", a0);
  }
  void OnSetModeratorFailed(unsigned a0) override { note("OnSetModeratorFailed", a0); }
  void OnSessionRoleChanged(tvrq::types::CallRole a0) override { note("OnSessionRoleChanged", a0); }
  void OnSessionAttendeeUpdated(const tvrq::types::SessionId& a0) override {
    note("OnSessionAttendeeUpdated", a0);
  }
  void OnSessionLastAttendeeUpdated() override { note("OnSessionLastAttendeeUpdated"); }
  void OnSessionConferenceAttributeChanged(const tvrq::meeting::Attribute& a0) override {
    note("OnSessionConferenceAttributeChanged", a0);
  }
  void OnSessionRingingTerminated(bool a0) override { note("OnSessionRingingTerminated", a0); }
  void OnSessionSubconferenceEnter(int a0) override { note("OnSessionSubconferenceEnter", a0); }
  void OnSessionSubconferenceLeave() override { note("OnSessionSubconferenceLeave"); }
  void OnSessionSubconferenceRoomsChanged(const std::vector<int>& a0) override {
    note("OnSessionSubconferenceRoomsChanged", a0);
  }
  void OnSessionSubconferenceSetTimer(uint64_t a0, unsigned a1, const std::string& a2,
                                      const std::vector<std::string>& a3) override {
    note("OnSessionSubconferenceSetTimer", a0, a1, a2, a3);
  }
  void OnSessionSubconferenceExecTimer(uint64_t a0) override {
    note("OnSessionSubconferenceExecTimer", a0);
  }
  void OnSessionSubconferenceDeleteTimer(uint64_t a0) override {
    note("OnSessionSubconferenceDeleteTimer", a0);
  }
  void OnDialoutStarted(tvrq::types::SessionId a0) override { note("OnDialoutStarted", a0); }
  void OnDialoutFailed(unsigned a0) override { note("OnDialoutFailed", a0); }
  void OnDialoutDropFailed(unsigned a0) override { note("OnDialoutDropFailed", a0); }
  void OnDialoutState(tvrq::types::SessionId a0, tvrq::types::DialoutState a1) override {
    note("OnDialoutState", a0, a1);
  }
  void OnSpcRecordingStarted(tvrq::types::SessionId a0) override {
    note("OnSpcRecordingStarted", a0);
  }
  void OnSpcRecordingStartFailed(unsigned a0, const std::string& a1) override {
    note("OnSpcRecordingStartFailed", a0, a1);
  }
  void OnSpcRecordingStopped(tvrq::types::SessionId a0) override {
    note("OnSpcRecordingStopped", a0);
  }
  void OnSpcRecordingStopFailed(unsigned a0, const std::string& a1) override {
    note("OnSpcRecordingStopFailed", a0, a1);
  }
  void OnSpcRecordingWarning(const std::string& a0) override { note("OnSpcRecordingWarning", a0); }
  void OnSessionPasswordRequired() override { note("OnSessionPasswordRequired"); }
  void OnSessionLobbyMode(tvrq::types::LobbyMode a0) override { note("OnSessionLobbyMode", a0); }
  void OnSessionLobbyAdmit() override { note("OnSessionLobbyAdmit"); }
  void OnSessionLobbyReject() override { note("OnSessionLobbyReject"); }
  void OnSessionTimeLimit(int a0, int a1) override { note("OnSessionTimeLimit", a0, a1); }
};

template <bool Flag>
class RecordingAttendee : public CAutoSubscriber<CAttendeeNotifications, Flag>, public Notes {
public:
  void onAttendeeJoined(tvrq::types::SessionId a0) override { note("onAttendeeJoined", a0); }
  void onAttendeeLeft(tvrq::types::SessionId a0) override { note("onAttendeeLeft", a0); }
  void onAttendeeAssociate(tvrq::types::SessionId a0, tvrq::types::AudioKey a1) override {
    note("onAttendeeAssociate", a0, a1);
  }
  void onAttendeeMediaChanged(tvrq::types::SessionId a0, unsigned a1) override {
    note("onAttendeeMediaChanged", a0, a1);
  }
  void onAttendeeCustomNameChanged(tvrq::types::SessionId a0, const std::string& a1) override {
    note("onAttendeeCustomNameChanged", a0, a1);
  }
  void onAttendeeCallingNumberChanged(tvrq::types::SessionId a0, const std::string& a1) override {
    note("onAttendeeCallingNumberChanged", a0, a1);
  }
  void onAttendeeDropFailed(tvrq::types::SessionId a0, unsigned a1) override {
    note("onAttendeeDropFailed", a0, a1);
  }
  void onAttendeeMuteStateChanged(tvrq::types::SessionId a0, bool a1) override {
    note("onAttendeeMuteStateChanged", a0, a1);
  }
  void onAttendeeHoldStateChanged(tvrq::types::SessionId a0, bool a1) override {
    note("onAttendeeHoldStateChanged", a0, a1);
  }
  void onAttendeeMuteFailed(tvrq::types::SessionId a0, unsigned a1) override {
    note("onAttendeeMuteFailed", a0, a1);
  }
  void onAttendeeHoldFailed(tvrq::types::SessionId a0, unsigned a1) override {
    note("onAttendeeHoldFailed", a0, a1);
  }
  void onAttendeeSetCustomNameFailed(tvrq::types::SessionId a0, unsigned a1) override {
    note("onAttendeeSetCustomNameFailed", a0, a1);
  }
  void onAttendeeRoleChanged(tvrq::types::SessionId a0, tvrq::types::CallRole a1) override {
    note("onAttendeeRoleChanged", a0, a1);
  }
  void onAttendeeQARequestChanged(tvrq::types::SessionId a0, bool a1) override {
    note("onAttendeeQARequestChanged", a0, a1);
  }
  void onAttendeeQATalkChanged(tvrq::types::SessionId a0, bool a1) override {
    note("onAttendeeQATalkChanged", a0, a1);
  }
  void onAttendeeActiveSpeakerUpdated(tvrq::types::SessionId a0, unsigned a1) override {
    note("onAttendeeActiveSpeakerUpdated", a0, a1);
  }
  void onAttendeeSubConferenceEnter(tvrq::types::SessionId a0, int a1) override {
    note("onAttendeeSubConferenceEnter", a0, a1);
  }
  void onAttendeeSubConferenceLeave(tvrq::types::SessionId a0, int a1) override {
    note("onAttendeeSubConferenceLeave", a0, a1);
  }
  void onBundleUpdated(bool a0, tvrq::types::SessionId a1, const std::string& a2) override {
    note("onBundleUpdated", a0, a1, a2);
  }
  void onAttendeeReactionChanged(tvrq::types::SessionId a0, tvrq::types::ReactionType a1) override {
    note("onAttendeeReactionChanged", a0, a1);
  }
  void onAttendeeLobbyAdmit(tvrq::types::SessionId a0) override {
    note("onAttendeeLobbyAdmit", a0);
  }
  void onAttendeeLobbyReject(tvrq::types::SessionId a0) override {
    note("onAttendeeLobbyReject", a0);
  }
};

class RecordingSpeaker : public CAutoSubscriber<CSpeakerNotifications, false>, public Notes {
public:
  void onActiveSpeakerStatusUpdated(const std::vector<tvrq::types::SessionId>& a0) override {
    note("onActiveSpeakerStatusUpdated", a0);
  }
  void onActiveSpeakerOrderUpdated(const std::map<int, tvrq::types::SessionId>& a0) override {
    note("onActiveSpeakerOrderUpdated", a0);
  }
};

class RecordingVideo : public CAutoSubscriber<CVideoNotifications, false>, public Notes {
public:
  void OnvideoStarting() override { note("OnvideoStarting"); }
  void OnvideoStarted() override { note("OnvideoStarted"); }
  void OnvideoStartFailed() override { note("OnvideoStartFailed"); }
  void OnvideoStopping() override { note("OnvideoStopping"); }
  void OnvideoStopped() override { note("OnvideoStopped"); }
  void OnvideoRejected() override { note("OnvideoRejected"); }
  void OnvideoStopFailed() override { note("OnvideoStopFailed"); }
  void OnvideoPresenterStarted(SessionId a0) override { note("OnvideoPresenterStarted", a0); }
  void OnvideoPresenterStopped(SessionId a0) override { note("OnvideoPresenterStopped", a0); }
  void OnvideoEnabled() override { note("OnvideoEnabled"); }
  void OnvideoDisabled() override { note("OnvideoDisabled"); }
  void OnvideoStartCaptureDeviceFailure(bool a0) override {
    note("OnvideoStartCaptureDeviceFailure", a0);
  }
  void OnvideoPresentersStackUpdated(unsigned a0) override {
    note("OnvideoPresentersStackUpdated", a0);
  }
  void OnvideoPresentersChainUpdated(std::vector<uint32_t> a0, unsigned long a1) override {
    note("OnvideoPresentersChainUpdated", a0, a1);
  }
  void OnvideoPresenterChanged(unsigned a0, SessionId a1, bool a2) override {
    note("OnvideoPresenterChanged", a0, a1, a2);
  }
  void OnvideoPresenterChanging(unsigned a0, SessionId a1) override {
    note("OnvideoPresenterChanging", a0, a1);
  }
  void OnvideoPresentingChanged(unsigned a0) override { note("OnvideoPresentingChanged", a0); }
  void OnvideoStreamingStatusChanged(bool a0) override {
    note("OnvideoStreamingStatusChanged", a0);
  }
  void OnvideoProposal(SessionId a0, bool a1) override { note("OnvideoProposal", a0, a1); }
  void OnvideoSelectPresenterModeChanged(int a0, SessionId a1, bool a2) override {
    note("OnvideoSelectPresenterModeChanged", a0, a1, a2);
  }
  void OnvideoMediaOnHold(bool a0, tvrq::types::MediaHoldType a1) override {
    note("OnvideoMediaOnHold", a0, a1);
  }
  void OnvideoOveruseDetected(int a0) override { note("OnvideoOveruseDetected", a0); }
  void OnvideoRewindingEnded() override { note("OnvideoRewindingEnded"); }
  void OnvideoEffectsStarted() override { note("OnvideoEffectsStarted"); }
  void OnvideoEffectsStopped() override { note("OnvideoEffectsStopped"); }
  void OnvideoEffectsStartFailed(int a0) override { note("OnvideoEffectsStartFailed", a0); }
  void OnvideoEffectsChanged() override { note("OnvideoEffectsChanged"); }
  void OnvideoDumpStarted() override { note("OnvideoDumpStarted"); }
  void OnvideoDumpStopped() override { note("OnvideoDumpStopped"); }
};

class RecordingScreenSharing : public CAutoSubscriber<CScreenSharingNotifications, false>,
                               public Notes {
public:
  void OnscreenSharingWillStart() override { note("OnscreenSharingWillStart"); }
  void OnscreenSharingStarted() override { note("OnscreenSharingStarted"); }
  void OnscreenSharingStartFailed(unsigned a0) override { note("OnscreenSharingStartFailed", a0); }
  void OnscreenSharingStreamStarted(unsigned a0) override {
    note("OnscreenSharingStreamStarted", a0);
  }
  void OnscreenSharingStreamStopped(unsigned a0) override {
    note("OnscreenSharingStreamStopped", a0);
  }
  void OnscreenSharingWillStop() override { note("OnscreenSharingWillStop"); }
  void OnscreenSharingStopped() override { note("OnscreenSharingStopped"); }
  void OnscreenSharingStopFailed() override { note("OnscreenSharingStopFailed"); }
  void OnscreenSharingPaused() override { note("OnscreenSharingPaused"); }
  void OnscreenSharingUnpaused() override { note("OnscreenSharingUnpaused"); }
  void OnbroadcastingPaused() override { note("OnbroadcastingPaused"); }
  void OnbroadcastingUnpaused() override { note("OnbroadcastingUnpaused"); }
  void OnscreenSharingSuspended() override { note("OnscreenSharingSuspended"); }
  void OnscreenSharingResumed() override { note("OnscreenSharingResumed"); }
  void OnscreenSharingPromotionSuccess() override { note("OnscreenSharingPromotionSuccess"); }
  void OnscreenSharingPromotionFailed(unsigned a0) override {
    note("OnscreenSharingPromotionFailed", a0);
  }
  void OnscreenSharingPromotionTimeout(SessionId a0) override {
    note("OnscreenSharingPromotionTimeout", a0);
  }
  void OnscreenSharingPromotionAcceptanceTimeout() override {
    note("OnscreenSharingPromotionAcceptanceTimeout");
  }
  void OnscreenSharingPromotionCanceled(SessionId a0) override {
    note("OnscreenSharingPromotionCanceled", a0);
  }
  void OnscreenSharingPromotionStopped(SessionId a0) override {
    note("OnscreenSharingPromotionStopped", a0);
  }
  void OnscreenSharingPromotionUserDropped(SessionId a0) override {
    note("OnscreenSharingPromotionUserDropped", a0);
  }
  void OnscreenSharingPromotedAsPresenter(const tvrq::types::ProposalParams& a0) override {
    note("OnscreenSharingPromotedAsPresenter", a0);
  }
  void OnscreenSharingPresenterProposed(SessionId a0) override {
    note("OnscreenSharingPresenterProposed", a0);
  }
  void OnscreenSharingPresentingWillStart() override { note("OnscreenSharingPresentingWillStart"); }
  void OnscreenSharingPresentingStarted() override { note("OnscreenSharingPresentingStarted"); }
  void OnscreenSharingPresentingStartFailed(unsigned a0) override {
    note("OnscreenSharingPresentingStartFailed", a0);
  }
  void OnscreenSharingPresentingWillStop() override { note("OnscreenSharingPresentingWillStop"); }
  void OnscreenSharingPresentingStopped() override { note("OnscreenSharingPresentingStopped"); }
  void OnscreenSharingPresentingStopFailed(unsigned a0) override {
    note("OnscreenSharingPresentingStopFailed", a0);
  }
  void OnscreenSharingStatisticsUpdate(unsigned a0) override {
    note("OnscreenSharingStatisticsUpdate", a0);
  }
  void OnscreenSharingDisplaySnapshotReady(const unsigned char* a0, int a1, int a2,
                                           const std::vector<Rect>& a3, unsigned char a4,
                                           const std::vector<Rect>& a5) override {
    note("OnscreenSharingDisplaySnapshotReady", a0, a1, a2, a3, a4, a5);
  }
  void OnscreenSharingRequestedPainterReady(RefObj::Ptr<WhiteBoard::Painter>& a0) override {
    note("OnscreenSharingRequestedPainterReady", a0);
  }
  void OnscreenSharingRemotePainterReady(unsigned a0) override {
    note("OnscreenSharingRemotePainterReady", a0);
  }
  void OnscreenSharingWhiteboardDrawInfoReceived(const WhiteBoard::Painter::DrawInfo& a0) override {
    note("OnscreenSharingWhiteboardDrawInfoReceived", a0);
  }
  void OnscreenSharingWhiteboardAllowed(bool a0) override {
    note("OnscreenSharingWhiteboardAllowed", a0);
  }
  void OnscreenSharingWhiteboardModeChanged() override {
    note("OnscreenSharingWhiteboardModeChanged");
  }
  void OnscreenSharingWhiteboardAction(tvrq::types::WhiteboardAction a0) override {
    note("OnscreenSharingWhiteboardAction", a0);
  }
  void OnscreenSharingWhiteboardSnapshotReady() override {
    note("OnscreenSharingWhiteboardSnapshotReady");
  }
  void OnscreenSharingCursorPositionUpdated(const std::vector<std::pair<int, int>>& a0) override {
    note("OnscreenSharingCursorPositionUpdated", a0);
  }
  void OnscreenSharingCursorImageUpdated(const std::vector<unsigned char>& a0, int a1,
                                         int a2) override {
    note("OnscreenSharingCursorImageUpdated", a0, a1, a2);
  }
  void OnscreenSharingCpuUsageRequest(unsigned long& a0) override {
    note("OnscreenSharingCpuUsageRequest", a0);
  }
  void OnscreenSharingCursorCaptureRequest(int& a0, int& a1, bool& a2) override {
    note("OnscreenSharingCursorCaptureRequest", a0, a1, a2);
  }
  void OnscreenSharingMediaOnHold(bool a0, tvrq::types::MediaHoldType a1) override {
    note("OnscreenSharingMediaOnHold", a0, a1);
  }
  void OnscreenSharingDirectorPromote(SessionId a0, SessionId a1) override {
    note("OnscreenSharingDirectorPromote", a0, a1);
  }
  void OnscreenSharingDirectorPromoteStatus(SessionId a0, SessionId a1, unsigned a2) override {
    note("OnscreenSharingDirectorPromoteStatus", a0, a1, a2);
  }
  void OnscreenSharingDirectorRequest(SessionId a0, SessionId a1) override {
    note("OnscreenSharingDirectorRequest", a0, a1);
  }
  void OnscreenSharingPresenterTakeControl() override {
    note("OnscreenSharingPresenterTakeControl");
  }
  void OnscreenSharingPresenterReleaseControl() override {
    note("OnscreenSharingPresenterReleaseControl");
  }
  void OnscreenSharingRevoked(SessionId a0) override { note("OnscreenSharingRevoked", a0); }
  void OnscreenSharingEnded() override { note("OnscreenSharingEnded"); }
};

class RecordingVoIP : public CAutoSubscriber<CVoIPNotifications, false>, public Notes {
public:
  void OnvoipStarted() override { note("OnvoipStarted"); }
  void OnvoipStartFailed() override { note("OnvoipStartFailed"); }
  void OnvoipStopped() override { note("OnvoipStopped"); }
  void OnvoipStopFailed() override { note("OnvoipStopFailed"); }
  void OnvoipMuted() override { note("OnvoipMuted"); }
  void OnvoipUnmuted() override { note("OnvoipUnmuted"); }
  void OnvoipMuteChangeFailed(int a0) override { note("OnvoipMuteChangeFailed", a0); }
  void OnvoipSpeechLevelsUpdated(unsigned a0, unsigned a1) override {
    note("OnvoipSpeechLevelsUpdated", a0, a1);
  }
  void OnvoipDTMFSent() override { note("OnvoipDTMFSent"); }
  void OnvoipDTMFSendFailed(int a0) override { note("OnvoipDTMFSendFailed", a0); }
  void OnvoipVolumeLevelsUpdated(int a0, int a1) override {
    note("OnvoipVolumeLevelsUpdated", a0, a1);
  }
  void OnvoipMediaOnHold(bool a0, tvrq::types::MediaHoldType a1) override {
    note("OnvoipMediaOnHold", a0, a1);
  }
  void OnvoipPlayoutDeviceChecked(int a0, unsigned a1, bool a2) override {
    note("OnvoipPlayoutDeviceChecked", a0, a1, a2);
  }
  void OnvoipRecordDeviceChecked(int a0, unsigned a1) override {
    note("OnvoipRecordDeviceChecked", a0, a1);
  }
  void OnvoipPlayoutDeviceChanged(int a0) override { note("OnvoipPlayoutDeviceChanged", a0); }
  void OnvoipRecordDeviceChanged(int a0) override { note("OnvoipRecordDeviceChanged", a0); }
  void OnvoipWelcomePlayed() override { note("OnvoipWelcomePlayed"); }
  void OnvoipAudioRingingTerminated(bool a0) override { note("OnvoipAudioRingingTerminated", a0); }
};

class RecordingChat : public CAutoSubscriber<CChatNotifications, false>, public Notes {
public:
  void onMessageReceivedFrom(tvrq::types::SessionId a0, tvrq::types::ChatMessageType a1,
                             const std::string& a2) override {
    note("onMessageReceivedFrom", a0, a1, a2);
  }
  void onMessageSent(unsigned a0) override { note("onMessageSent", a0); }
  void onMessageSendFailed(unsigned a0, unsigned a1) override {
    note("onMessageSendFailed", a0, a1);
  }
};

class RecordingHeadset : public CAutoSubscriber<VideoLib::HIDNotifications, false>, public Notes {
public:
  void onHIDInCall() override { note("onHIDInCall"); }
  void onHIDOffCall() override { note("onHIDOffCall"); }
  void onHIDPhoneMuted() override { note("onHIDPhoneMuted"); }
  void onHIDPhoneUnmuted() override { note("onHIDPhoneUnmuted"); }
};
