#pragma once

// The interfaces through which the SDK reports a meeting's events to the
// application, one per family of events, and the network tests' interface.
// The application is compiled against the order of the operations of every
// class here: never reorder, insert or remove one.
//
// The SDK never calls a null pointer: for every family it holds either the
// application's delegate or the family's null delegate (NullDelegates.h).

#include "NetworkInspector.h"
#include "ViE/Types.h"
#include "WhiteBoard/Painter.h"
#include "proxies/MeetingTypes.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tvrq {

// Used only by reference in this header, so a declaration is enough. An application that reads the
// fields must include the full definition itself.
class MeetingSessionParameters;
namespace meeting {
class Attribute;
}

class ActiveSpeakerNotifications {
public:
  // Virtual so that deleting through the family type runs the application's destructor. It also
  // occupies its place in the table of virtual functions ahead of the callbacks, so it must stay
  // first.
  virtual ~ActiveSpeakerNotifications() = default;
  virtual void activeSpeakerStatusUpdated(const std::vector<types::SessionId>& ids) = 0;
  // A map visits its keys in ascending order and holds each key once, but nothing in the type
  // stops one session id from appearing under two keys. Copy the map to keep it, since only a
  // reference is passed.
  virtual void activeSpeakerOrderUpdated(const std::map<int, types::SessionId>& order) = 0;
};

// BundleNotifications inherits this whole set, so a change here would also shift the position of
// onBundleUpdated, not just the callbacks of this class.
class AttendeeNotifications {
public:
  virtual ~AttendeeNotifications() = default;
  virtual void onAttendeeJoined(types::SessionId id) = 0;
  virtual void onAttendeeLeft(types::SessionId id) = 0;
  // Check the key before grouping sessions by it: 0 means no association and -1 means one is still
  // pending. Two sessions that both report -1 are therefore not shown to be the same person.
  virtual void onAttendeeAssociate(types::SessionId id, types::AudioKey key) = 0;
  // The flags are types::MediaFlag bits, so test them with & rather than ==. For example, 5 is
  // MediaAudio (1) plus MediaVideo (4), and comparing it with MediaVideo alone would miss the
  // video.
  virtual void onAttendeeMediaChanged(types::SessionId id, unsigned mediaFlags) = 0;
  virtual void onAttendeeCustomNameChanged(types::SessionId id, const std::string& name,
                                           bool customized) = 0;
  // The refused name is not handed back. An application that wants to show it or try again has to
  // remember what it asked for, by session id.
  virtual void onAttendeeSetCustomNameFailed(types::SessionId id, unsigned code) = 0;
  virtual void onAttendeeSetCallingNumberFailed(types::SessionId id, unsigned code) = 0;
  // CoHost (129) and Panelist (130) are moderators with a tag, yet they differ from Moderator (1),
  // so a plain comparison misses them. Do not mask the value either: 130 & 7 gives 2, which is
  // Speaker.
  virtual void onAttendeeRoleChanged(types::SessionId id, types::CallRole role) = 0;
  virtual void onAttendeeCallingNumberChanged(types::SessionId id, const std::string& number) = 0;
  virtual void onAttendeeDropFailed(types::SessionId id, unsigned code) = 0;
  // The three policies sit side by side with one type, so an override that swaps two of them still
  // compiles. A policy is not a yes or no: both Strict (1) and Relaxed (2) differ from Off, while
  // the last argument is a plain flag.
  virtual void onAttendeeMuteStateChanged(types::SessionId id, types::MutePolicy self,
                                          types::MutePolicy moderator, types::MutePolicy qa,
                                          bool actual) = 0;
  virtual void onAttendeeMuteFailed(types::SessionId id, unsigned code) = 0;
  // Here too the order is the only guard: all three flags are bool, and mixing up self and
  // moderator gives no compile error.
  virtual void onAttendeeHoldStateChanged(types::SessionId id, bool hold, bool self,
                                          bool moderator) = 0;
  virtual void onAttendeeHoldFailed(types::SessionId id, unsigned code) = 0;
  virtual void onAttendeeQARequestChanged(types::SessionId id, bool on) = 0;
  virtual void onAttendeeQATalkChanged(types::SessionId id, bool on) = 0;
  virtual void onAttendeeActiveSpeakerUpdated(types::SessionId id, unsigned level) = 0;
  // Rooms are numbered as in types::RoomID, where -1 is the main conference, so a negative number
  // is not by itself an error.
  virtual void onAttendeeSubConferenceEnter(types::SessionId id, int room) = 0;
  virtual void onAttendeeSubConferenceLeave(types::SessionId id, int room) = 0;
  // A reaction code of 0 means none, so a handler has to be ready to clear what it shows. Codes
  // the application does not know arrive unchanged and need a fallback.
  virtual void onAttendeeReactionChanged(types::SessionId id, types::ReactionType reaction) = 0;
  virtual void onAttendeeLobbyAdmit(types::SessionId id) = 0;
  virtual void onAttendeeLobbyReject(types::SessionId id) = 0;
};

