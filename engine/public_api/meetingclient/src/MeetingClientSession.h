#pragma once

// The SDK's session object over one meeting client: it owns the meeting
// client and the two engine facades, hands the application's delegates to
// the client, answers the state queries on the caller's thread and carries
// every command to the SDK's I/O thread. Always owned by a
// boost::shared_ptr: every posted command holds a strong pointer to it.
//
// The three members the I/O thread replaces (meeting client, voice-engine
// and video-engine proxies) are read with atomic shared-pointer loads; each
// reader keeps its own copy for the rest of its operation, so a clean-up on
// the I/O thread never destroys what a query on another thread still reads.
//
// Where the members are defined:
//   MeetingClientSession.cpp          construction, delegates, state queries
//   MeetingClientSessionStart.cpp     the waiting operations (initialise, start, clean-up)
//   MeetingClientSessionCommands.cpp  the commands carried to the I/O thread

#include "Exception/RefObj.h"
#include "ViE/Types.h"
#include "proxies/AttendeeTypes.h"
#include "proxies/ConferenceAttribute.h"
#include "proxies/MeetingTypes.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <functional>
#include <list>
#include <set>
#include <string>
#include <vector>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost
namespace Utils {
class AppVersion;
}
namespace WhiteBoard {
class Painter;
}
namespace kvx {
namespace ViE {
// The video engine numbers its sources (slots); a source is named by it.
using SourceType = unsigned;
} // namespace ViE
} // namespace kvx

namespace tvrq {

class IDelegatesGetter;
class IMeetingAttendeePrivate;
class MeetingAttendee;
class MeetingClient;
class MeetingSessionParameters;
class VideoEngineProxy;
class VoiceEngineProxy;
struct GroupState;

class MeetingClientSession : public boost::enable_shared_from_this<MeetingClientSession> {
public:
  // Makes the meeting client of a new meeting on the session's io_context;
  // the default one places the engine's own call line.
  using ClientFactory = std::function<boost::shared_ptr<MeetingClient>(boost::asio::io_context*)>;

  MeetingClientSession();
  ~MeetingClientSession();
  MeetingClientSession(const MeetingClientSession&) = delete;
  MeetingClientSession& operator=(const MeetingClientSession&) = delete;

  // ---- construction, configuration and clean-up ----
  // Set once, before the session is shared.
  void setIOService(boost::asio::io_context* io);
  boost::asio::io_context* ioService() const { return m_pIOService; }
  void setClientFactory(ClientFactory factory);
  // Stores the getter (null too) and wires its delegates into the meeting
  // client, when there is one.
  void setDelegatesProvider(IDelegatesGetter* getter);
  void configureDelegates();
  // I/O thread: a new meeting client with its objects and the delegates,
  // then the two engine proxies over it. A client still held is cleaned up
  // first, so that its call does not stay up unowned.
  void configureClient();
  bool isInitialized() const;
  // I/O thread: the proxies go, then the meeting client is taken out,
  // cleaned up and released.
  void onCleanUp();

  // Own copies of the members (empty when none).
  boost::shared_ptr<MeetingClient> meetingClient() const;
  boost::shared_ptr<VoiceEngineProxy> voiceEngineProxy() const;
  boost::shared_ptr<VideoEngineProxy> videoEngineProxy() const;

  // What a clean-up works on: the members taken out of the session. The
  // clean-up runs on these alone, never on the session, so a clean-up job
  // that outlives its waiter touches nothing freed.
  struct Members {
    boost::shared_ptr<MeetingClient> client;
    boost::shared_ptr<VoiceEngineProxy> voice;
    boost::shared_ptr<VideoEngineProxy> video;
  };
  Members takeMembers();
  static void cleanUpMembers(Members members);

