#pragma once

// One meeting inside the SDK: the call line to the conference bridge, the
// conference state, the controllers and the application's delegates. Every
// event and command runs on the thread of the io_context given at
// construction; four reader-writer locks keep the members consistent for
// readers on other threads. The client holds one of them at a time (the
// objects lock alone takes another inside it, during the tear-down), and
// calls no delegate while it holds one: a delegate may call back into the
// client. The methods that take a lock say so (VX_CLIENT_UNLOCKED), so that
// the compiler refuses a call to them under one of the client's locks.
//
// Where the members are defined:
//   MeetingClient.cpp              construction, controllers, delegates, screen-sharing engine
//   MeetingClientStart.cpp         start parameters, start, restart, termination, clean-up
//   MeetingClientEvents.cpp        the call line's events: result codes, call states, waits
//   MeetingClientCommands.cpp      media, mute, hold, DTMF, the retained call
//   MeetingClientConference.cpp    conference-wide RT commands (lock, recording, rooms)
//   MeetingClientQueries.cpp       the state queries
//   MeetingClientEngines.cpp       pass-throughs to the engines and controllers
//   MeetingClientTimers.cpp        conference timers and the rooms' time-out
//   MeetingClientVideoEffects.cpp  video effects and the raw video dump

#include "DumpWriter.h"
#include "Utils/ThreadAnnotations.h"
#include "ViE/PostProcessing.h"
#include "VideoEngine.h"
#include "VoE/VQEConfig.h"
#include "VoIPClientDelegate.h"
#include "proxies/ConferenceAttribute.h"
#include "proxies/MeetingSessionParameters.h"
#include "proxies/NotificationDelegates.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace boost {
namespace asio {
class io_context;
}
namespace system {
class error_code;
}
} // namespace boost