// The attendee events reported per person (a bundle of sessions), and the
// bundles' own changes.
class BundleNotifications : public AttendeeNotifications {
public:
  // One callback serves both a new bundle and a changed one, with the first argument telling them
  // apart. It follows the inherited attendee callbacks in the table because a derived class's new
  // virtual functions come after those of its base.
  virtual void onBundleUpdated(bool created, types::SessionId id, const std::string& name) = 0;
};

// The state callback does not say which player it concerns. If one class implements both the
// recording and the presentation delegate, its single override answers for both bases and cannot
// tell them apart; use two objects where that matters.
class BroadcasterNotifications {
public:
  virtual ~BroadcasterNotifications() = default;
  virtual void onStateChanged(types::BroadcasterState state) = 0;
};

class BroadcasterRecordingNotifications : public BroadcasterNotifications {
public:
  virtual void onPlaybackResourceChanged(const std::string& resource, const std::string& name) = 0;
  // Both numbers are unsigned, so check that position is not above duration before subtracting: 5
  // minus 7 wraps to a huge value. Guard against a zero duration before working out a percentage.
  virtual void onPlaybackParamsChanged(unsigned position, unsigned duration) = 0;
};

class BroadcasterPresentationNotifications : public BroadcasterNotifications {
public:
  virtual void onPresentationChanged(const std::string& presentation) = 0;
  virtual void onPresentationPageChanged(const std::string& page) = 0;
  virtual void onPresentationError(const std::string& error) = 0;
};

// Sending is matched by message id: onMessageSent and onMessageSendFailed carry the number but not
// the text, so the application keeps its own record of outgoing messages. Received messages carry
// a sender and no id.
class ChatNotifications {
public:
  virtual ~ChatNotifications() = default;
  virtual void onMessageReceived(types::SessionId sender, types::ChatMessageType type,
                                 const std::string& text) = 0;
  virtual void onMessageSent(unsigned messageId) = 0;
  virtual void onMessageSendFailed(unsigned messageId, unsigned code) = 0;
};

class RawRTMessageNotifications {
public:
  virtual ~RawRTMessageNotifications() = default;
  virtual void onRawRTMessageReceived(const std::string& text) = 0;
};