  // ---- state queries (any thread; none waits for the I/O thread) ----
  bool isSessionActive() const;
  types::SessionId getClientId() const;
  types::CallRole getClientRole() const;
  uint32_t getClientExtraRole() const;
  types::MediaFlags getClientMedias() const;
  bool hasMedia() const;
  bool isVoIPCallActive() const;
  bool isVideoCallActive() const;
  bool isClientMuted() const;
  bool isVoIPCallMuted() const;
  bool isClientOnHold() const;
  bool isOnHold() const;
  bool isLocked() const;
  bool isQAMode() const;
  bool isRecordingActive() const;
  bool isRecordingAllowed() const;
  bool hasRetainedCall() const;
  types::MeetingId getMeetingId() const;
  uint32_t getConferenceId() const;
  uint64_t getConferenceNumber() const;
  uint32_t getCreationDateTime() const;
  std::string getCallingName() const;
  std::string getGUID() const;
  GroupState getGroupState(types::CallRole role) const;
  // The cached value; all bits set when the bridge never sent it.
  uint32_t getConferenceAttribute(types::ConferenceAttributeType type) const;
  bool showAttendees() const;
  // The video conference mode the client keeps (1 stream, off, sidebar, no
  // refresh without a client).
  types::ConferenceMode getConferenceMode();
  // Hands an externally captured frame to the video engine.
  bool onExternalCaptureFrame(unsigned char* data, unsigned size, kvx::ViE::RawFormat::Type format,
                              unsigned width, unsigned height);
  bool isScreenSharingMode() const;
  bool isWhiteboardSharingMode() const;
  bool isWhiteboardAllowed() const;

  // The screen-sharing controller's state.
  types::SessionId getPresenterId() const;
  types::SessionId getPresenterId(types::RoomID room,
                                  const std::vector<types::SessionId>& excluded) const;
  bool isScreenSharingActive() const;
  bool isPresenter() const;
  bool isDirector() const;
  types::SessionId getPromotedId() const;
  types::SessionId getDirectorId() const;
  bool isScreenSharingPaused() const;
  bool isScreenSharingEnabled() const;
  bool isDesktopSharingEnabled() const;
  bool getCapturingEnable() const;
  uint32_t getPresenterTransferState() const;

  // The video controller's sources: -1 when no source shows the session
  // (0 is a real source).
  int getVideoSource(types::SessionId id) const;
  types::SessionId videoPresenter(kvx::ViE::SourceType type) const;

  // Broadcasts and soft-phone recording.
  types::BroadcasterState getBroadcastingState() const;
  uint32_t getRecordingBroadcastDuration() const;
  uint32_t getRecordingBroadcastProgress() const;
  std::string getBroadcastResourceAudioUrl() const;
  std::string getBroadcastResourceVistrelUrl() const;
  std::string getPresentationUrl() const;
  std::string getPresentationPageUrl() const;
  bool isSpcRecordingActive(types::SessionId id) const;

  // The attendee registry.
  boost::shared_ptr<MeetingAttendee> getAttendee(types::SessionId id) const;
  boost::shared_ptr<IMeetingAttendeePrivate> getAbstractAttendee(types::SessionId id) const;
  uint32_t getAttendeesCount(types::RoomID room) const;
  void queryAbstractAttendees(boost::function<bool(boost::shared_ptr<IMeetingAttendeePrivate>)> fn,
                              const types::AttendeeQueryParams& params) const;
  types::SessionId getActiveSpeakerAttendee() const;
  // Three zero ids without a meeting client.
  std::list<types::SessionId> getActiveSpeakers(int count) const;
  void announceActiveSpeaker(bool on, bool includeSelf);

