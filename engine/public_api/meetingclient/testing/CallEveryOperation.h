#pragma once

// Calls every operation of a delegate interface once, in slot order, with the
// arguments of a Samples record: for the suites that check what a delegate
// (null, recording, or the application's adaptor) does with each.

#include "RecordingDelegates.h"

#include <map>
#include <string>
#include <vector>

namespace meetingtest {

// The values have text forms that make a damaged argument visible: a lost sign, a cut integer or a
// reordered list gives a different line. The object is passed as non-const because four screen
// sharing requests write to the out fields, so a suite that runs several delegates and compares
// their records needs a fresh object for each.
struct Samples {
  types::SessionId id = 1234;
  unsigned u = 3;
  int i = -2;
  bool b = true;
  // Contains a blank, and the recording delegates do not quote text: code 3 with this text is
  // recorded as "spcRecordingStartFailed 3 two words".
  std::string text = "two words";
  types::AudioKey key = -1;
  // Needs more than 16 bits: the value is 128077, and cut to 16 bits it would show as 62541.
  types::ReactionType reaction = 0x1F44D;
  types::ProposalParams proposal{types::ProposalParams::ModeDirector, 77};
  // Must not be empty, so that data() gives a pointer the record shows as "pixels" and not as
  // "null".
  std::vector<uint8_t> pixels = std::vector<uint8_t>(16, 0xAB);
  types::Rect rect{1, 2, 3, 4};
  uint8_t byte = 9;
  std::vector<types::Rect> rects{{0, 0, 8, 8}, {8, 8, 2, 2}};
  RefObj::Ptr<WhiteBoard::Painter> painter;
  WhiteBoard::Painter::DrawInfo drawInfo{5, 6, 7, 8};
  std::vector<std::pair<int, int>> positions{{1, 2}, {-3, 4}};
  std::vector<uint8_t> bytes{1, 2, 3};
  // The out fields start with values other than zero or empty. After a request that the delegate
  // leaves unanswered they still hold 55, -9, true and the bytes 4 and 5, which tells "not
  // answered" from "answered with zero".
  unsigned long outUsage = 55;
  int outInt = -9;
  bool outBool = true;
  std::vector<uint8_t> outBytes{4, 5};
  // The last id is the largest unsigned 32-bit value; passed through a signed 32-bit integer it
  // would show as -1.
  std::vector<types::SessionId> ids{1, 2, 4294967295u};
  std::map<int, types::SessionId> order{{0, 10}, {1, 11}};
  MeetingSessionParameters parameters;
  std::vector<int> rooms{-1, 0, 3};
  // This is 2 to the power of 32, one more than 32 bits can hold. It needs a 64-bit unsigned long,
  // and cut to 32 bits it would show as 0.
  unsigned long ul = 4294967296ul;
  std::vector<std::string> texts{"a", "b c"};
  // Deliberately not ascending, so that sorting shows: the record must read [3,1,2].
  std::vector<unsigned> chain{3, 1, 2};
};

// Calls sessionAttributeChanged with the lobby attribute "wait" (defined in
// RecordingDelegates.cpp, so that this header needs no attribute catalogue).
void callSessionAttributeChanged(SessionNotifications& d, Samples& s);

// 5 operations, in slot order.
inline void callSPCRecordingOperations(SPCRecordingNotifications& d, Samples& s) {
  // The helper takes the base interface, because the session delegate has these five operations as
  // well and runs them before its own.
  d.spcRecordingStarted(s.id);
  d.spcRecordingStartFailed(s.u, s.text);
  d.spcRecordingStopped(s.id);
  d.spcRecordingStopFailed(s.u, s.text);
  d.spcRecordingWarning(s.text);
}

inline void callEveryOperation(ISPCRecordingNotificationsDelegate& d, Samples& s) {
  callSPCRecordingOperations(d, s);
}

// 2 operations, in slot order.
inline void callEveryOperation(IActiveSpeakerNotificationsDelegate& d, Samples& s) {
  d.activeSpeakerStatusUpdated(s.ids);
  // Recorded as "activeSpeakerOrderUpdated {0:10,1:11}", position before session id.
  d.activeSpeakerOrderUpdated(s.order);
}

// 22 operations, in slot order.
inline void callAttendeeOperations(AttendeeNotifications& d, Samples& s) {
  d.onAttendeeJoined(s.id);
  d.onAttendeeLeft(s.id);
  d.onAttendeeAssociate(s.id, s.key);
  d.onAttendeeMediaChanged(s.id, s.u);
  d.onAttendeeCustomNameChanged(s.id, s.text, s.b);
  d.onAttendeeSetCustomNameFailed(s.id, s.u);
  d.onAttendeeSetCallingNumberFailed(s.id, s.u);
  d.onAttendeeRoleChanged(s.id, types::CallRole::Speaker);
  d.onAttendeeCallingNumberChanged(s.id, s.text);
  d.onAttendeeDropFailed(s.id, s.u);
  // The three policies are, in order, self, moderator and qa; the record shows them as numbers,
  // followed by 1 for the actual state.
  d.onAttendeeMuteStateChanged(s.id, types::MutePolicy::Strict, types::MutePolicy::Strict,
                               types::MutePolicy::Strict, s.b);
  d.onAttendeeMuteFailed(s.id, s.u);
  d.onAttendeeHoldStateChanged(s.id, s.b, s.b, s.b);
  d.onAttendeeHoldFailed(s.id, s.u);
  d.onAttendeeQARequestChanged(s.id, s.b);
  d.onAttendeeQATalkChanged(s.id, s.b);
  d.onAttendeeActiveSpeakerUpdated(s.id, s.u);
  d.onAttendeeSubConferenceEnter(s.id, s.i);
  d.onAttendeeSubConferenceLeave(s.id, s.i);
  d.onAttendeeReactionChanged(s.id, s.reaction);
  d.onAttendeeLobbyAdmit(s.id);
  d.onAttendeeLobbyReject(s.id);
}

inline void callEveryOperation(IAttendeeNotificationsDelegate& d, Samples& s) {
  callAttendeeOperations(d, s);
}

// 23 operations, in slot order.
inline void callEveryOperation(IBundledAttendeeNotificationsDelegate& d, Samples& s) {
  // The inherited operations come first and the bundle's own one last, as the slot order requires.
  callAttendeeOperations(d, s);
  d.onBundleUpdated(s.b, s.id, s.text);
}

// 3 operations, in slot order.
inline void callEveryOperation(IBroadcasterRecordingNotificationsDelegate& d, Samples& s) {
  d.onStateChanged(types::BroadcasterState::Ready);
  d.onPlaybackResourceChanged(s.text, s.text);
  d.onPlaybackParamsChanged(s.u, s.u);
}

// 4 operations, in slot order.
inline void callEveryOperation(IBroadcasterPresentationNotificationsDelegate& d, Samples& s) {
  d.onStateChanged(types::BroadcasterState::Ready);
  d.onPresentationChanged(s.text);
  d.onPresentationPageChanged(s.text);
  d.onPresentationError(s.text);
}

// 3 operations, in slot order.
inline void callEveryOperation(IChatNotificationsDelegate& d, Samples& s) {
  d.onMessageReceived(s.id, types::ChatMessageType::Broadcast, s.text);
  d.onMessageSent(s.u);
  d.onMessageSendFailed(s.u, s.u);
}

// 1 operations, in slot order.
inline void callEveryOperation(IRawRTMessageNotificationsDelegate& d, Samples& s) {
  d.onRawRTMessageReceived(s.text);
}

// 58 operations, in slot order.
inline void callEveryOperation(IScreenSharingNotificationsDelegate& d, Samples& s) {
  d.screenSharingWillStart();
  d.screenSharingStarted();
  d.screenSharingStartFailed(s.u);
  d.screenSharingStreamStarted(s.id);
  d.screenSharingStreamStopped(s.id);
  d.screenSharingMediaOnHold(s.b, types::MediaHoldType::License);
  d.screenSharingWillStop();
  d.screenSharingStopped();
  d.screenSharingStopFailed();
  d.screenSharingPaused();
  d.screenSharingUnpaused();
  d.screenSharingSuspended();
  d.screenSharingResumed();
  d.screenSharingEnabled();
  d.screenSharingDisabled();
  d.screenSharingPromotionSuccess();
  d.screenSharingPromotionFailed(s.u);
  d.screenSharingPromotionTimeout(s.id);
  d.screenSharingPromotionAcceptanceTimeout();
  d.screenSharingPromotionCanceled(s.id);
  d.screenSharingPromotionStopped(s.id);
  d.screenSharingPromotionUserDropped(s.id);
  d.screenSharingPromotedAsPresenter(s.proposal);
  d.screenSharingPresenterProposed(s.id);
  d.screenSharingPresentingWillStart();
  d.screenSharingPresentingStarted();
  d.screenSharingPresentingStartFailed(s.u);
  d.screenSharingPresentingWillStop();
  d.screenSharingPresentingStopped();
  d.screenSharingPresentingStopFailed(s.u);
  d.screenSharingStatisticsUpdate(s.u);
  d.screenSharingDisplaySnapshotReady(s.pixels.data(), s.i, s.i, s.rect, s.byte, s.rects);
  d.screenSharingRemotePainterReady(s.u);
  d.screenSharingRequestedPainterReady(s.painter);
  d.screenSharingWhiteboardDrawInfoReceived(s.drawInfo);
  d.screenSharingWhiteboardAllowed(s.b);
  d.screenSharingWhiteboardModeChanged();
  d.screenSharingWhiteboardAction(types::WhiteboardAction::EraseArrows);
  d.screenSharingWhiteboardSnapshotReady(s.pixels.data(), s.i, s.i);
  d.screenSharingCursorPositionUpdated(s.positions);
  d.screenSharingCursorImageUpdated(s.bytes, s.i, s.i);
  d.screenSharingCpuUsageRequest(s.outUsage);
  d.screenSharingCursorCaptureRequest(s.outInt, s.outInt, s.outBool);
  d.screenSharingCursorImageCaptureRequest(s.outBytes, s.outInt, s.outInt);
  d.screenSharingClipboardContentRequest(s.outInt, s.outBytes, s.outBytes);
  d.screenSharingDirectorRequest(s.id, s.id);
  d.screenSharingDirectorPromote(s.id, s.id);
  d.screenSharingDirectorPromoteStatus(s.id, s.id, s.u);
  d.screenSharingDirectorKeyboardEvent(s.text, s.i, s.b, s.b, s.u);
  d.screenSharingDirectorMouseEvent(s.i, s.i, s.i, s.i, s.i, s.u);
  d.screenSharingDirectorScrollWheelEvent(s.i, s.i, s.u);
  d.screenSharingDirectorClipboardContent(s.i, s.bytes, s.bytes);
  d.screenSharingPresenterTakeControl();
  d.screenSharingPresenterReleaseControl();
  d.screenSharingBroadcastStateChanged(s.b, s.b);
  d.screenSharingRevoked(s.id);
  d.screenSharingEnded();
  d.screenSharingDataFlowChanged(s.id, s.b);
}

// 64 operations, in slot order.
inline void callEveryOperation(ISessionNotificationsDelegate& d, Samples& s) {
  // The recording operations belong to a base of the session interface and therefore occupy the
  // first slots; the 59 calls below complete the 64.
  callSPCRecordingOperations(d, s);
  d.sessionAuthorizationSucceeded(s.parameters);
  d.sessionAuthorizationFailed(s.text);
  d.sessionStartInitiated();
  d.sessionStarting();
  d.sessionStartFailed(s.i);
  d.sessionEstablished();
  d.sessionCongested();
  d.sessionStarted();
  d.sessionRestarted();
  d.sessionJoined();
  d.sessionEnded();
  d.sessionTerminatedWithReason(s.text);
  d.sessionDropped();
  d.sessionRetainedTerminated();
  d.sessionRecordingWillStart();
  d.sessionRecordingStarted(s.u);
  d.sessionRecordingStartFailed(s.u, s.text);
  d.sessionRecordingWillStop();
  d.sessionRecordingStopped(s.u);
  d.sessionRecordingWarning(s.text);
  d.sessionRecordingFailure(s.text);
  d.sessionRecordingStopFailed(s.u, s.text);
  d.sessionWillLocked();
  d.sessionLocked();
  d.sessionLockFailed(s.u, s.text);
  d.sessionWillUnlocked();
  d.sessionUnlocked();
  d.sessionUnlockFailed(s.u, s.text);
  d.sessionConferenceStopFailed(s.u);
  d.sessionCleanUpRequired();
  d.sessionPin(s.text);
  d.sessionQAModeChanged(s.b);
  d.sessionGroupChanged(types::CallRole::Speaker, types::MutePolicy::Strict);
  // Resolved at link time: a suite that instantiates nothing else from this header still has to
  // link RecordingDelegates.cpp.
  callSessionAttributeChanged(d, s);
  d.sessionAttributeSetFailed(s.u);
  d.setModeratorFailed(s.u);
  d.sessionRoleChanged(types::CallRole::Speaker);
  d.sessionAttendeeUpdated(s.id);
  d.sessionLastAttendeeUpdated();
  d.sessionSubconferenceEnter(s.i);
  d.sessionSubconferenceLeave();
  d.dialoutStarted(s.id);
  d.dialoutFailed(s.u);
  d.dialoutState(s.id, types::DialoutState::Busy);
  d.dialoutDropFailed(s.u);
  d.sessionRingingTerminated(s.b);
  d.sessionPasswordRequired();
  d.sessionSubConferenceRoomsChanged(s.rooms);
  // Recorded as "sessionSetTimer 4294967296 3 two words [a,b c]".
  d.sessionSetTimer(s.ul, s.u, s.text, s.texts);
  d.sessionExecTimer(s.ul);
  d.sessionDeleteTimer(s.ul);
  d.sessionLobbyMode(types::LobbyMode::Wait);
  d.sessionLobbyAdmit();
  d.sessionLobbyReject();
  d.sessionAppDataChanged(s.text);
  d.sessionAppDataSetFailed(s.i);
  d.sessionTimeLimit(s.i, s.i);
  d.sessionConnectionChanged(s.b);
  d.sessionAudioFlowChanged(s.b);
}

// 33 operations, in slot order.
inline void callEveryOperation(IVideoNotificationsDelegate& d, Samples& s) {
  d.videoStarting();
  d.videoStarted();
  d.videoStartFailed();
  d.videoStopping();
  d.videoStopped();
  d.videoStopFailed();
  d.videoPresenterStarted(s.id);
  d.videoPresenterStopped(s.id);
  d.videoEnabled();
  d.videoDisabled();
  d.videoRejected();
  d.videoStartCaptureDeviceFailure(s.b);
  d.videoPresentersStackUpdated(s.u);
  d.videoPresentersChainUpdated(s.chain, s.ul);
  d.videoPresentersStackUpdated2(kvx::ViE::Gallery, s.u);
  // The variants ending in 2 take the same values as the plain ones with the layout in front, so
  // their records differ by the name and one leading number.
  d.videoPresentersChainUpdated2(kvx::ViE::Gallery, s.chain, s.ul);
  d.videoPresenterChanged(s.u, s.id, s.b);
  d.videoPresenterChanging(s.u, s.id);
  d.videoPresentingChanged(s.u);
  d.videoStreamingStatusChanged(s.b);
  d.videoProposal(s.id, s.b);
  d.videoSelectPresenterModeChanged(s.u, s.id, s.b);
  d.videoMediaOnHold(s.b, types::MediaHoldType::License);
  d.videoOveruseDetected(s.i);
  d.videoRewindingEnded();
  d.videoEffectsStarted();
  d.videoEffectsStopped();
  d.videoEffectsStartFailed(s.i);
  d.videoEffectsChanged();
  d.videoDumpStarted();
  d.videoDumpStartedFailed(s.i);
  d.videoDumpStopped();
  d.videoDumpStoppedFailed(s.i);
}

// 26 operations, in slot order.
inline void callEveryOperation(IVoIPNotificationsDelegate& d, Samples& s) {
  d.voipStarted();
  d.voipStartFailed();
  d.voipStopped();
  d.voipStopFailed();
  d.voipMuted();
  d.voipUnmuted();
  d.voipMuteChangeFailed(s.i);
  d.voipPutOnHold();
  d.voipPutOffHold();
  d.voipHoldChangeFailed(s.i);
  d.voipSpeechLevelsUpdated(s.u, s.u);
  d.voipDTMFSent();
  d.voipDTMFSendFailed(s.i);
  d.voipVolumeLevelsUpdated(s.i, s.i);
  d.voipMediaOnHold(s.b, types::MediaHoldType::License);
  d.voipPlayoutDeviceChecked(s.i, s.u, s.b);
  d.voipRecordDeviceChecked(s.i, s.u);
  d.voipPlayoutDeviceChanged(s.i);
  d.voipRecordDeviceChanged(s.i);
  d.voipWelcomePlayed();
  d.voipAudioRingingTerminated(s.b);
  d.voipRecordDeviceInitError(s.i);
  d.voipBundleSaved(s.text);
  d.voipBundleRestored(s.text);
  d.voipBundleSaveFailed(s.i);
  d.voipBundleRestoreFailed(s.i);
}

} // namespace meetingtest