class ScreenSharingNotifications {
public:
  virtual ~ScreenSharingNotifications() = default;
  virtual void screenSharingWillStart() = 0;
  virtual void screenSharingStarted() = 0;
  virtual void screenSharingStartFailed(unsigned code) = 0;
  virtual void screenSharingStreamStarted(types::SessionId id) = 0;
  virtual void screenSharingStreamStopped(types::SessionId id) = 0;
  virtual void screenSharingMediaOnHold(bool hold, types::MediaHoldType type) = 0;
  virtual void screenSharingWillStop() = 0;
  virtual void screenSharingStopped() = 0;
  virtual void screenSharingStopFailed() = 0;
  virtual void screenSharingPaused() = 0;
  virtual void screenSharingUnpaused() = 0;
  virtual void screenSharingSuspended() = 0;
  virtual void screenSharingResumed() = 0;
  virtual void screenSharingEnabled() = 0;
  virtual void screenSharingDisabled() = 0;
  virtual void screenSharingPromotionSuccess() = 0;
  virtual void screenSharingPromotionFailed(unsigned code) = 0;
  virtual void screenSharingPromotionTimeout(types::SessionId id) = 0;
  virtual void screenSharingPromotionAcceptanceTimeout() = 0;
  virtual void screenSharingPromotionCanceled(types::SessionId id) = 0;
  virtual void screenSharingPromotionStopped(types::SessionId id) = 0;
  virtual void screenSharingPromotionUserDropped(types::SessionId id) = 0;
  virtual void screenSharingPromotedAsPresenter(const types::ProposalParams& params) = 0;
  virtual void screenSharingPresenterProposed(types::SessionId id) = 0;
  virtual void screenSharingPresentingWillStart() = 0;
  virtual void screenSharingPresentingStarted() = 0;
  virtual void screenSharingPresentingStartFailed(unsigned code) = 0;
  virtual void screenSharingPresentingWillStop() = 0;
  virtual void screenSharingPresentingStopped() = 0;
  virtual void screenSharingPresentingStopFailed(unsigned code) = 0;
  virtual void screenSharingStatisticsUpdate(unsigned value) = 0;
  virtual void screenSharingDisplaySnapshotReady(const uint8_t* pixels, int width, int height,
                                                 const types::Rect& area, uint8_t flags,
                                                 const std::vector<types::Rect>& changed) = 0;
  virtual void screenSharingRemotePainterReady(unsigned painterId) = 0;
  virtual void
  screenSharingRequestedPainterReady(const RefObj::Ptr<WhiteBoard::Painter>& painter) = 0;
  virtual void
  screenSharingWhiteboardDrawInfoReceived(const WhiteBoard::Painter::DrawInfo& info) = 0;
  virtual void screenSharingWhiteboardAllowed(bool allowed) = 0;
  virtual void screenSharingWhiteboardModeChanged() = 0;
  virtual void screenSharingWhiteboardAction(types::WhiteboardAction action) = 0;
  virtual void screenSharingWhiteboardSnapshotReady(const uint8_t* pixels, int width,
                                                    int height) = 0;
  virtual void
  screenSharingCursorPositionUpdated(const std::vector<std::pair<int, int>>& positions) = 0;
  virtual void screenSharingCursorImageUpdated(const std::vector<uint8_t>& image, int width,
                                               int height) = 0;
  // Requests for data: the application fills the out-arguments.
  virtual void screenSharingCpuUsageRequest(unsigned long& usage) = 0;
  virtual void screenSharingCursorCaptureRequest(int& x, int& y, bool& visible) = 0;
  virtual void screenSharingCursorImageCaptureRequest(std::vector<uint8_t>& image, int& width,
                                                      int& height) = 0;
  virtual void screenSharingClipboardContentRequest(int& format, std::vector<uint8_t>& data,
                                                    std::vector<uint8_t>& extra) = 0;
  virtual void screenSharingDirectorRequest(types::SessionId director,
                                            types::SessionId presenter) = 0;
  virtual void screenSharingDirectorPromote(types::SessionId director,
                                            types::SessionId presenter) = 0;
  virtual void screenSharingDirectorPromoteStatus(types::SessionId director,
                                                  types::SessionId presenter, unsigned status) = 0;
  virtual void screenSharingDirectorKeyboardEvent(const std::string& key, int code, bool down,
                                                  bool repeat, unsigned modifiers) = 0;
  virtual void screenSharingDirectorMouseEvent(int x, int y, int button, int action, int clicks,
                                               unsigned modifiers) = 0;
  virtual void screenSharingDirectorScrollWheelEvent(int dx, int dy, unsigned modifiers) = 0;
  virtual void screenSharingDirectorClipboardContent(int format, const std::vector<uint8_t>& data,
                                                     const std::vector<uint8_t>& extra) = 0;
  virtual void screenSharingPresenterTakeControl() = 0;
  virtual void screenSharingPresenterReleaseControl() = 0;
  virtual void screenSharingBroadcastStateChanged(bool enabled, bool asPresenter) = 0;
  virtual void screenSharingRevoked(types::SessionId id) = 0;
  virtual void screenSharingEnded() = 0;
  // The shown screen's data stopped arriving (false: its link to the
  // data-distribution server went silent) or flow again; `id` is its
  // presenter's.
  virtual void screenSharingDataFlowChanged(types::SessionId id, bool flowing) = 0;
};

// Stands alone as a delegate family and is also the base of SessionNotifications. A class
// implementing both delegates contains this base twice: one override serves both, but converting
// the object straight to this type is ambiguous.
class SPCRecordingNotifications {
public:
  virtual ~SPCRecordingNotifications() = default;
  virtual void spcRecordingStarted(types::SessionId id) = 0;
  virtual void spcRecordingStartFailed(unsigned code, const std::string& text) = 0;
  virtual void spcRecordingStopped(types::SessionId id) = 0;
  virtual void spcRecordingStopFailed(unsigned code, const std::string& text) = 0;
  virtual void spcRecordingWarning(const std::string& text) = 0;
};