  // One attendee's properties; the default when the id is unknown.
  types::AudioKey getAttendeeAudioKey(types::SessionId id) const;
  std::string getAttendeeDisplayName(types::SessionId id) const;
  std::string getAttendeeName(types::SessionId id) const;
  std::string getAttendeePhoneNumber(types::SessionId id) const;
  std::string getAttendeeCalledNumber(types::SessionId id) const;
  types::MediaFlags getAttendeeMediaFlags(types::SessionId id) const;
  types::CallRole getAttendeeRole(types::SessionId id) const;
  types::CallOrigin getAttendeeOrigin(types::SessionId id) const;
  uint32_t getAttendeeCreateTime(types::SessionId id) const;
  bool isAttendeeNameFromNetwork(types::SessionId id) const;
  bool hasVideoEnabled(types::SessionId id) const;
  bool isVideoAllowed(types::SessionId id) const;
  bool hasMuteActual(types::SessionId id) const;
  types::MutePolicy hasMuteSelf(types::SessionId id) const;
  types::MutePolicy hasMuteModerator(types::SessionId id) const;
  types::MutePolicy hasMuteQA(types::SessionId id) const;
  bool hasHold(types::SessionId id) const;
  int conferenceRoom(types::SessionId id) const;
  bool hasQARequest(types::SessionId id) const;
  bool hasQATalk(types::SessionId id) const;
  std::string getPrimaryIdentifier(types::SessionId id) const;
  std::string getSecondaryIdentifier(types::SessionId id) const;
  uint32_t getSpeakerLevel(types::SessionId id) const;
  bool isBroadcaster(types::SessionId id) const;

  // The video engine's presenters, through the video-engine proxy (these
  // two wait for the engine); 0, empty or nothing without a proxy.
  uint32_t presentersStackSize(kvx::ViE::ViewLayout& layout);
  std::vector<unsigned> presentersStack(int layout, unsigned count);
  void rewindVideoSlots(bool forward, unsigned count);

  // ---- call commands (posted; the caller never waits) ----
  void startAudioCall();
  void stopAudioCall();
  void startVideoCall(bool presenter, bool force);
  void stopVideoCall();
  void enableVideo();
  void disableVideo(bool forAll);
  void enableAutoVideoReceive(bool on);
  void promoteVideo(types::SessionId id, bool allow);
  void promoteVideoGroup(types::CallRole role, bool allow);
  void enableBlackFrames(bool enable);
  void rejectVideo();
  // The video controller's flags, asked on the I/O thread (waits).
  bool isVideoEnabled() const;
  bool isAutoVideoReceiveEnabled() const;
  bool blackFramesEnabled() const;
  // Read on the caller's thread.
  bool isVideoPresenter() const;
  bool isVideoAllowed() const;

  // ---- leaving, password and view layout (posted) ----
  void stopMeetingSession();
  void stopConference();
  // The password goes only into the posted command and the RT line.
  void provideSessionPassword(const std::string& password);
  void setViewLayoutFormat(const kvx::ViE::Size& minimum, const kvx::ViE::Size& maximum);
  void setViewLayoutFlags(int flags);

  // ---- initialisation, start and clean-up (the caller waits for the I/O
  // thread: 3600 s, the clean-up 5 s; nothing without an I/O context) ----
  // A new meeting client with its proxies; true when the job ran in time
  // and the client exists.
  bool init();
  // Configures first unless the client keeps an advanced call, then starts
  // the client with a copy of the parameters (the border-controller address
  // passed on as given: the call line completes it with its "/").
  void startMeetingSession(const MeetingSessionParameters& parameters);
  // The same from its fields; the fifth argument is not used.
  void startMeetingSession(const std::string& phoneNumber, const types::MeetingId& meetingId,
                           const std::string& hostPin, const std::string& remoteAddress,
                           unsigned int unused, const std::string& wsURL, bool isModerator,
                           const std::string& callingName, const std::string& email,
                           const types::SessionId& sessionId, unsigned int sessionKey,
                           bool isPresenter, bool enableWelcomePrompt, const std::string& locale);
  void cleanUp();
  void setConferenceMode(const types::ConferenceMode& mode);
  RefObj::Ptr<WhiteBoard::Painter> getWhiteboardPainter() const;
  kvx::ViE::DevCapability externalDevCapability() const;

