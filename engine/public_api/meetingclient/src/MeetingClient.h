#pragma once

// One meeting inside the SDK: the call line to the conference bridge, the
// conference state, the controllers and the application's delegates. Every
// event and command runs on the thread of the io_context given at
// construction; four reader-writer locks keep the members consistent for
// readers on other threads.

#include "DumpWriter.h"
#include "ViE/PostProcessing.h"
#include "VideoEngine.h"
#include "VoE/VQEConfig.h"
#include "VoIPClientDelegate.h"
#include "proxies/ConferenceAttribute.h"
#include "proxies/MeetingSessionParameters.h"
#include "proxies/NotificationDelegates.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/shared_mutex.hpp>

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

  // Delegates: null means not set.
  void setSessionNotificationsDelegate(ISessionNotificationsDelegate* d);
  ISessionNotificationsDelegate* getSessionNotificationsDelegate() const;
  void setVoIPNotificationsDelegate(IVoIPNotificationsDelegate* d);
  IVoIPNotificationsDelegate* getVoIPNotificationsDelegate() const;
  void setAttendeeNotificationsDelegate(IAttendeeNotificationsDelegate* d);
  IAttendeeNotificationsDelegate* getAttendeeNotificationsDelegate() const;
  void setBundledAttendeeNotificationsDelegate(IBundledAttendeeNotificationsDelegate* d);
  IBundledAttendeeNotificationsDelegate* getBundledAttendeeNotificationsDelegate() const;
  void setChatNotificationsDelegate(IChatNotificationsDelegate* d);
  IChatNotificationsDelegate* getChatNotificationsDelegate() const;
  void setScreenSharingNotificationsDelegate(IScreenSharingNotificationsDelegate* d);
  IScreenSharingNotificationsDelegate* getScreenSharingNotificationsDelegate() const;
  void setRawRTMessageNotificationsDelegate(IRawRTMessageNotificationsDelegate* d);
  IRawRTMessageNotificationsDelegate* getRawRTMessageNotificationsDelegate() const;
  void setSpeakerNotificationsDelegate(IActiveSpeakerNotificationsDelegate* d);
  IActiveSpeakerNotificationsDelegate* getSpeakerNotificationsDelegate() const;
  void setBroadcasterRecordingNotificationsDelegate(IBroadcasterRecordingNotificationsDelegate* d);
  IBroadcasterRecordingNotificationsDelegate* getRecordingBroadcasterNotificationsDelegate() const;
  void
  setBroadcasterPresentationNotificationsDelegate(IBroadcasterPresentationNotificationsDelegate* d);
  IBroadcasterPresentationNotificationsDelegate*
  getPresentationBroadcasterNotificationsDelegate() const;
  void setSPCRecordingNotificationsDelegate(ISPCRecordingNotificationsDelegate* d);
  ISPCRecordingNotificationsDelegate* getSPCRecordingNotificationsDelegate() const;
  void setVideoNotificationsDelegate(IVideoNotificationsDelegate* d);
  IVideoNotificationsDelegate* getVideoNotificationsDelegate() const;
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
                    IVideoNotificationsDelegate* video);
  void destroyDelegates();

  // The meeting objects that exist so far, made in order and torn down.
  void createMeetingObjects();
  void destroyMeetingObjects();

  // Start parameters. All twelve delegates set and the stored parameters
  // valid for a start.
  bool isReadyToStart() const;
  // A meeting id that is not all digits or a locale outside [A-Za-z-] would
  // change the destination's parts: refused with a WRN line.
  static bool hasSafeDestination(const MeetingSessionParameters& parameters);
  // phoneNumber, then "_" meetingId, "_" hostPin (moderators, even empty),
  // "_" locale, each when it applies.
  std::string getDstNumber() const;
  // "sip:", the destination, "@" and the remote address.
  std::string getSipURL() const;
  MeetingSessionParameters getMeetingSessionParameters() const;
  // Starts the meeting's engine call: the checks, the meeting objects, the
  // call line's settings and media, then the call. False when refused; the
  // call's outcome comes later as call-line events.
  bool startClient(const MeetingSessionParameters& parameters);
  // Hangs the active and the retained call up; the end comes as call states.
  bool stopClient();

  // Clean-up: the objects go, and without a retained call also the call line
  // and the delegates.
  void cleanUp() { cleanupSessionState(); }
  void cleanupSessionState();
  void cleanupClient();
  void resetMeetingProperties();

  // The bridge described the conference (first time, later times); the call
  // line ended the call.
  void onSessionStarted();
  void onSessionRestarted();
  void onSessionTerminated();

  // Retained (advanced) call: a line the engine keeps across the end of a
  // session for the next one.
  struct AdvancedCallState {
    // Read without the lock when the session ends.
    std::atomic<bool> requested{false};
    bool hasCall = false;
    int32_t lines = 0;
    std::string dump() const;
  };
  bool hasAdvancedCall() const;
  std::string advancedCallStateText() const;
  // Asks the engine to keep the line for the next session.
  bool retainCall();
  bool hangupCall(bool active, bool retained);

  // Call commands of the established call; results come back as call-line
  // events (the mute and hold flags flip there).
  bool sendDTMFCommand(const std::string& digits);
  bool toggleMute();
  bool toggleHold();

  // Media of the call. Video and screen-sharing starts wait for the end of
  // the welcome prompt while the own attendee has audio.
  bool startAudio();
  bool stopAudio();
  // Virtual: the video controller's suites record them.
  virtual bool startVideo(bool presenter, bool force);
  // Again as the last start asked (presenter or not), without force.
  bool startVideo();
  // With the flag, a moderator also takes the video right from the
  // speakers' group.
  virtual bool stopVideo(bool moderatorGroup);
  // Asks the bridge to change the video right of a role's group, when it
  // differs from what the group has.
  void promoteVideoGroup(types::CallRole role, bool allow);
  // What the screen-sharing controller asks of the call's screen-sharing
  // media: the media as presenter or viewer (needs only a call line, not an
  // established call), its end, and itself as the engine's agent for this
  // conference (once the conference number is known, and only once).
  virtual bool startScreenSharingMedia(bool presenter, bool force);
  virtual bool stopScreenSharingMedia();
  virtual void startScreenSharingAgent();
  void setWelcomePromptEnable(bool enable);

  // The ringing and busy-tone waits: the engine plays the tones, the client
  // times them and reports their end when nobody else is there.
  void startRinging(unsigned timeoutMs, bool busy);
  void stopRinging();
  void onRingingFinished();
  bool isRingingPending() const { return m_nRingingTimeoutMs != 0; }

  // The welcome-prompt gate of video and screen-sharing starts.
  void setWelcomePlayed(bool played);
  bool isWelcomePlayed() const;
  bool isWelcomePromptEnabled() const { return true; }
  void startDelayedMedias();
  // Queued until the gate opens (or the own audio goes).
  void delayVideoCommand(std::function<void()> command);
  void delayScreenSharingCommand(std::function<void()> command);

  boost::shared_ptr<AttendeesManager> getAttendeesManager() const;
  boost::shared_ptr<AttendeesController> getAttendeesController() const;
  boost::shared_ptr<ChatController> getChatController() const;
  boost::shared_ptr<ConferenceTimersController> getTimersController() const;
  boost::shared_ptr<ScreenSharingController> getScreenSharingController() const;
  boost::shared_ptr<VoIPController> getVoIPController() const;
  boost::shared_ptr<VideoController> getVideoController() const;
  boost::shared_ptr<RTNotificationsController> getRTNotificationsController() const;
  boost::shared_ptr<RawRTMessagesController> getRawRTMessagesController() const;
  boost::shared_ptr<RecordingBroadcastController> getRecordingBroadcastController() const;
  boost::shared_ptr<PresentationBroadcastController> getPresentationBroadcastController() const;
  boost::shared_ptr<SPCRecordingController> getSPCRecordingController() const;
  boost::shared_ptr<ConferenceDescriptor> getConferenceDescriptor() const;
  boost::shared_ptr<GroupDescriptor> getGroupDescriptor() const;
  boost::shared_ptr<kvx::VoIPClient> getVoIPClient() const;

  // The audio facade's speech-level and volume-level announcements; they
  // reach the controller registered as the facade's agent, so the one given
  // is not used.
  void enableSpeechLevelsAnnounce(bool on, VoIPController* controller);
  void enableVolumeLevelsAnnounce(bool on, VoIPController* controller);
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
  bool toggleLock();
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
  unsigned nextRtCommandId();
  // RT text to the bridge over the call line.
  void sendRTMessage(const std::string& text);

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
  bool setCaptureDevice(const kvx::ViE::Device& device, const kvx::ViE::DevCapability& capability);
  kvx::ViE::Device getCaptureDevice() const;
  std::vector<kvx::ViE::Device> getCaptureDevices() const;
  std::vector<kvx::ViE::DevCapability> getCaptureCapabilities(const kvx::ViE::Device& device) const;
  kvx::ViE::DevCapability getCaptureCapability() const;
  bool setRenderFormat(kvx::ViE::RawFormat::Type format);
  // Refresh is passed to the engine once, never kept. A stream count
  // outside 1 to 25 raises the engine's VoIPException and changes nothing.
  void setConferenceMode(const types::ConferenceMode& mode);
  types::ConferenceMode conferenceMode() const;
  void enableSelfView(bool enable);
  bool enableSelfMirroring(bool enable);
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
  void selectPresenter(unsigned sourceType, types::SessionId id);
  // Pins the presenter the source shows now, or unpins it.
  void lockVideoPresenter(unsigned sourceType, bool lock);
  types::SessionId selectedPresenter(unsigned sourceType) const;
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
  boost::shared_ptr<MeetingAttendee> getOwnMeetingAttendee() const;
  // The local client's own session id; 0 until the call is established.
  types::SessionId getClientId() const;
  std::string getCallingName() const;
  // The own attendee's role; before the bridge names it, Moderator for a
  // moderator's start and 0 otherwise.
  types::CallRole getClientRole() const;
  unsigned getClientExtraRole() const;
  types::MediaFlags getClientMedias() const;
  bool hasAudio() const;
  bool hasScreenSharing() const;
  bool isScreenSharingPresenter() const;
  bool hasVideo() const;
  bool isVideoPresenter() const;
  types::MeetingId getMeetingId() const;
  bool isClientMuted() const;
  bool isClientOnHold() const;
  uint32_t getConferenceId() const;
  uint64_t getConferenceNumber() const;
  uint32_t getSessionCreationDateTime() const;
  bool isLocked() const;
  bool isRecordingActive() const;
  // The conference runs in questions-and-answers mode.
  bool isQASession() const;
  // The last notified state of the role's group; all zero for other roles
  // and before the meeting objects exist.
  GroupState getGroupState(types::CallRole role) const;
  std::string getPin() const;
  void setPin(const std::string& pin);
  std::string getGUID() const;
  void setGUID(const std::string& guid);
  bool isScreenSharingRecordingEnabled() const;
  void enableScreenSharingRecording(bool enable);
  // Established, with a call line, and the screen-sharing controller in
  // that mode (or allowing the whiteboard).
  bool isScreenSharingMode() const;
  bool isWhiteboardSharingMode() const;
  bool isWhiteboardAllowed() const;
  bool isAudioMediaStarted() const;
  bool isScreenSharingMediaStarted() const;
  bool isScreenSharingMediaTerminating() const;
  // The call's screen-sharing engine (null without a call line).
  virtual kvx::ScreenSharingEngine* screenSharingEngine() const;
  // How the call's media is connected; 1 without a call line.
  unsigned getVoIPConnectionMethod() const;
  // The cached value of an attribute, 0xFFFFFFFF when none came.
  uint32_t getCachedAttribute(types::ConferenceAttributeType type) const;
  // Stores a received attribute; a change reaches the session delegate.
  void cacheAttribute(const meeting::Attribute& attribute);

  // Proposes the session as director (the shared screen's remote
  // controller); false when the client has not started or has no call line.
  virtual bool directorPromote(types::SessionId id);
  // Leaves the call: no longer started, and hung up unless it is retained.
  virtual bool stopActiveCall();

  // What attendee control tells the client about attendees and its own
  // session. The tones of joins and leaves and the media of the own session
  // belong to the call line's events, which fill these in.
  virtual void onAttendeeJoined(types::SessionId id);
  virtual void onAttendeeLeft(types::SessionId id);
  virtual void onClientMediaFlagsChanged(types::MediaFlags previous);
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
  void onTransportCallHungUp(ErrorCode code) override;
  void onTransportCallMuted(ErrorCode code) override;
  void onTransportCallHeld(ErrorCode code) override;
  void onTransportDTMFSent(ErrorCode code) override;
  void onTransportMessageSent(ErrorCode code) override;
  void onTransportMessage(const std::string& text) override;
  void onTransportCallStateChanged(State state, bool retainedBefore) override;
  void onTransportRetainedCallStateChanged(State state) override;
  void onTransportMediaStateChanged(MediaType media, State state) override;
  void onBroadcastStateChanged(MediaType media, bool first, bool second) override;