// Begins with the five soft-phone recording callbacks of its base.
class SessionNotifications : public SPCRecordingNotifications {
public:
  // The record's public fields include the host PIN, the session key and the user's token. For
  // logging, print the record through printOn, which masks or omits them, rather than writing out
  // single fields.
  virtual void sessionAuthorizationSucceeded(const MeetingSessionParameters& parameters) = 0;
  virtual void sessionAuthorizationFailed(const std::string& reason) = 0;
  virtual void sessionStartInitiated() = 0;
  virtual void sessionStarting() = 0;
  virtual void sessionStartFailed(int code) = 0;
  virtual void sessionEstablished() = 0;
  virtual void sessionCongested() = 0;
  virtual void sessionStarted() = 0;
  virtual void sessionRestarted() = 0;
  virtual void sessionJoined() = 0;
  virtual void sessionEnded() = 0;
  virtual void sessionTerminatedWithReason(const std::string& reason) = 0;
  virtual void sessionDropped() = 0;
  virtual void sessionRetainedTerminated() = 0;
  virtual void sessionRecordingWillStart() = 0;
  virtual void sessionRecordingStarted(unsigned value) = 0;
  virtual void sessionRecordingStartFailed(unsigned code, const std::string& text) = 0;
  virtual void sessionRecordingWillStop() = 0;
  virtual void sessionRecordingStopped(unsigned value) = 0;
  virtual void sessionRecordingWarning(const std::string& text) = 0;
  virtual void sessionRecordingFailure(const std::string& text) = 0;
  virtual void sessionRecordingStopFailed(unsigned code, const std::string& text) = 0;
  // Locking reports an intention, then success or failure, and unlocking has its own three
  // callbacks. A control disabled at the first step must be enabled again in both outcomes.
  virtual void sessionWillLocked() = 0;
  virtual void sessionLocked() = 0;
  virtual void sessionLockFailed(unsigned code, const std::string& text) = 0;
  virtual void sessionWillUnlocked() = 0;
  virtual void sessionUnlocked() = 0;
  virtual void sessionUnlockFailed(unsigned code, const std::string& text) = 0;
  virtual void sessionConferenceStopFailed(unsigned code) = 0;
  virtual void sessionCleanUpRequired() = 0;
  // Keep the PIN as text: converting it to a number would lose leading zeros, turning 0123 into
  // 123.
  virtual void sessionPin(const std::string& pin) = 0;
  virtual void sessionQAModeChanged(bool on) = 0;
  // Only the mute policy is passed. The group's other rights, such as hold, video, screen sharing
  // and chat, are in the GroupState that the session's getGroupState returns.
  virtual void sessionGroupChanged(types::CallRole role, types::MutePolicy policy) = 0;
  virtual void sessionAttributeChanged(const meeting::Attribute& attribute) = 0;
  // The attribute is not named, so an application that sets several at once cannot tell from this
  // call which one was refused.
  virtual void sessionAttributeSetFailed(unsigned code) = 0;
  virtual void setModeratorFailed(unsigned code) = 0;
  virtual void sessionRoleChanged(types::CallRole role) = 0;
  virtual void sessionAttendeeUpdated(types::SessionId id) = 0;
  virtual void sessionLastAttendeeUpdated() = 0;
  virtual void sessionSubconferenceEnter(int room) = 0;
  // Unlike onAttendeeSubConferenceLeave, this gives no room. Remember the number from
  // sessionSubconferenceEnter if it is needed when leaving.
  virtual void sessionSubconferenceLeave() = 0;
  virtual void dialoutStarted(types::SessionId id) = 0;
  virtual void dialoutFailed(unsigned code) = 0;
  // The id ties the progress to the session given in dialoutStarted. Unknown (0) stands for a word
  // the bridge did not define, so it should not be taken as the end of the call.
  virtual void dialoutState(types::SessionId id, types::DialoutState state) = 0;
  virtual void dialoutDropFailed(unsigned code) = 0;
  virtual void sessionRingingTerminated(bool value) = 0;
  virtual void sessionPasswordRequired() = 0;
  virtual void sessionSubConferenceRoomsChanged(const std::vector<int>& rooms) = 0;
  // The action and its parameters come only here; sessionExecTimer and sessionDeleteTimer carry
  // just the id. Store them under that id if the application needs them when the timer runs, and
  // drop the entry on deletion.
  virtual void sessionSetTimer(unsigned long timerId, unsigned seconds, const std::string& action,
                               const std::vector<std::string>& parameters) = 0;
  virtual void sessionExecTimer(unsigned long timerId) = 0;
  virtual void sessionDeleteTimer(unsigned long timerId) = 0;
  virtual void sessionLobbyMode(types::LobbyMode mode) = 0;
  virtual void sessionLobbyAdmit() = 0;
  virtual void sessionLobbyReject() = 0;
  virtual void sessionAppDataChanged(const std::string& data) = 0;
  // The code is signed here but unsigned in sessionAttributeSetFailed. An override with the wrong
  // type declares a separate function and leaves the class abstract; writing override makes the
  // compiler point to it.
  virtual void sessionAppDataSetFailed(int code) = 0;
  virtual void sessionTimeLimit(int limit, int remaining) = 0;
  // The signalling link to the border controller went (false: the client
  // takes it up again meanwhile) or is back (true); the session stays.
  virtual void sessionConnectionChanged(bool connected) = 0;
  // The call's voice stopped arriving from the bridge (false) or flows
  // again (true).
  virtual void sessionAudioFlowChanged(bool flowing) = 0;
};