  // ---- the session's commands (any thread; each hands one job to the I/O
  // thread and never waits). Guarded commands warn and do nothing without a
  // meeting client; a bool result says only that the job was handed over.
  // Conference control.
  bool muteSelf(types::SessionId id, bool mute, bool noVoice);
  bool muteGroup(types::MutePolicy policy, types::CallRole role);
  bool holdGroup(bool hold, types::CallRole role);
  bool qaMode(bool on);
  bool lobbyMode(types::LobbyMode mode);
  bool setAppData(const std::string& data);
  bool qaTalkNext();
  bool qaClearQueue();
  bool qaRequest(types::SessionId id, bool raise);
  bool qaAllowTalk(types::SessionId id, bool allow);
  void setModerator(const std::string& moderator);
  void conferenceAttributeSet(const std::string& name, const std::string& value);
  void setConferenceAttribute(const meeting::Attribute& attribute);
  // The own session id is read when the job runs.
  void reactWithEmoji(types::ReactionType code);

  // Call line, sharing, remote control, recording, dial-out, attendees.
  void toggleClientMute();
  bool toggleClientHold();
  void sendDTMFCommand(const std::string& digits);
  void setScreenSharingMode();
  void setWhiteboardSharingMode();
  void setWhiteboardSize(int width, int height);
  void setRemoteWhiteboardAllowed(bool allowed);
  void requestWhiteboardAction(types::SessionId id, types::WhiteboardAction action);
  void requestPainter(unsigned int painterId);
  void startScreenSharing();
  void enableScreenSharing();
  void disableScreenSharing();
  void stopScreenSharing();
  void toggleScreenSharingPause();
  void toggleScreenSharingSuspended();
  void promoteAsPresenter(types::SessionId id, bool withControl);
  void initiateTakeBackSequence();
  void cancelBroadcastPromotion();
  void stopBroadcastPromotion();
  void stopPresenter();
  void directorRequest(types::SessionId id);
  void directorPromote(types::SessionId id);
  void directorCancelRemoteControl(types::SessionId id);
  void directorKeyboardData(types::SessionId id, const std::string& characters, int keyCode,
                            bool keyDown, bool autorepeat, unsigned int modifiers);
  void directorMouseData(types::SessionId id, int type, int button, int clicks, int x, int y,
                         unsigned int modifiers);
  void directorScrollWheelData(types::SessionId id, int deltaX, int deltaY, unsigned int modifiers);
  void directorClipboardData(types::SessionId id);
  void presenterTakeControl(types::SessionId id);
  void presenterReleaseControl(types::SessionId id);
  void directorPromoteStatus(types::SessionId id, unsigned int status);
  bool toggleRecording();
  bool toggleLock();
  void dialout(const std::string& peerNumber, const std::string& didNumber,
               const std::string& accessCode, const std::string& pin);
  void dialoutDrop(types::SessionId id);
  bool dropAttendee(types::SessionId id);
  void muteAttendee(types::SessionId id, bool mute);
  // The own session id is read when the job runs.
  bool holdSelfAttendee(bool on, bool noVoice);
  void setAttendeeCustomName(types::SessionId id, const std::string& name,
                             const std::string& sipUri, bool withSip);