protected:
  // Set where the call becomes established; tests of the RT layer set it.
  void setStarted(bool started) { m_bStarted.store(started); }
  // Set where the call's answer names the own session; tests set it.
  void setClientId(types::SessionId id);
  // The screen-sharing controller createMeetingObjects makes (while the
  // objects lock is held: it must not use the client's object getters).
  virtual boost::shared_ptr<ScreenSharingController>
  makeScreenSharingController(const boost::shared_ptr<MeetingClient>& self);
  // The video controller createMeetingObjects makes (under the objects
  // lock, as above).
  virtual boost::shared_ptr<VideoController>
  makeVideoController(const boost::shared_ptr<MeetingClient>& self);
  // Stored by the start; tests of the queries set them.
  void setMeetingSessionParameters(const MeetingSessionParameters& parameters);
  // The screen-sharing bit-rate meter (tests set its clock).
  ScreenSharingStats& screenSharingStats();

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

  boost::asio::io_context* m_pIOService;
  boost::shared_ptr<kvx::VoIPClient> m_pVoIPClient;
  mutable boost::shared_mutex m_xVoIPClientLock;

  boost::shared_ptr<AttendeesManager> m_pAttendeesManager;
  boost::shared_ptr<RTNotificationsController> m_pRTNotificationsController;
  boost::shared_ptr<AttendeesController> m_pAttendeesController;
  boost::shared_ptr<ChatController> m_pChatController;
  boost::shared_ptr<ScreenSharingController> m_pScreenSharingController;
  boost::shared_ptr<RawRTMessagesController> m_pRawRTMessagesController;
  boost::shared_ptr<VoIPController> m_pVoIPController;
  boost::shared_ptr<VideoController> m_pVideoController;
  boost::shared_ptr<ConferenceTimersController> m_pConferenceTimersController;
  boost::shared_ptr<RecordingBroadcastController> m_pRecordingBroadcastController;
  boost::shared_ptr<PresentationBroadcastController> m_pPresentationBroadcastController;
  boost::shared_ptr<SPCRecordingController> m_pSPCRecordingController;
  mutable boost::shared_mutex m_xObjectsLock;

  boost::shared_ptr<ConferenceDescriptor> m_pConferenceDescriptor;
  boost::shared_ptr<GroupDescriptor> m_pGroupDescriptor;
  types::SessionId m_nClientId = 0;
  std::string m_sPin;
  std::string m_sGUID;
  bool m_bMuted = false;
  bool m_bOnHold = false;
  // Tested without the lock at the head of commands.
  std::atomic<bool> m_bStarted{false};
  bool m_bSessionTerminated = false;
  bool m_bScreenSharingMediaTerminating = false;
  bool m_bScreenSharingMediaStarted = false;
  bool m_bAudioMediaStarted = false;
  bool m_bVideoMediaStarted = false;
  bool m_bVideoPresenter = false;
  bool m_bScreenSharingRecordingEnabled = true;
  std::map<types::ConferenceAttributeType, meeting::Attribute> m_xCachedAttributes;
  // Video settings kept from one meeting to the next and given to the call
  // line's video facade at every start.
  struct ConferenceMode {
    unsigned streams = 1; // received video streams
    bool discard = false; // the primary stream dropped
    uint32_t layout = 0;  // the engine's view layout
    bool refresh = false; // applied even when unchanged
  };
  ConferenceMode m_xConferenceMode;
  bool m_bSelfView = true;
  bool m_bSelfMirroring = false;
  int m_eRenderFormat = 7;
  // Presenters pinned by video source type.
  std::map<unsigned, types::SessionId> m_xSelectedPresenters;
  // Made at the first reading (types complete in its own source only).
  boost::shared_ptr<ScreenSharingStats> m_pScreenSharingStats;
  bool m_bWelcomePlayed = false;
  // I/O thread only.
  std::deque<std::function<void()>> m_xDelayedVideoCommands;
  std::deque<std::function<void()>> m_xDelayedScreenSharingCommands;
  unsigned m_nRingingTimeoutMs = 0;
  boost::shared_ptr<RingingTimer> m_xRingingTimer;
  uint64_t m_nRingingGeneration = 0;
  bool m_bBusyTone = false;
  AdvancedCallState m_xAdvancedCallState;

  ISessionNotificationsDelegate* m_pSessionNotificationsDelegate = nullptr;
  IAttendeeNotificationsDelegate* m_pAttendeeNotificationsDelegate = nullptr;
  IBundledAttendeeNotificationsDelegate* m_pBundledAttendeeNotificationsDelegate = nullptr;
  IChatNotificationsDelegate* m_pChatNotificationsDelegate = nullptr;
  IRawRTMessageNotificationsDelegate* m_pRawRTMessageNotificationsDelegate = nullptr;
  IBroadcasterRecordingNotificationsDelegate* m_pRecordingBroadcasterNotificationsDelegate =
      nullptr;
  IBroadcasterPresentationNotificationsDelegate* m_pPresentationBroadcasterNotificationsDelegate =
      nullptr;
  IVoIPNotificationsDelegate* m_pVoIPNotificationsDelegate = nullptr;
  IActiveSpeakerNotificationsDelegate* m_pSpeakerNotificationsDelegate = nullptr;
  IScreenSharingNotificationsDelegate* m_pScreenSharingNotificationsDelegate = nullptr;
  ISPCRecordingNotificationsDelegate* m_pSPCRecordingNotificationsDelegate = nullptr;
  IVideoNotificationsDelegate* m_pVideoNotificationsDelegate = nullptr;
  mutable boost::shared_mutex m_xDelegatesLock;

  MeetingSessionParameters m_xMeetingSessionParameters;
  mutable boost::shared_mutex m_xStateLock;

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

} // namespace tvrq