class VideoNotifications {
public:
  virtual ~VideoNotifications() = default;
  virtual void videoStarting() = 0;
  virtual void videoStarted() = 0;
  virtual void videoStartFailed() = 0;
  virtual void videoStopping() = 0;
  virtual void videoStopped() = 0;
  virtual void videoStopFailed() = 0;
  virtual void videoPresenterStarted(types::SessionId id) = 0;
  virtual void videoPresenterStopped(types::SessionId id) = 0;
  virtual void videoEnabled() = 0;
  virtual void videoDisabled() = 0;
  virtual void videoRejected() = 0;
  virtual void videoStartCaptureDeviceFailure(bool value) = 0;
  virtual void videoPresentersStackUpdated(unsigned count) = 0;
  virtual void videoPresentersChainUpdated(const std::vector<unsigned>& chain,
                                           unsigned long value) = 0;
  // The name differs from videoPresentersStackUpdated, so this is a separate callback and not an
  // overload; both must be implemented. This one adds the layout the count belongs to.
  virtual void videoPresentersStackUpdated2(kvx::ViE::ViewLayout layout, unsigned count) = 0;
  virtual void videoPresentersChainUpdated2(kvx::ViE::ViewLayout layout,
                                            const std::vector<unsigned>& chain,
                                            unsigned long value) = 0;
  // Moving a renderer to the new presenter from inside this call is ruled out by the lock
  // described at IVideoNotificationsDelegate. Note the stream and session id, return, and do the
  // work afterwards.
  virtual void videoPresenterChanged(unsigned stream, types::SessionId id, bool value) = 0;
  virtual void videoPresenterChanging(unsigned stream, types::SessionId id) = 0;
  virtual void videoPresentingChanged(unsigned value) = 0;
  virtual void videoStreamingStatusChanged(bool streaming) = 0;
  virtual void videoProposal(types::SessionId id, bool value) = 0;
  virtual void videoSelectPresenterModeChanged(unsigned stream, types::SessionId id,
                                               bool value) = 0;
  virtual void videoMediaOnHold(bool hold, types::MediaHoldType type) = 0;
  virtual void videoOveruseDetected(int value) = 0;
  virtual void videoRewindingEnded() = 0;
  virtual void videoEffectsStarted() = 0;
  virtual void videoEffectsStopped() = 0;
  virtual void videoEffectsStartFailed(int code) = 0;
  virtual void videoEffectsChanged() = 0;
  virtual void videoDumpStarted() = 0;
  virtual void videoDumpStartedFailed(int code) = 0;
  virtual void videoDumpStopped() = 0;
  virtual void videoDumpStoppedFailed(int code) = 0;
};