  // The forwarders the commands above hand over: I/O thread, nothing
  // without a meeting client (or the controller they need).
  void onRequestWhiteboardAction(types::SessionId id, types::WhiteboardAction action);
  void onStartScreenSharing();
  void onEnableScreenSharing();
  void onDisableScreenSharing();
  void onDirectorRequest(types::SessionId id);
  void onDirectorPromote(types::SessionId id);
  void onDirectorKeyboardData(types::SessionId id, const std::string& characters, int keyCode,
                              bool keyDown, bool autorepeat, unsigned int modifiers);
  void onDirectorMouseData(types::SessionId id, int type, int button, int clicks, int x, int y,
                           unsigned int modifiers);
  void onDirectorScrollWheelData(types::SessionId id, int deltaX, int deltaY,
                                 unsigned int modifiers);
  void onDirectorClipboardData(types::SessionId id);
  void onPresenterTakeControl(types::SessionId id);
  void onPresenterReleaseControl(types::SessionId id);
  void onDirectorPromoteStatus(types::SessionId id, unsigned int status);
  void onDialout(const std::string& peerNumber, const std::string& didNumber,
                 const std::string& accessCode, const std::string& pin);
  void onDialoutDrop(types::SessionId id);
  void onMuteAttendee(types::SessionId id, bool mute);
  void onSetAttendeeCustomName(types::SessionId id, const std::string& name,
                               const std::string& sipUri, bool withSip);

  // Chat (the RT command id, taken on the caller's thread, 0 without a
  // client; without an I/O context the id is returned and never answered),
  // screen-sharing and media settings, bundles.
  unsigned int sendPrivateMessage(types::SessionId to, const std::string& text);
  unsigned int sendRoomMessage(int room, const std::string& text);
  unsigned int sendBroadcastMessage(unsigned int roles, const std::string& text);
  void setCapturingEnable(bool allowed);
  void updateDisplayConfiguration();
  void enableDesktopSharing(bool on);
  void setWelcomePromtEnabled(bool on);
  void setPromptsPath(const std::string& path);
  void enableSelfView(bool on);
  // Shown at the video engine's next update.
  void enableSelfMirroring(bool on);
  void enableExternalCapture(bool on);
  void setExternalDevCapability(const kvx::ViE::DevCapability& capability);
  void saveBundle();
  void restoreBundle(const std::string& bundle);

  // Broadcasts, raw RT text, soft-phone recording, rooms, timers, call line.
  void startRecordingBroadcast(const std::string& url, bool withEngine,
                               const std::string& password);
  void stopRecordingBroadcast();
  void pauseRecordingBroadcast();
  void playRecordingBroadcast();
  void seekRecordingBroadcast(unsigned int position);
  void startPresentationBroadcast(const std::string& url);
  void stopPresentationBroadcast();
  void showPresentationPage(const std::string& page);
  void sendRawRTMessage(const std::string& text);
  void toggleSpcRecording();
  void startSpcRecording(const std::string& first, const std::string& second,
                         const std::string& third);
  void stopSpcRecording();
  void createSubConferenceRooms(size_t count);
  void closeSubConferenceRooms();
  // Rooms are single digits: a set holding one outside 0 to 9 is refused.
  void updateSubConferenceRooms(const std::set<int>& rooms);
  void setSubConferenceRoomTimeout(types::RoomID room, uint32_t seconds, bool close);
  void setCallDropTimer(uint32_t seconds, types::SessionId id);
  void setConferenceDropTimer(uint32_t seconds);
  void deleteConferenceTimer(types::TimerID id);
  void retainCall();
  void hangupCall(bool active, bool retained);

private:
  // Hands `body(session)` to the I/O context (at once when called on its
  // thread), holding a strong session pointer; dropped without an I/O
  // context. Built only in the session's source.
  template <class Body> void post(Body body);
  // The meeting client when there is one; otherwise logs the operation's
  // signature (entry of the session's signature table) at WRN.
  boost::shared_ptr<MeetingClient> clientOrWarn(int signature) const;

  boost::asio::io_context* m_pIOService = nullptr;
  boost::shared_ptr<MeetingClient> m_pMeetingClient;
  IDelegatesGetter* m_pDelegatesGetter = nullptr;
  boost::shared_ptr<VoiceEngineProxy> m_pVoiceEngineProxy;
  boost::shared_ptr<VideoEngineProxy> m_pVideoEngineProxy;
  ClientFactory m_xClientFactory;
};

} // namespace tvrq

// Declares the meeting-client module and the libraries it carries.
void LibMeetingClient_DeclareModule(Utils::AppVersion* modules);