namespace tvrq {

class AttendeesController;
class AttendeesManager;
class ChatController;
class ConferenceTimersController;
class ConferenceDescriptor;
class GroupDescriptor;
class RTNotificationsController;
class RawRTMessagesController;
class RecordingBroadcastController;
class PresentationBroadcastController;
class SPCRecordingController;
class ScreenSharingController;
class VoIPController;
class MeetingAttendee;
class TimerAction;
class VideoController;
class VideoRenderer;
class ScreenSharingStats;
struct GroupState;
namespace types {
struct ConferenceMode;
struct ScreenSharingStatistics;
} // namespace types

// Reasons a session's termination is reported with.
extern const char SESSION_TERMINATE_REASON_TRANSPORT[];         // ""
extern const char SESSION_TERMINATE_REASON_ACTIVE_RETAINED[];   // "retained"
extern const char SESSION_TERMINATE_REASON_RETAIN_TERMINATED[]; // "retain terminated"

// On a method that takes one of the client's locks: it is called with none
// of them held.
#define VX_CLIENT_UNLOCKED                                                                         \
  VX_EXCLUDES(m_xVoIPClientLock, m_xObjectsLock, m_xDelegatesLock, m_xStateLock)

class MeetingClient : public VoIPClientDelegate,
                      public boost::enable_shared_from_this<MeetingClient> {
public:
  // Makes the call line with the client as its delegate.
  using CallLineFactory =
      std::function<boost::shared_ptr<kvx::VoIPClient>(VoIPClientDelegate* delegate)>;

  MeetingClient(boost::asio::io_context* io, const CallLineFactory& makeCallLine);
  ~MeetingClient() override;
  MeetingClient(const MeetingClient&) = delete;
  MeetingClient& operator=(const MeetingClient&) = delete;

  boost::asio::io_context* ioService() const { return m_pIOService; }

  // The application's delegates as one value: a setter replaces it under
  // the delegate lock, and a reader copies it once and calls what it needs
  // after the lock, so that a set it reads is one the setters left and a
  // setter never waits for a delegate's call. Null means not set.
  struct Delegates {
    ISessionNotificationsDelegate* session = nullptr;
    IVoIPNotificationsDelegate* voip = nullptr;
    IAttendeeNotificationsDelegate* attendee = nullptr;
    IBundledAttendeeNotificationsDelegate* bundledAttendee = nullptr;
    IChatNotificationsDelegate* chat = nullptr;
    IScreenSharingNotificationsDelegate* screenSharing = nullptr;
    IRawRTMessageNotificationsDelegate* rawRTMessage = nullptr;
    IActiveSpeakerNotificationsDelegate* speaker = nullptr;
    IBroadcasterRecordingNotificationsDelegate* recordingBroadcaster = nullptr;
    IBroadcasterPresentationNotificationsDelegate* presentationBroadcaster = nullptr;
    ISPCRecordingNotificationsDelegate* spcRecording = nullptr;
    IVideoNotificationsDelegate* video = nullptr;
  };
  Delegates delegates() const VX_CLIENT_UNLOCKED;
  void setDelegates(const Delegates& delegates) VX_CLIENT_UNLOCKED;

  // clang-format off
  void setSessionNotificationsDelegate(ISessionNotificationsDelegate* d) VX_CLIENT_UNLOCKED { setDelegate(&Delegates::session, d); }
  ISessionNotificationsDelegate* getSessionNotificationsDelegate() const VX_CLIENT_UNLOCKED { return delegates().session; }
  void setVoIPNotificationsDelegate(IVoIPNotificationsDelegate* d) VX_CLIENT_UNLOCKED { setDelegate(&Delegates::voip, d); }
  IVoIPNotificationsDelegate* getVoIPNotificationsDelegate() const VX_CLIENT_UNLOCKED { return delegates().voip; }
  void setAttendeeNotificationsDelegate(IAttendeeNotificationsDelegate* d) VX_CLIENT_UNLOCKED { setDelegate(&Delegates::attendee, d); }
  IAttendeeNotificationsDelegate* getAttendeeNotificationsDelegate() const VX_CLIENT_UNLOCKED { return delegates().attendee; }
  void setBundledAttendeeNotificationsDelegate(IBundledAttendeeNotificationsDelegate* d) VX_CLIENT_UNLOCKED { setDelegate(&Delegates::bundledAttendee, d); }
  IBundledAttendeeNotificationsDelegate* getBundledAttendeeNotificationsDelegate() const VX_CLIENT_UNLOCKED { return delegates().bundledAttendee; }
  void setChatNotificationsDelegate(IChatNotificationsDelegate* d) VX_CLIENT_UNLOCKED { setDelegate(&Delegates::chat, d); }
  IChatNotificationsDelegate* getChatNotificationsDelegate() const VX_CLIENT_UNLOCKED { return delegates().chat; }
  void setScreenSharingNotificationsDelegate(IScreenSharingNotificationsDelegate* d) VX_CLIENT_UNLOCKED { setDelegate(&Delegates::screenSharing, d); }
  IScreenSharingNotificationsDelegate* getScreenSharingNotificationsDelegate() const VX_CLIENT_UNLOCKED { return delegates().screenSharing; }
  void setRawRTMessageNotificationsDelegate(IRawRTMessageNotificationsDelegate* d) VX_CLIENT_UNLOCKED { setDelegate(&Delegates::rawRTMessage, d); }
  IRawRTMessageNotificationsDelegate* getRawRTMessageNotificationsDelegate() const VX_CLIENT_UNLOCKED { return delegates().rawRTMessage; }
  void setSpeakerNotificationsDelegate(IActiveSpeakerNotificationsDelegate* d) VX_CLIENT_UNLOCKED { setDelegate(&Delegates::speaker, d); }
  IActiveSpeakerNotificationsDelegate* getSpeakerNotificationsDelegate() const VX_CLIENT_UNLOCKED { return delegates().speaker; }
  void setBroadcasterRecordingNotificationsDelegate(IBroadcasterRecordingNotificationsDelegate* d) VX_CLIENT_UNLOCKED { setDelegate(&Delegates::recordingBroadcaster, d); }
  IBroadcasterRecordingNotificationsDelegate* getRecordingBroadcasterNotificationsDelegate() const VX_CLIENT_UNLOCKED { return delegates().recordingBroadcaster; }
  void setBroadcasterPresentationNotificationsDelegate(IBroadcasterPresentationNotificationsDelegate* d) VX_CLIENT_UNLOCKED { setDelegate(&Delegates::presentationBroadcaster, d); }
  IBroadcasterPresentationNotificationsDelegate* getPresentationBroadcasterNotificationsDelegate() const VX_CLIENT_UNLOCKED { return delegates().presentationBroadcaster; }
  void setSPCRecordingNotificationsDelegate(ISPCRecordingNotificationsDelegate* d) VX_CLIENT_UNLOCKED { setDelegate(&Delegates::spcRecording, d); }
  ISPCRecordingNotificationsDelegate* getSPCRecordingNotificationsDelegate() const VX_CLIENT_UNLOCKED { return delegates().spcRecording; }
  void setVideoNotificationsDelegate(IVideoNotificationsDelegate* d) VX_CLIENT_UNLOCKED { setDelegate(&Delegates::video, d); }
  IVideoNotificationsDelegate* getVideoNotificationsDelegate() const VX_CLIENT_UNLOCKED { return delegates().video; }
  // clang-format on
  void setDelegates(ISessionNotificationsDelegate* session, IVoIPNotificationsDelegate* voip,
                    IAttendeeNotificationsDelegate* attendee,
                    IBundledAttendeeNotificationsDelegate* bundledAttendee,
                    IChatNotificationsDelegate* chat,
                    IScreenSharingNotificationsDelegate* screenSharing,
                    IRawRTMessageNotificationsDelegate* rawRTMessage,
                    IActiveSpeakerNotificationsDelegate* activeSpeaker,
                    IBroadcasterRecordingNotificationsDelegate* broadcasterRecording,
                    IBroadcasterPresentationNotificationsDelegate* broadcasterPresentation,
                    ISPCRecordingNotificationsDelegate* spcRecording,
                    IVideoNotificationsDelegate* video) VX_CLIENT_UNLOCKED {
    setDelegates(Delegates{session, voip, attendee, bundledAttendee, chat, screenSharing,
                           rawRTMessage, activeSpeaker, broadcasterRecording,
                           broadcasterPresentation, spcRecording, video});
  }
  void destroyDelegates() VX_CLIENT_UNLOCKED { setDelegates(Delegates{}); }

  // The meeting objects that exist so far, made in order and torn down.
  void createMeetingObjects() VX_CLIENT_UNLOCKED;
  void destroyMeetingObjects() VX_CLIENT_UNLOCKED;

  // Start parameters. All twelve delegates set and the stored parameters
  // valid for a start.
  bool isReadyToStart() const VX_CLIENT_UNLOCKED;
  // A meeting id that is not all digits or a locale outside [A-Za-z-] would
  // change the destination's parts: refused with a WRN line.
  static bool hasSafeDestination(const MeetingSessionParameters& parameters);
  // phoneNumber, then "_" meetingId, "_" hostPin (moderators, even empty),
  // "_" locale, each when it applies.
  std::string getDstNumber() const VX_CLIENT_UNLOCKED;
  // "sip:", the destination, "@" and the remote address.
  std::string getSipURL() const VX_CLIENT_UNLOCKED;
  MeetingSessionParameters getMeetingSessionParameters() const VX_CLIENT_UNLOCKED;
  // Starts the meeting's engine call: the checks, the meeting objects, the
  // call line's settings and media, then the call. False when refused; the
  // call's outcome comes later as call-line events.
  bool startClient(const MeetingSessionParameters& parameters) VX_CLIENT_UNLOCKED;
  // Hangs the active and the retained call up; the end comes as call states.
  bool stopClient();

  // Clean-up: the objects go, and without a retained call also the call line
  // and the delegates.
  void cleanUp() { cleanupSessionState(); }
  void cleanupSessionState();
  void cleanupClient() VX_CLIENT_UNLOCKED;
  void resetMeetingProperties() VX_CLIENT_UNLOCKED;

  // The bridge described the conference (first time, later times); the call
  // line ended the call.
  void onSessionStarted() VX_CLIENT_UNLOCKED;
  void onSessionRestarted() VX_CLIENT_UNLOCKED;
  void onSessionTerminated() VX_CLIENT_UNLOCKED;

  // Retained (advanced) call: a line the engine keeps across the end of a
  // session for the next one.
  struct AdvancedCallState {
    // Read without the lock when the session ends.
    std::atomic<bool> requested{false};
    bool hasCall = false;
    int32_t lines = 0;
    std::string dump() const;
  };
  bool hasAdvancedCall() const VX_CLIENT_UNLOCKED;
  std::string advancedCallStateText() const VX_CLIENT_UNLOCKED;
  // Asks the engine to keep the line for the next session.
  bool retainCall() VX_CLIENT_UNLOCKED;
  bool hangupCall(bool active, bool retained);

  // Call commands of the established call; results come back as call-line
  // events (the mute and hold flags flip there).
  bool sendDTMFCommand(const std::string& digits);
  bool toggleMute() VX_CLIENT_UNLOCKED;
  bool toggleHold() VX_CLIENT_UNLOCKED;

  // Media of the call. Video and screen-sharing starts wait for the end of
  // the welcome prompt while the own attendee has audio.
  bool startAudio();
  bool stopAudio();
  // Virtual: the video controller's suites record them.
  virtual bool startVideo(bool presenter, bool force) VX_CLIENT_UNLOCKED;
  // Again as the last start asked (presenter or not), without force.
  bool startVideo() VX_CLIENT_UNLOCKED;
  // With the flag, a moderator also takes the video right from the
  // speakers' group.
  virtual bool stopVideo(bool moderatorGroup) VX_CLIENT_UNLOCKED;
  // Asks the bridge to change the video right of a role's group, when it
  // differs from what the group has.
  void promoteVideoGroup(types::CallRole role, bool allow);
  // What the screen-sharing controller asks of the call's screen-sharing
  // media: the media as presenter or viewer (needs only a call line, not an
  // established call), its end, and itself as the engine's agent for this
  // conference (once the conference number is known, and only once).
  virtual bool startScreenSharingMedia(bool presenter, bool force);
  virtual bool stopScreenSharingMedia() VX_CLIENT_UNLOCKED;
  virtual void startScreenSharingAgent();
  void setWelcomePromptEnable(bool enable) VX_CLIENT_UNLOCKED;

  // The ringing and busy-tone waits: the engine plays the tones, the client
  // times them and reports their end when nobody else is there.
  void startRinging(unsigned timeoutMs, bool busy);
  void stopRinging();
  void onRingingFinished();
  bool isRingingPending() const { return m_nRingingTimeoutMs != 0; }

  // The welcome-prompt gate of video and screen-sharing starts.
  void setWelcomePlayed(bool played) VX_CLIENT_UNLOCKED;
  bool isWelcomePlayed() const VX_CLIENT_UNLOCKED;
  bool isWelcomePromptEnabled() const { return true; }
  void startDelayedMedias();
  // Queued until the gate opens (or the own audio goes).
  void delayVideoCommand(std::function<void()> command);
  void delayScreenSharingCommand(std::function<void()> command);

  boost::shared_ptr<AttendeesManager> getAttendeesManager() const VX_CLIENT_UNLOCKED;
  boost::shared_ptr<AttendeesController> getAttendeesController() const VX_CLIENT_UNLOCKED;
  boost::shared_ptr<ChatController> getChatController() const VX_CLIENT_UNLOCKED;
  boost::shared_ptr<ConferenceTimersController> getTimersController() const VX_CLIENT_UNLOCKED;
  boost::shared_ptr<ScreenSharingController> getScreenSharingController() const VX_CLIENT_UNLOCKED;
  boost::shared_ptr<VoIPController> getVoIPController() const VX_CLIENT_UNLOCKED;
  boost::shared_ptr<VideoController> getVideoController() const VX_CLIENT_UNLOCKED;
  boost::shared_ptr<RTNotificationsController>
  getRTNotificationsController() const VX_CLIENT_UNLOCKED;
  boost::shared_ptr<RawRTMessagesController> getRawRTMessagesController() const VX_CLIENT_UNLOCKED;
  boost::shared_ptr<RecordingBroadcastController> getRecordingBroadcastController() const;
  boost::shared_ptr<PresentationBroadcastController> getPresentationBroadcastController() const;
  boost::shared_ptr<SPCRecordingController> getSPCRecordingController() const VX_CLIENT_UNLOCKED;
  boost::shared_ptr<ConferenceDescriptor> getConferenceDescriptor() const VX_CLIENT_UNLOCKED;
  boost::shared_ptr<GroupDescriptor> getGroupDescriptor() const VX_CLIENT_UNLOCKED;
  boost::shared_ptr<kvx::VoIPClient> getVoIPClient() const VX_CLIENT_UNLOCKED;

  // The audio facade's speech-level and volume-level announcements; they
  // reach the controller registered as the facade's agent, so the one given
  // is not used.
  void enableSpeechLevelsAnnounce(bool on, VoIPController* controller) VX_CLIENT_UNLOCKED;
  void enableVolumeLevelsAnnounce(bool on, VoIPController* controller) VX_CLIENT_UNLOCKED;
  // The call's audio started or ended: the announcements on or off.
  void onAudioCallStarted();
  void onAudioCallStopped();
  // Conference timers the bridge keeps: the action goes to the timers
  // controller, which asks the bridge and keeps it once accepted.
  void setConferenceTimer(const boost::shared_ptr<TimerAction>& action);
  // A room's stop (or close) after `seconds`.
  void setSubConferenceRoomTimeout(int room, unsigned seconds, bool close);
  void deleteConferenceTimer(uint64_t timerId);

  // Conference-wide commands to the bridge. The ones answering bool need an
  // established call with a call line and say whether the command went; a
  // refused one sends nothing and reports nothing. Failures come back through
  // the session or VoIP delegate when the bridge answers (or, never answered,
  // with 255 at the tear-down of the meeting objects).
  bool toggleRecording();
  bool toggleLock() VX_CLIENT_UNLOCKED;
  bool stopConference();
  // Refused for a moderator, and for a PIN that is not one token.
  bool setModerator(const std::string& pin);
  // The number to call, the conference's dial-in number, the meeting's
  // access code and, when not empty, the called party's PIN; each must be
  // one token.
  bool dialout(const std::string& peerNumber, const std::string& didNumber,
               const std::string& accessCode, const std::string& pin);
  bool dialoutDrop(types::SessionId id);
  // Sent whatever the call's state; an attribute name that is not one token
  // is refused and reported as failed (255).
  void conferenceAttributeSet(const std::string& name, const std::string& value);
  void setAppData(const std::string& text);
  void saveBundle();
  void restoreBundle(const std::string& bundle);
  // Rooms are single digits: "+count", "-", and the room list as digits.
  void createSubConferenceRooms(int count);
  void closeSubConferenceRooms();
  void updateSubConferenceRooms(const std::set<int>& rooms);
  void onToggleRecordingResult(unsigned id, types::RTResponseCodes result,
                               const std::string& description);
  void onToggleLockResult(unsigned id, types::RTResponseCodes result,
                          const std::string& description);
  void onStopConferenceResult(unsigned id, types::RTResponseCodes result,
                              const std::string& description);
  void onSetModeratorResult(unsigned id, types::RTResponseCodes result,
                            const std::string& description);
  void onDialoutResult(unsigned id, types::RTResponseCodes result, const std::string& description);
  void onDialoutDropResult(unsigned id, types::RTResponseCodes result,
                           const std::string& description);

  // The call line's next RT command id (consecutive within a call; 0 without
  // a call line).
  unsigned nextRtCommandId() VX_CLIENT_UNLOCKED;
  // RT text to the bridge over the call line.
  void sendRTMessage(const std::string& text) VX_CLIENT_UNLOCKED;

  // Pass-throughs to the engines. They run on the I/O thread and forward to
  // the call line's audio and video facades, the VoIP service, the video
  // controller or the screen-sharing controller; without a call line those
  // needing one do nothing and answer false, 0, -1 (the facades' codes) or
  // empty values.
  // The VoIP service (no call line needed).
  void setVoiceEngineActivated(bool activated);
  bool getVoiceEngineActivated() const;
  int defaultPlayoutDevice() const;
  int defaultRecordDevice() const;
  void setPromptsPath(const std::string& path);
  // Audio devices, volumes (percent), checks, file playback, sound sharing,
  // soft mute and voice quality. A device change reaches the VoIP delegate.
  int playoutDevice() const;
  int recordDevice() const;
  void setPlayoutDevice(int index);
  void setRecordDevice(int index);
  std::vector<std::string> availablePlayoutDevices() const;
  std::vector<std::string> availableRecordDevices() const;
  int playoutVolume() const;
  int recordVolume() const;
  void setPlayoutVolume(int percent);
  void setRecordVolume(int percent);
  void checkPlayoutDevice(int index);
  void checkRecordDevice(int index);
  void stopPlayoutDevicesCheck();
  void stopRecordDevicesCheck();
  void restartAudioDevices();
  // A name in the prompts folder; device -1 is the selected one.
  void playFile(const std::string& path, int device, bool loop, float volume);
  void stopPlayingFile();
  void setSoundSharingDeviceName(const std::string& name);
  bool setSoundSharingEnabled(bool enabled);
  bool setSoundSharingPaused(bool paused);
  bool isSoundSharingEnabled() const;
  bool isSoundSharingPaused() const;
  bool setSoftMuteMode(unsigned mode);
  unsigned getSoftMuteMode() const;
  // The getters answer whether they read (outputs untouched otherwise).
  bool getNsStatus(bool& enabled, kvx::VoE::VQEConfig::NsLevel& level) const;
  int setNsStatus(bool enabled, kvx::VoE::VQEConfig::NsLevel level);
  bool getAgcStatus(bool& enabled, kvx::VoE::VQEConfig::AgcMode& mode) const;
  int setAgcStatus(bool enabled, kvx::VoE::VQEConfig::AgcMode mode);
  bool getEcStatus(bool& enabled, kvx::VoE::VQEConfig::EcMode& mode) const;
  int setEcStatus(bool enabled, kvx::VoE::VQEConfig::EcMode mode);
  bool isAudioEngineStarted() const;
  // Camera, layout and rendering. The settings the client keeps (render
  // format, conference mode, self view and mirroring) are stored even
  // without a call line and given to each call's video facade at its start.
  bool setCaptureDevice(const kvx::ViE::Device& device,
                        const kvx::ViE::DevCapability& capability) VX_CLIENT_UNLOCKED;
  kvx::ViE::Device getCaptureDevice() const;
  std::vector<kvx::ViE::Device> getCaptureDevices() const;
  std::vector<kvx::ViE::DevCapability> getCaptureCapabilities(const kvx::ViE::Device& device) const;
  kvx::ViE::DevCapability getCaptureCapability() const;
  bool setRenderFormat(kvx::ViE::RawFormat::Type format) VX_CLIENT_UNLOCKED;
  // Refresh is passed to the engine once, never kept. A stream count
  // outside 1 to 25 raises the engine's VoIPException and changes nothing.
  void setConferenceMode(const types::ConferenceMode& mode) VX_CLIENT_UNLOCKED;
  types::ConferenceMode conferenceMode() const VX_CLIENT_UNLOCKED;
  void enableSelfView(bool enable) VX_CLIENT_UNLOCKED;
  bool enableSelfMirroring(bool enable) VX_CLIENT_UNLOCKED;
  bool forceCaptureOveruse(bool force);
  bool enableRenderOveruse(bool enable);
  void rewindVideoSlots(kvx::ViE::RewindDirection direction, unsigned count);
  void stopRewindVideoSlots();
  void setExternalDevCapability(const kvx::ViE::DevCapability& capability);
  kvx::ViE::DevCapability externalDevCapability() const;
  void enableExternalCapture(bool enable);
  bool onExternalCaptureFrame(unsigned char* data, unsigned size, kvx::ViE::RawFormat::Type format,
                              unsigned width, unsigned height);
  unsigned presentersStackSize(kvx::ViE::ViewLayout& layout) const;
  std::vector<unsigned> presentersStack(int layout, unsigned count) const;
  boost::shared_ptr<kvx::ViE::Frame> lockRenderFrame(unsigned id);
  void unlockRenderFrame(const boost::shared_ptr<kvx::ViE::Frame>& frame);
  void setViewLayoutFormat(const kvx::ViE::Size& minimum, const kvx::ViE::Size& maximum);
  void setViewLayoutFlags(int flags);
  kvx::VideoEngine::Statistics getVideoStatistics() const;
  bool isVideoEngineStarted() const;
  bool updateVideoEngine();
  // Pins a presenter to a video source (0: the engine chooses again); the
  // video delegate hears of the change.
  void selectPresenter(unsigned sourceType, types::SessionId id) VX_CLIENT_UNLOCKED;
  // Pins the presenter the source shows now, or unpins it.
  void lockVideoPresenter(unsigned sourceType, bool lock);
  types::SessionId selectedPresenter(unsigned sourceType) const VX_CLIENT_UNLOCKED;
  // The video controller's renderers.
  VideoRenderer* getRenderer(unsigned source) const;
  bool setRenderer(VideoRenderer* renderer);
  void removeRenderer(unsigned source);
  // The screen-sharing controller; false unless the call is established
  // with a call line (and for an empty session id where one is named).
  bool setScreenSharingMode();
  bool setWhiteboardSharingMode();
  bool setWhiteboardSize(int width, int height);
  bool setRemoteWhiteboardAllowed(bool allowed);
  bool requestWhiteboardAction(types::SessionId id, types::WhiteboardAction action);
  bool startScreenSharing();
  bool stopScreenSharing();
  bool directorRequest(types::SessionId id);
  bool directorCancelRemoteControl(types::SessionId id);
  bool directorPromoteStatus(types::SessionId id, unsigned status);
  bool presenterTakeControl(types::SessionId id);
  bool presenterReleaseControl(types::SessionId id);
  bool directorKeyboardData(types::SessionId id, const std::string& characters, int keyCode,
                            bool keyDown, bool autorepeat, unsigned modifiers);
  bool directorMouseData(types::SessionId id, int type, int button, int clicks, int x, int y,
                         unsigned modifiers);
  bool directorScrollWheelData(types::SessionId id, int deltaX, int deltaY, unsigned modifiers);
  // Spelled as the session's callers name it.
  bool directorClibpoardData(types::SessionId id);
  // The screen-sharing connection's byte counters and the bit rates since
  // the previous reading of this call line's counters.
  types::ScreenSharingStatistics getScreenSharingStatistics();

  // Whether the call is established; read without a lock by commands.
  bool isStarted() const { return m_bStarted.load(); }

  // State queries: safe from any thread.
  // The own attendee of the registry, once the call is established.
  boost::shared_ptr<MeetingAttendee> getOwnMeetingAttendee() const VX_CLIENT_UNLOCKED;
  // The local client's own session id; 0 until the call is established.
  types::SessionId getClientId() const VX_CLIENT_UNLOCKED;
  std::string getCallingName() const;
  // The own attendee's role; before the bridge names it, Moderator for a
  // moderator's start and 0 otherwise.
  types::CallRole getClientRole() const VX_CLIENT_UNLOCKED;
  unsigned getClientExtraRole() const;
  types::MediaFlags getClientMedias() const;
  bool hasAudio() const;
  bool hasScreenSharing() const;
  bool isScreenSharingPresenter() const;
  bool hasVideo() const;
  // The own video as last asked for: a start the bridge has not yet shown
  // in the own media flags counts as on, a stop not yet shown as off; with
  // nothing under way, the flags (hasVideo).
  bool hasOrStartsVideo() const;
  bool isVideoPresenter() const;
  types::MeetingId getMeetingId() const VX_CLIENT_UNLOCKED;
  bool isClientMuted() const VX_CLIENT_UNLOCKED;
  bool isClientOnHold() const VX_CLIENT_UNLOCKED;
  uint32_t getConferenceId() const;
  uint64_t getConferenceNumber() const;
  uint32_t getSessionCreationDateTime() const VX_CLIENT_UNLOCKED;
  bool isLocked() const VX_CLIENT_UNLOCKED;
  bool isRecordingActive() const VX_CLIENT_UNLOCKED;
  // The conference runs in questions-and-answers mode.
  bool isQASession() const;
  // The last notified state of the role's group; all zero for other roles
  // and before the meeting objects exist.
  GroupState getGroupState(types::CallRole role) const;
  std::string getPin() const VX_CLIENT_UNLOCKED;
  void setPin(const std::string& pin) VX_CLIENT_UNLOCKED;
  std::string getGUID() const VX_CLIENT_UNLOCKED;
  void setGUID(const std::string& guid) VX_CLIENT_UNLOCKED;
  bool isScreenSharingRecordingEnabled() const VX_CLIENT_UNLOCKED;
  void enableScreenSharingRecording(bool enable) VX_CLIENT_UNLOCKED;
  // Established, with a call line, and the screen-sharing controller in
  // that mode (or allowing the whiteboard).
  bool isScreenSharingMode() const;
  bool isWhiteboardSharingMode() const;
  bool isWhiteboardAllowed() const;
  bool isAudioMediaStarted() const VX_CLIENT_UNLOCKED;
  bool isScreenSharingMediaStarted() const VX_CLIENT_UNLOCKED;
  bool isScreenSharingMediaTerminating() const VX_CLIENT_UNLOCKED;
  // The call's screen-sharing engine (null without a call line).
  virtual kvx::ScreenSharingEngine* screenSharingEngine() const;
  // How the call's media is connected; 1 without a call line.
  unsigned getVoIPConnectionMethod() const VX_CLIENT_UNLOCKED;
  // The cached value of an attribute, 0xFFFFFFFF when none came.
  uint32_t getCachedAttribute(types::ConferenceAttributeType type) const VX_CLIENT_UNLOCKED;
  // Stores a received attribute; a change reaches the session delegate.
  void cacheAttribute(const meeting::Attribute& attribute) VX_CLIENT_UNLOCKED;

  // Proposes the session as director (the shared screen's remote
  // controller); false when the client has not started or has no call line.
  virtual bool directorPromote(types::SessionId id);
  // Leaves the call: no longer started, and hung up unless it is retained.
  virtual bool stopActiveCall() VX_CLIENT_UNLOCKED;

  // What attendee control tells the client about attendees and its own
  // session. The tones of joins and leaves and the media of the own session
  // belong to the call line's events, which fill these in.
  virtual void onAttendeeJoined(types::SessionId id);
  virtual void onAttendeeLeft(types::SessionId id) VX_CLIENT_UNLOCKED;
  virtual void onClientMediaFlagsChanged(types::MediaFlags previous) VX_CLIENT_UNLOCKED;
  virtual void onClientCustomNameChanged(const std::string& previousName, bool fromNetwork);
  virtual void onClientRoleChanged(types::CallRole previous);

  // Video effects of the process-wide background-effect client (it outlives
  // this client; the meeting's end only disconnects it) and the raw video
  // dump, both fed by the capture handler, which the call line's video
  // facade has as its capture callback exactly while one of them needs it.
  // Results and failures reach the video delegate.
  bool configureVideoProcessing(const std::string& name);
  bool enableVideoProcessing(bool enable);
  void postProcessVideo(PostProcessing::State state);
  bool isVideoProcessingInitialized() const;
  // Connected at least `seconds` whole seconds ago (or never since made).
  bool isVideoProcessingIdle(int seconds) const;
  void configureVideoDump(const DumpWriter::Parameters& parameters);
  // The folder alone: the file-name prefix goes back to the default.
  void setVideoDumpLocation(const std::string& path);
  void setVideoDumpMetadata(const std::string& text);
  void startVideoDumpWrite();
  void stopVideoDumpWrite();

  // Call-line events.
  void onTransportCallStarted(ErrorCode code) override;
  void onTransportCallHungUp(ErrorCode code) VX_CLIENT_UNLOCKED override;
  void onTransportCallMuted(ErrorCode code) VX_CLIENT_UNLOCKED override;
  void onTransportCallHeld(ErrorCode code) VX_CLIENT_UNLOCKED override;
  void onTransportDTMFSent(ErrorCode code) override;
  void onTransportMessageSent(ErrorCode code) override;
  void onTransportMessageFailed(ErrorCode code, const std::string& requestId) override;
  void onTransportLinkChanged(bool up) override;
  void onTransportAudioFlowChanged(bool flowing) override;
  void onTransportMessage(const std::string& text) override;
  void onTransportCallStateChanged(State state, bool retainedBefore) VX_CLIENT_UNLOCKED override;
  void onTransportRetainedCallStateChanged(State state) VX_CLIENT_UNLOCKED override;
  void onTransportMediaStateChanged(MediaType media, State state) VX_CLIENT_UNLOCKED override;
  void onBroadcastStateChanged(MediaType media, bool first, bool second) override;

protected:
  // Set where the call becomes established; tests of the RT layer set it.
  void setStarted(bool started) { m_bStarted.store(started); }
  // Set where the call's answer names the own session; tests set it.
  void setClientId(types::SessionId id) VX_CLIENT_UNLOCKED;
  // The screen-sharing controller createMeetingObjects makes (while the
  // objects lock is held: it must not use the client's object getters).
  virtual boost::shared_ptr<ScreenSharingController>
  makeScreenSharingController(const boost::shared_ptr<MeetingClient>& self);
  // The video controller createMeetingObjects makes (under the objects
  // lock, as above).
  virtual boost::shared_ptr<VideoController>
  makeVideoController(const boost::shared_ptr<MeetingClient>& self);
  // Stored by the start; tests of the queries set them.
  void setMeetingSessionParameters(const MeetingSessionParameters& parameters) VX_CLIENT_UNLOCKED;
  // The screen-sharing bit-rate meter (tests set its clock).
  ScreenSharingStats& screenSharingStats() VX_CLIENT_UNLOCKED;

  // The ringing wait's one-shot timer on the client's io_context; done
  // runs there with operation_aborted when cancelled. Tests drive it.
  virtual void armRingingTimer(unsigned ms,
                               std::function<void(const boost::system::error_code&)> done);
  virtual void cancelRingingTimer();

private:
  struct RingingTimer;
  // A completion of an earlier wait (generation) changes nothing.
  void onRingingTimer(const boost::system::error_code& error, uint64_t generation);
  void logAdvancedCallState() const;
  // The screen-sharing engine of the call line reports to nobody.
  void clearScreenSharingAgent();
  // A result code outside the operation's table.
  static void unexpectedCode(const char* operation, int code);

  template <class T> void setDelegate(T* Delegates::*slot, T* delegate) VX_CLIENT_UNLOCKED;

  // The platform's reader-writer lock: the getters below are taken for
  // every notification and every attendee event, and an uncontended hold
  // of boost's costs several times as much.
  using Lock = Utils::StdSharedMutex;

  boost::asio::io_context* m_pIOService;

  // The call line.
  mutable Lock m_xVoIPClientLock;
  boost::shared_ptr<kvx::VoIPClient> m_pVoIPClient VX_GUARDED_BY(m_xVoIPClientLock);

  // The registry and the controllers. The tear-down takes the state lock
  // and the call line's inside this one, never the other way round.
  mutable Lock m_xObjectsLock VX_ACQUIRED_BEFORE(m_xStateLock, m_xVoIPClientLock);
  boost::shared_ptr<AttendeesManager> m_pAttendeesManager VX_GUARDED_BY(m_xObjectsLock);
  boost::shared_ptr<RTNotificationsController>
      m_pRTNotificationsController VX_GUARDED_BY(m_xObjectsLock);
  boost::shared_ptr<AttendeesController> m_pAttendeesController VX_GUARDED_BY(m_xObjectsLock);
  boost::shared_ptr<ChatController> m_pChatController VX_GUARDED_BY(m_xObjectsLock);
  boost::shared_ptr<ScreenSharingController>
      m_pScreenSharingController VX_GUARDED_BY(m_xObjectsLock);
  boost::shared_ptr<RawRTMessagesController>
      m_pRawRTMessagesController VX_GUARDED_BY(m_xObjectsLock);
  boost::shared_ptr<VoIPController> m_pVoIPController VX_GUARDED_BY(m_xObjectsLock);
  boost::shared_ptr<VideoController> m_pVideoController VX_GUARDED_BY(m_xObjectsLock);
  boost::shared_ptr<ConferenceTimersController>
      m_pConferenceTimersController VX_GUARDED_BY(m_xObjectsLock);
  boost::shared_ptr<RecordingBroadcastController>
      m_pRecordingBroadcastController VX_GUARDED_BY(m_xObjectsLock);
  boost::shared_ptr<PresentationBroadcastController>
      m_pPresentationBroadcastController VX_GUARDED_BY(m_xObjectsLock);
  boost::shared_ptr<SPCRecordingController> m_pSPCRecordingController VX_GUARDED_BY(m_xObjectsLock);

  // The twelve delegates (m_pSessionNotificationsDelegate and the rest, as
  // the start's checks name them).
  mutable Lock m_xDelegatesLock;
  Delegates m_xDelegates VX_GUARDED_BY(m_xDelegatesLock);

  // The conference state: descriptors, parameters, ids, flags, caches and
  // the retained-call bookkeeping.
  mutable Lock m_xStateLock;
  boost::shared_ptr<ConferenceDescriptor> m_pConferenceDescriptor VX_GUARDED_BY(m_xStateLock);
  boost::shared_ptr<GroupDescriptor> m_pGroupDescriptor VX_GUARDED_BY(m_xStateLock);
  types::SessionId m_nClientId VX_GUARDED_BY(m_xStateLock) = 0;
  std::string m_sPin VX_GUARDED_BY(m_xStateLock);
  std::string m_sGUID VX_GUARDED_BY(m_xStateLock);
  bool m_bMuted VX_GUARDED_BY(m_xStateLock) = false;
  bool m_bOnHold VX_GUARDED_BY(m_xStateLock) = false;
  // Tested without the lock at the head of commands.
  std::atomic<bool> m_bStarted{false};
  bool m_bSessionTerminated VX_GUARDED_BY(m_xStateLock) = false;
  bool m_bScreenSharingMediaTerminating VX_GUARDED_BY(m_xStateLock) = false;
  bool m_bScreenSharingMediaStarted VX_GUARDED_BY(m_xStateLock) = false;
  bool m_bAudioMediaStarted VX_GUARDED_BY(m_xStateLock) = false;
  bool m_bVideoMediaStarted VX_GUARDED_BY(m_xStateLock) = false;
  bool m_bVideoPresenter VX_GUARDED_BY(m_xStateLock) = false;
  // The own video start or stop sent (or queued) and not yet seen in the
  // own media flags.
  enum class VideoAsked { Nothing, Start, Stop };
  VideoAsked m_eVideoAsked VX_GUARDED_BY(m_xStateLock) = VideoAsked::Nothing;
  bool m_bScreenSharingRecordingEnabled VX_GUARDED_BY(m_xStateLock) = true;
  std::map<types::ConferenceAttributeType, meeting::Attribute>
      m_xCachedAttributes VX_GUARDED_BY(m_xStateLock);
  // Video settings kept from one meeting to the next and given to the call
  // line's video facade at every start.
  struct ConferenceMode {
    unsigned streams = 1; // received video streams
    bool discard = false; // the primary stream dropped
    uint32_t layout = 0;  // the engine's view layout
    bool refresh = false; // applied even when unchanged
  };
  ConferenceMode m_xConferenceMode VX_GUARDED_BY(m_xStateLock);
  bool m_bSelfView VX_GUARDED_BY(m_xStateLock) = true;
  bool m_bSelfMirroring VX_GUARDED_BY(m_xStateLock) = false;
  int m_eRenderFormat VX_GUARDED_BY(m_xStateLock) = 7;
  // Presenters pinned by video source type.
  std::map<unsigned, types::SessionId> m_xSelectedPresenters VX_GUARDED_BY(m_xStateLock);
  // Made at the first reading (types complete in its own source only).
  boost::shared_ptr<ScreenSharingStats> m_pScreenSharingStats VX_GUARDED_BY(m_xStateLock);
  bool m_bWelcomePlayed VX_GUARDED_BY(m_xStateLock) = false;
  AdvancedCallState m_xAdvancedCallState VX_GUARDED_BY(m_xStateLock);
  MeetingSessionParameters m_xMeetingSessionParameters VX_GUARDED_BY(m_xStateLock);

  // I/O thread only.
  std::deque<std::function<void()>> m_xDelayedVideoCommands;
  std::deque<std::function<void()>> m_xDelayedScreenSharingCommands;
  unsigned m_nRingingTimeoutMs = 0;
  boost::shared_ptr<RingingTimer> m_xRingingTimer;
  uint64_t m_nRingingGeneration = 0;
  bool m_bBusyTone = false;

  // Video effects and dump (MeetingClientVideoEffects.cpp); the two members
  // are the I/O thread's only.
  // The capture handler as the video facade's callback while it is needed,
  // none otherwise.
  void applyCaptureCallback();
  // A dump's writes failed on the capture thread (told here on the I/O
  // thread).
  void onVideoDumpWriteFailed(int error);
  // The meeting's end: the effect client disconnected, the handler's
  // processing off.
  void disconnectVideoProcessing();
  PostProcessing::State m_xPostProcessing;
  std::string m_sVideoProcessingName;
};

template <class T> void MeetingClient::setDelegate(T* Delegates::*slot, T* delegate) {
  Utils::LockGuard<Lock> lock(m_xDelegatesLock);
  m_xDelegates.*slot = delegate;
}

} // namespace tvrq