class VoIPNotifications {
public:
  virtual ~VoIPNotifications() = default;
  virtual void voipStarted() = 0;
  virtual void voipStartFailed() = 0;
  virtual void voipStopped() = 0;
  virtual void voipStopFailed() = 0;
  virtual void voipMuted() = 0;
  virtual void voipUnmuted() = 0;
  // Muting and unmuting share this failure, and it does not say which was attempted. The
  // application has to remember its last request to restore the right state; voipHoldChangeFailed
  // works the same way.
  virtual void voipMuteChangeFailed(int code) = 0;
  virtual void voipPutOnHold() = 0;
  virtual void voipPutOffHold() = 0;
  virtual void voipHoldChangeFailed(int code) = 0;
  virtual void voipSpeechLevelsUpdated(unsigned input, unsigned output) = 0;
  virtual void voipDTMFSent() = 0;
  virtual void voipDTMFSendFailed(int code) = 0;
  // These levels are signed, whereas voipSpeechLevelsUpdated passes unsigned ones, so the two
  // overrides need different parameter types.
  virtual void voipVolumeLevelsUpdated(int input, int output) = 0;
  virtual void voipMediaOnHold(bool hold, types::MediaHoldType type) = 0;
  virtual void voipPlayoutDeviceChecked(int device, unsigned level, bool value) = 0;
  virtual void voipRecordDeviceChecked(int device, unsigned level) = 0;
  virtual void voipPlayoutDeviceChanged(int device) = 0;
  virtual void voipRecordDeviceChanged(int device) = 0;
  virtual void voipWelcomePlayed() = 0;
  virtual void voipAudioRingingTerminated(bool value) = 0;
  virtual void voipRecordDeviceInitError(int code) = 0;
  virtual void voipBundleSaved(const std::string& bundle) = 0;
  virtual void voipBundleRestored(const std::string& bundle) = 0;
  virtual void voipBundleSaveFailed(int code) = 0;
  virtual void voipBundleRestoreFailed(int code) = 0;
};

// The delegate interfaces: each adds nothing to its family but its name.
class IActiveSpeakerNotificationsDelegate : public ActiveSpeakerNotifications {};
// Implement this type rather than AttendeeNotifications: a pointer to the base class does not
// convert to the delegate type.
class IAttendeeNotificationsDelegate : public AttendeeNotifications {};
// Although its base extends the attendee callbacks, this is not an IAttendeeNotificationsDelegate,
// and a pointer to one cannot be passed as the other.
class IBundledAttendeeNotificationsDelegate : public BundleNotifications {};
class IBroadcasterRecordingNotificationsDelegate : public BroadcasterRecordingNotifications {};
class IBroadcasterPresentationNotificationsDelegate : public BroadcasterPresentationNotifications {
};
class IChatNotificationsDelegate : public ChatNotifications {};
class IRawRTMessageNotificationsDelegate : public RawRTMessageNotifications {};
class IScreenSharingNotificationsDelegate : public ScreenSharingNotifications {};
class ISessionNotificationsDelegate : public SessionNotifications {};
// From within its notifications a video delegate must not call the video
// controller's renderer, target or presenter operations (setRenderer,
// getRenderer, removeRenderer, getVideoSource, hasVideoFrames,
// videoPresenter, and the session operations that reach them):
// videoPresentingChanged and videoPresenterChanged come while the controller
// holds its targets lock, which those operations take.
class IVideoNotificationsDelegate : public VideoNotifications {};
class IVoIPNotificationsDelegate : public VoIPNotifications {};
// A session delegate is not one of these, even though it has the same five callbacks through its
// base.
class ISPCRecordingNotificationsDelegate : public SPCRecordingNotifications {};

// The network tests' results (NetworkInspectorClient); no null delegate and
// not part of the provider.
class INetworkInspectorNotificationsDelegate {
public:
  // NetworkInspectorClient holds the delegate as a bare pointer, so destroying the object does not
  // unregister it. Replace or clear the client's delegate first.
  virtual ~INetworkInspectorNotificationsDelegate() = default;
  // Results arrive on the VoIP service's thread, so hand them over before touching anything bound
  // to the application's own thread. There is no isLast flag here, unlike in the other two tests.
  virtual void tcpConnectionTestCompleted(const std::string& address, bool success) = 0;
  // One test can report several times for an address, with property telling which measurement this
  // is. Gather the results and treat the set as complete only when isLast is true.
  virtual void bandwidthTestCompleted(const std::string& address, bool isLast,
                                      kvx::NetworkInspector::Agent::BandwidthProperty property,
                                      bool success, unsigned value) = 0;
  // Results come per service and end with isLast, as in the bandwidth test. Check success for each
  // one, since a failed service does not by itself mean that the others failed.
  virtual void voIPServicesTestCompleted(const std::string& address, bool isLast,
                                         kvx::NetworkInspector::Agent::ServiceType service,
                                         bool success, const std::string& endpoint,
                                         bool viaGateway) = 0;
};

} // namespace tvrq
