#pragma once

// The public meeting API as the application programs against it: the one
// meeting client of the process, its configuration, its session and the
// session's screen-sharing and attendee facades. Every operation is safe on
// any thread; a session that is gone answers harmless defaults.

#include "DumpWriter.h"
#include "Exception/RefObj.h"
#include "ViE/PostProcessing.h"
#include "VoE/VQEConfig.h"
#include "proxies/AttendeeTypes.h"
#include "proxies/ConferenceAttribute.h"
#include "proxies/MeetingTypes.h"
#include "proxies/VideoRenderer.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace WhiteBoard {
class Painter;
} // namespace WhiteBoard
namespace Utils {
class AppVersion;
}
namespace kvx {
namespace ViE {
class Device;
struct DevCapability;
class Frame;
enum ViewLayout : uint32_t;
} // namespace ViE
} // namespace kvx

namespace tvrq {

class IDelegatesConfiguration;
class IOServiceProvider;
class MeetingAttendeePublic;
class MeetingAttendeeReadonly;
class MeetingSessionParameters;

namespace types {

// A picture size in pixels.
struct VideoSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The video engine's record of one stream (sent or received).
struct VideoStreamStats {
  uint32_t bitrate = 0; // bits per second
  uint32_t transmittedBytes = 0;
  uint32_t transmittedPackets = 0;
  uint32_t retransmittedBytes = 0;
  uint32_t retransmittedPackets = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t codedRate = 0;   // decoder rate received, encoder output rate sent
  uint32_t flowingRate = 0; // render rate received, source rate sent
  uint32_t keyFrames = 0;
  uint32_t deltaFrames = 0;
  uint32_t fractionLost = 0;
  uint32_t cumulativeLost = 0;
  uint32_t jitter = 0;
  uint32_t nackPackets = 0;
  uint32_t nackRequests = 0;
  bool blackStream = false;
};

// The video engine's statistics: the camera frame and its scaled form, the
// capture and encoder rates, the three sent streams (720, 360 and 180
// lines) and the 25 received ones, and whether the call runs peer to peer.
struct VideoStatistics {
  uint32_t sourceWidth = 0;
  uint32_t sourceHeight = 0;
  uint32_t scaledWidth = 0;
  uint32_t scaledHeight = 0;
  int32_t sourceRate = 0;
  int32_t preEncoderRate = 0;
  int32_t postEncoderRate = 0;
  VideoStreamStats outgoing[3];
  VideoStreamStats incoming[25];
  bool p2p = false;
};

} // namespace types

namespace meeting {

class ActiveSpeakerManager;
class MeetingConfiguration;
class MeetingSession;

// The key of a session's facade; any other value names none.
enum class MeetingFeatureType : int32_t {
  VoIP = 0,
  ScreenSharing = 1,
  Video = 2,
  Chat = 3,
  Attendees = 4,
  Broadcast = 5,
  RawRTMessages = 6,
  Dialout = 7,
  SoftphoneRecording = 8,
  SubConference = 9,
  AdvancedCall = 10,
};

// What a facade's transmission selects: 0 watch only, 1 present and watch.
using VideoTransmission = int;

class MeetingConfiguration {
public:
  virtual ~MeetingConfiguration() = default;
  // The application's name and three numbers, announced by the client.
  virtual void setAppVersion(const Utils::AppVersion& version) = 0;
  virtual void setAppName(const std::string& name) = 0;
  virtual void setAppVersion(const std::string& version) = 0;
  virtual void setOSName(const std::string& name) = 0;
  // The folder the engine plays its voice prompts from.
  virtual void setPromptsPath(const std::string& path) = 0;
  virtual void setCustomPath(const std::string& path) = 0;
  // host:port, or empty for none; used by the client's later connections.
  virtual void setProxyAddress(const std::string& address) = 0;
  virtual int getDefaultPlayoutDevice() const = 0;
  virtual int getNumberOfPlayoutDevices() const = 0;
  virtual std::string getPlayoutDeviceAtIndex(size_t index) const = 0;
  virtual int getDefaultRecordDevice() const = 0;
  virtual int getNumberOfRecordDevices() const = 0;
  virtual std::string getRecordDeviceAtIndex(size_t index) const = 0;
};

class MeetingClient {
public:
  struct Parameters {
    boost::shared_ptr<IDelegatesConfiguration> delegates;
    std::string resourcesPath;
    bool advancedLogging = false;
  };

  virtual ~MeetingClient() = default;
  virtual bool init(const Parameters& parameters) = 0;
  virtual bool start() = 0;
  virtual bool stop() = 0;
  virtual bool release() = 0;
  virtual bool isStarted() const = 0;
  // Empty while the client is not initialised.
  virtual boost::shared_ptr<MeetingConfiguration> configuration() = 0;
  // Empty until the client has started a session.
  virtual boost::shared_ptr<MeetingSession> getSession() = 0;
  virtual IOServiceProvider* getIOServiceProvider() = 0;
};

// The process-wide meeting client, created on the first call.
boost::shared_ptr<MeetingClient> getMeetingClient();

// What every facade answers first: the session that made it and the
// client's configuration (null before init and after release).
class MeetingFeature {
public:
  virtual MeetingSession* session() { return nullptr; }
  virtual MeetingConfiguration* configuration() { return nullptr; }

protected:
  ~MeetingFeature() = default;
};

// The conference mode of the session's video.
class MeetingVideoFeature : public MeetingFeature {
public:
  // True while more than one stream is received.
  virtual bool hasMultipleVideoStreams() = 0;
  // Throws the engine's exception for a number of streams outside 1 to 25.
  virtual void setConferenceMode(const types::ConferenceMode& mode) = 0;
  virtual types::ConferenceMode getConferenceMode() = 0;
  virtual void enableSelfView(bool enable) = 0;
  virtual void enableSelfMirroring(bool enable) = 0;
  virtual void setReceiveStreamsNumber(int streams) = 0;
  virtual void forceCaptureOveruse(bool force) = 0;
  virtual void enableRenderOveruse(bool enable) = 0;
  // The video source number of an attendee's stream.
  virtual int getVideoSource(types::SessionId id) = 0;
  // 1 gallery, 0 sidebar.
  virtual void setVideoLayout(int layout) = 0;
  virtual int getVideoLayout() = 0;
  virtual void setViewLayoutFormat(const types::VideoSize& minimum,
                                   const types::VideoSize& maximum) = 0;
  virtual void setViewLayoutFlags(int flags) = 0;
  // Pages the sidebar's presenters: forward for a positive count.
  virtual void rewindSecondaryStreams(int count) = 0;
  // Whether the background-effect add-on stayed idle for that long.
  virtual bool isVideoProcessingIdle(int seconds) = 0;
  // The background-effect add-on: whether its client exists, making it for
  // the add-on's channel (false when it cannot be made), and a request for
  // the camera picture (effect 0 switches processing off).
  virtual bool isVideoProcessingInitialized() { return false; }
  virtual bool configureVideoProcessing(const std::string& channel) {
    (void)channel;
    return false;
  }
  virtual void postProcessVideo(PostProcessing::State request) { (void)request; }
  virtual types::VideoStatistics getVideoStatistics() = 0;
  virtual types::ScreenSharingStatistics getScreenSharingStatistics() = 0;

  // The video call, its presenters, dumps, capture and renderers. Commands
  // go to the SDK's I/O thread and return at once; their results come back
  // as video notifications. Without a meeting-client session they do
  // nothing and the queries answer false, 0 or empty, as these defaults do.
  // transmission 1 sends the own camera and receives, 0 receives only.
  virtual void start(int transmission, bool flag) { (void)transmission, (void)flag; }
  void startWatching(bool flag) { start(0, flag); }
  void startPresentingAndWatching(bool flag) { start(1, flag); }
  virtual void stop() {}
  virtual void enableVideo() {}
  virtual void disableVideo(bool forAll) { (void)forAll; }
  virtual void rejectVideo() {}
  virtual bool isVideoAllowed() { return false; }
  virtual bool isVideoEnabled() { return false; }
  virtual bool isVideoCallActive() { return false; }
  // The attendee a source shows; 0 for none.
  virtual types::SessionId getVideoPresenter(unsigned source) {
    (void)source;
    return 0;
  }
  // Pins the attendee to the source; 0 removes the pin.
  virtual void selectVideoPresenter(unsigned source, types::SessionId id) {
    (void)source, (void)id;
  }
  virtual void lockVideoPresenter(unsigned source) { (void)source; }
  virtual void unlockVideoPresenter(unsigned source) { (void)source; }
  virtual void enableBlackFrames(bool enable) { (void)enable; }
  // True when the session is gone.
  virtual bool blackFramesEnabled() { return true; }
  virtual void configureVideoDump(const DumpWriter::Parameters& parameters) { (void)parameters; }
  virtual void setVideoDumpMetadata(const std::string& text) { (void)text; }
  virtual void startVideoDump() {}
  virtual void stopVideoDump() {}
  // Camera capture on the video engine; force also applies it to the call.
  virtual void startVideoCapturing(const kvx::ViE::Device& device,
                                   const kvx::ViE::DevCapability& capability, bool force) {
    (void)device, (void)capability, (void)force;
  }
  virtual void startVideoCapturing(const kvx::ViE::Device& device, unsigned width, unsigned height,
                                   bool force) {
    (void)device, (void)width, (void)height, (void)force;
  }
  virtual void stopVideoCapturing(bool force) { (void)force; }
  virtual bool isVideoCapturingStarted() { return false; }
  // Pure: the device types stay declared only here (the platform layer
  // reads this header without the video engine's).
  virtual std::vector<kvx::ViE::Device> getCaptureDevices() = 0;
  virtual std::vector<kvx::ViE::DevCapability>
  getCaptureCapabilities(const kvx::ViE::Device& device) = 0;
  // The camera and mode in use, and the external source's mode (empty
  // records when the session is gone).
  virtual kvx::ViE::Device getCaptureDevice() = 0;
  virtual kvx::ViE::DevCapability getCaptureCapability() = 0;
  virtual kvx::ViE::DevCapability externalDevCapability() const = 0;
  virtual void onCaptureDevicesNumberChanged() {}
  // Registers a renderer of the engine's frames (nothing without an engine).
  virtual void startVideoRenderer(VideoRenderer* renderer) { (void)renderer; }
  virtual void stopVideoRenderer(VideoRenderer* renderer) { (void)renderer; }
  // Stops the renderer of that number.
  virtual void stopVideoRenderer(unsigned id) { (void)id; }
  // The format the engine renders in (a number of the engine's raw
  // formats); the engine applies it at once.
  virtual void setRenderFormat(int format) { (void)format; }
  // How many presenter slots the layout has; the engine may correct the
  // layout. 0 when the session is gone.
  virtual unsigned presentersStackSize(kvx::ViE::ViewLayout& layout) {
    (void)layout;
    return 0;
  }
  // The external capture source: its mode, and one frame of it (format as
  // for setRenderFormat); false when the frame was not taken.
  virtual void setExternalDevCapability(const kvx::ViE::DevCapability& capability) {
    (void)capability;
  }
  virtual bool handleExternalCaptureFrame(unsigned char* data, unsigned size, int format,
                                          unsigned width, unsigned height) {
    (void)data, (void)size, (void)format, (void)width, (void)height;
    return false;
  }
  // The engine's current frame of the source (empty when none), left
  // unchanged until it is handed back.
  virtual boost::shared_ptr<kvx::ViE::Frame> lockRenderFrame(unsigned source) {
    (void)source;
    return boost::shared_ptr<kvx::ViE::Frame>();
  }
  virtual void unlockRenderFrame(const boost::shared_ptr<kvx::ViE::Frame>& frame) { (void)frame; }
  virtual void enableAutoReceive(bool on) { (void)on; }
  virtual bool isAutoReceiveEnabled() const { return false; }
  // 6 receive streams, or 1; the flag discards the primary stream.
  virtual void setMultipleVideoStreams(bool discardPrimary) { (void)discardPrimary; }
  virtual void setSingleVideoStreams(bool discardPrimary) { (void)discardPrimary; }
  virtual void setDiscardPrimaryStream(bool discard) { (void)discard; }
  // The presenters of a layout, through the video engine; empty without.
  virtual std::vector<unsigned> presentersStack(int layout, unsigned count) {
    (void)layout, (void)count;
    return {};
  }
  virtual bool isVideoPresenter() const { return false; }
  virtual void enableExternalCapture(bool on) { (void)on; }
  virtual void promoteVideoGroup(types::CallRole role, bool allow) { (void)role, (void)allow; }
  virtual bool isVideoEngineStarted() const { return false; }
  virtual void setVideoDumpLocation(const std::string& path) { (void)path; }
  virtual ~MeetingVideoFeature() = default;
};

class MeetingScreenSharingFeature : public MeetingFeature {
public:
  virtual bool isPresenter() const = 0;
  virtual bool isActive() const = 0;
  virtual types::SessionId getPresenterId() const = 0;
  virtual bool isPaused() const = 0;
  virtual void setDesktopSharingEnabled(bool enabled) = 0;
  // The capture follows the selected monitor again.
  virtual void updateDisplayConfiguration() = 0;
  virtual bool isDirector() const = 0;
  virtual types::SessionId getDirectorId() const = 0;
  // Announces local clipboard text to the peer, which fetches it.
  virtual void directorClipboardData(types::SessionId peer) = 0;
  virtual void presenterTakeControl(types::SessionId director) = 0;
  virtual void presenterReleaseControl(types::SessionId director) = 0;
  // Stops receiving the shared screen.
  virtual void stopWatching() {}
  virtual void setScreenMode() {}
  virtual void setWhiteboardMode() {}
  virtual bool isScreenMode() { return false; }
  virtual bool isWhiteboardMode() { return false; }
  virtual void setWhiteboardSize(int width, int height) { (void)width, (void)height; }
  virtual void setRemoteWhiteboardAllowed(bool allowed) { (void)allowed; }
  virtual bool isWhiteboardAllowed() { return false; }
  virtual void requestWhiteboardAction(types::SessionId id, types::WhiteboardAction action) {
    (void)id, (void)action;
  }
  virtual void requestPainter(unsigned painterId) { (void)painterId; }
  // The whiteboard's painter (empty when the session is gone). Pure: the
  // painter stays declared only here.
  virtual RefObj::Ptr<WhiteBoard::Painter> getPainter() = 0;
  // Presenting and watching; true when the session still exists.
  virtual bool startPresenting() { return false; }
  virtual void startWatching() {}
  virtual bool isWatching() { return false; }
  // Stops sharing for the presenter, stops watching for a viewer.
  virtual bool stop() { return false; }
  virtual types::SessionId getPresenterId(int room,
                                          const std::vector<types::SessionId>& excluded) const {
    (void)room, (void)excluded;
    return 0;
  }
  virtual void togglePause() {}
  virtual void toggleSuspended() {}
  virtual bool isDesktopSharingEnabled() const { return false; }
  virtual void setCapturingEnabled(bool enabled) { (void)enabled; }
  virtual bool isCapturingEnabled() const { return false; }
  virtual void promoteAsPresenter(types::SessionId id) { (void)id; }
  virtual void promoteAsPresenterAndTakeControl(types::SessionId id) { (void)id; }
  virtual uint32_t getPromotionState() const { return 0; }
  virtual void cancelPresenterPromotion() {}
  virtual void stopPresenterPromotion() {}
  virtual void takeBackPresenting() {}
  virtual void stopPresenter() {}
  virtual types::SessionId getPromotedId() const { return 0; }
  // Remote control.
  virtual void directorRequest(types::SessionId id) { (void)id; }
  virtual void directorPromote(types::SessionId id) { (void)id; }
  virtual void directorPromoteStatus(types::SessionId id, unsigned status) {
    (void)id, (void)status;
  }
  virtual void directorKeyboardData(types::SessionId id, const std::string& characters, int keyCode,
                                    bool keyDown, bool autorepeat, unsigned modifiers) {
    (void)id, (void)characters, (void)keyCode, (void)keyDown, (void)autorepeat, (void)modifiers;
  }
  virtual void directorMouseData(types::SessionId id, int type, int button, int clicks, int x,
                                 int y, unsigned modifiers) {
    (void)id, (void)type, (void)button, (void)clicks, (void)x, (void)y, (void)modifiers;
  }
  virtual void directorScrollWheelData(types::SessionId id, int deltaX, int deltaY,
                                       unsigned modifiers) {
    (void)id, (void)deltaX, (void)deltaY, (void)modifiers;
  }
  virtual void directorCancelRemoteControl(types::SessionId id) { (void)id; }
  virtual bool isBroadcaster(types::SessionId id) const {
    (void)id;
    return false;
  }
  virtual ~MeetingScreenSharingFeature() = default;
};

// A query's visitor: a read-only snapshot valid for the call; false stops
// the walk. It runs under the attendee registry's shared lock: it must not
// call back into the session (a command that changes the registry on the
// I/O thread would wait for it).
typedef boost::function<bool(MeetingAttendeeReadonly*)> AttendeeVisitor;

class MeetingAttendeeFeature : public MeetingFeature {
public:
  // The attendee (the bundle holding the id); empty when there is none. The
  // id 0 stands for the local client.
  virtual boost::shared_ptr<MeetingAttendeePublic> getAttendee(types::SessionId id) = 0;
  // Calls the visitor once per matching attendee (one call per bundle), in
  // ascending session id, on the caller's thread; false without a session.
  virtual bool queryAttendees(const types::AttendeeQueryParams& params, AttendeeVisitor visitor) {
    (void)params, (void)visitor;
    return false;
  }
  virtual void holdSelfAttendee(bool novoice) { (void)novoice; }
  virtual void unholdSelfAttendee(bool novoice) { (void)novoice; }
  virtual void setAttendeeCustomName(types::SessionId id, const std::string& name,
                                     const std::string& number) {
    (void)id, (void)name, (void)number;
  }
  virtual void reactWithEmoji(types::ReactionType code) { (void)code; }
  virtual void announceActiveSpeaker(bool enabled, bool includeSelf) {
    (void)enabled, (void)includeSelf;
  }
  // 0, or an empty list, when the session is gone.
  virtual types::SessionId getActiveSpeakerAttendee() { return 0; }
  virtual std::vector<types::SessionId> getActiveSpeakers(int count) {
    (void)count;
    return {};
  }
  // The one session of that id (not its bundle); empty when there is none.
  virtual boost::shared_ptr<MeetingAttendeePublic> getBridgeAttendee(types::SessionId id) {
    (void)id;
    return boost::shared_ptr<MeetingAttendeePublic>();
  }
  // The id under which the per-person view shows that session: the main
  // session of the bundle holding it, else its own; 0 when there is none.
  virtual types::SessionId getPersonId(types::SessionId id) const {
    (void)id;
    return 0;
  }
  virtual uint32_t getAttendeeSpeakerLevel(types::SessionId id) const {
    (void)id;
    return 0;
  }
  virtual ActiveSpeakerState getAttendeeSpeakerState(types::SessionId id) const {
    (void)id;
    return static_cast<ActiveSpeakerState>(0);
  }
  virtual void setAttendeeSpeakerState(types::SessionId id, ActiveSpeakerState state) {
    (void)id, (void)state;
  }
  virtual ~MeetingAttendeeFeature() = default;
};

// The in-meeting chat; each send answers the request id that the chat
// notifications later report.
class MeetingChatFeature : public MeetingFeature {
public:
  virtual unsigned sendPrivateMessage(types::SessionId to, const std::string& text) = 0;
  virtual unsigned sendBroadcastMessage(unsigned roleMask, const std::string& text) = 0;
  virtual unsigned sendRoomMessage(int room, const std::string& text) = 0;
  virtual ~MeetingChatFeature() = default;
};

// Recordings and presentations played into the meeting.
class MeetingBroadcastFeature : public MeetingFeature {
public:
  // Stops the recording broadcast, then the presentation.
  virtual void stop() = 0;
  virtual void startRecording(const std::string& url, bool withEngine,
                              const std::string& password) {
    (void)url, (void)withEngine, (void)password;
  }
  virtual void playRecording() {}
  virtual void pauseRecording() {}
  virtual void seekRecording(unsigned position) { (void)position; }
  virtual unsigned getRecordingDuration() { return 0; }
  virtual unsigned getRecordingProgress() { return 0; }
  virtual std::string getResourceAudioUrl() { return std::string(); }
  virtual std::string getResourceVistrelUrl() { return std::string(); }
  virtual void startPresentation(const std::string& url) { (void)url; }
  virtual void showPresentationPage(const std::string& page) { (void)page; }
  virtual std::string getPresentationUrl() { return std::string(); }
  virtual std::string getPresentationPageUrl() { return std::string(); }
  virtual types::BroadcasterState getState() { return static_cast<types::BroadcasterState>(0); }
  virtual ~MeetingBroadcastFeature() = default;
};

// Breakout rooms.
class SubConferenceFeature : public MeetingFeature {
public:
  virtual void createRooms(int count) = 0;
  virtual void closeAllRooms() = 0;
  virtual void updateRooms(const std::set<int>& rooms) = 0;
  virtual void setRoomTimeout(int room, unsigned timeout, bool closeOnTimeout) = 0;
  virtual ~SubConferenceFeature() = default;
};

// The recording of a soft-phone call.
class SoftphoneRecordingFeature : public MeetingFeature {
public:
  virtual void startRecording(const std::string& callId, const std::string& number,
                              const std::string& name) = 0;
  virtual void stopRecording() = 0;
  virtual void toggleRecording() {}
  // The client's own session.
  virtual bool isRecordingActive() const { return false; }
  virtual bool isRecordingActive(types::SessionId id) const {
    (void)id;
    return false;
  }
  virtual ~SoftphoneRecordingFeature() = default;
};

// A call kept beyond the meeting that placed it.
class MeetingAdvancedCallFeature : public MeetingFeature {
public:
  virtual bool hasRetainedCall() const { return false; }
  virtual void retainCall() {}
  virtual void hangupCall(bool active, bool retained) { (void)active, (void)retained; }
  virtual ~MeetingAdvancedCallFeature() = default;
};

// RT text sent to the bridge as it stands.
class RawRTMessagesFeature : public MeetingFeature {
public:
  virtual void sendMessage(const std::string& text) { (void)text; }
  virtual ~RawRTMessagesFeature() = default;
};

// Telephone attendees the bridge dials out to.
class DialoutFeature : public MeetingFeature {
public:
  virtual void request(const std::string& peerNumber, const std::string& didNumber,
                       const std::string& accessCode, const std::string& pin) {
    (void)peerNumber, (void)didNumber, (void)accessCode, (void)pin;
  }
  virtual void drop(types::SessionId id) { (void)id; }
  virtual ~DialoutFeature() = default;
};

// What the voice engine's audio device layer sees: loudspeakers (playout)
// and microphones (record), names in UTF-8 (empty when the engine is not
// available), and the index of the system's default of each (a value
// outside the list means none).
class MeetingVoIPFeature : public MeetingFeature {
public:
  virtual int getNumberOfPlayoutDevices() const = 0;
  virtual std::string getPlayoutDeviceAtIndex(size_t index) const = 0;
  virtual int getDefaultPlayoutDevice() const = 0;
  virtual int getNumberOfRecordDevices() const = 0;
  virtual std::string getRecordDeviceAtIndex(size_t index) const = 0;
  virtual int getDefaultRecordDevice() const = 0;
  // Device tests (their results come as VoIP events) and the client's short
  // sounds (device -1: the current playout device). The session proxy's
  // facade does them; a feature without a voice engine does nothing.
  virtual void checkPlayoutDevice(int index) { (void)index; }
  virtual void checkRecordDevice(int index) { (void)index; }
  virtual void checkPlayoutDeviceByName(const std::string& name, const std::string& defaultName) {
    (void)name, (void)defaultName;
  }
  virtual void checkRecordDeviceByName(const std::string& name, const std::string& defaultName) {
    (void)name, (void)defaultName;
  }
  virtual void stopDevicesCheck() {}
  // The devices in use (indexes into the lists above; -1 without a voice
  // engine) and their choice by name: the device the name stands for by
  // the shared device-name rule (Utils/DeviceNames.h), else the one the
  // default name stands for, else device 0.
  virtual int getPlayoutDevice() const { return -1; }
  virtual int getRecordDevice() const { return -1; }
  virtual void setPlayoutDeviceByName(const std::string& name, const std::string& defaultName) {
    (void)name, (void)defaultName;
  }
  virtual void setRecordDeviceByName(const std::string& name, const std::string& defaultName) {
    (void)name, (void)defaultName;
  }
  // Volumes in percent.
  virtual int getPlayoutVolume() const { return 0; }
  virtual void setPlayoutVolume(int volume) { (void)volume; }
  virtual int getRecordVolume() const { return 0; }
  virtual void setRecordVolume(int volume) { (void)volume; }
  // The voice-quality filters.
  virtual void enableNoiseSuppression(bool enable, kvx::VoE::VQEConfig::NsLevel level) {
    (void)enable, (void)level;
  }
  virtual void enableAutomaticGainControl(bool enable, kvx::VoE::VQEConfig::AgcMode mode) {
    (void)enable, (void)mode;
  }
  virtual void enableEchoCancellation(bool enable, kvx::VoE::VQEConfig::EcMode mode) {
    (void)enable, (void)mode;
  }
  // The filters' state: false, the outputs untouched, when it could not be
  // read (no voice engine, or it did not answer).
  virtual bool getAutomaticGainControlStatus(bool& enabled,
                                             kvx::VoE::VQEConfig::AgcMode& mode) const {
    (void)enabled, (void)mode;
    return false;
  }
  virtual bool getNoiseSuppressionStatus(bool& enabled, kvx::VoE::VQEConfig::NsLevel& level) const {
    (void)enabled, (void)level;
    return false;
  }
  virtual bool getEchoCancellationStatus(bool& enabled, kvx::VoE::VQEConfig::EcMode& mode) const {
    (void)enabled, (void)mode;
    return false;
  }
  // Whether the voice engine may run.
  virtual void setVoiceEngineActivated(bool activated) { (void)activated; }
  virtual bool getVoiceEngineActivated() { return false; }
  virtual bool isAudioEngineStarted() { return false; }
  virtual void playFile(const std::string& name, int device, bool loop, float volume) {
    (void)name, (void)device, (void)loop, (void)volume;
  }
  virtual void stopPlayingFile() {}
  // The audio call: start and stop answer whether the session still exists.
  virtual bool start() { return false; }
  virtual bool stop() { return false; }
  virtual bool isVoIPCallActive() { return false; }
  // The local microphone.
  virtual bool isVoIPCallMuted() { return false; }
  virtual void toggleClientMute() {}
  virtual bool setSoftMuteMode(unsigned mode) {
    (void)mode;
    return false;
  }
  virtual unsigned getSoftMuteMode() { return 0; }
  virtual void sendDTMFCommand(const std::string& command) { (void)command; }
  virtual bool isClientMuted() const { return false; }
  // The voice engine's devices, checks and sound sharing, through the
  // session's voice-engine proxy: the defaults below without one.
  virtual void setPlayoutDevice(size_t index) { (void)index; }
  virtual void setRecordDevice(size_t index) { (void)index; }
  virtual void stopPlayoutDevicesCheck() {}
  virtual void stopRecordDevicesCheck() {}
  virtual void restartAudioDevices() {}
  virtual void setSoundSharingDeviceName(const std::string& name) { (void)name; }
  virtual bool setSoundSharingEnabled(bool enabled) {
    (void)enabled;
    return false;
  }
  virtual bool isSoundSharingEnabled() { return false; }
  virtual bool setSoundSharingPaused(bool paused) {
    (void)paused;
    return false;
  }
  virtual bool isSoundSharingPaused() { return false; }
  virtual bool isAutomaticGainControlEnabled() const { return false; }
  virtual bool isNoiseSuppressionEnabled() const { return false; }
  virtual void toggleClientHold() {}
  virtual bool isClientOnHold() { return false; }
  virtual void setWelcomePromptEnabled(bool enabled) { (void)enabled; }
  virtual void saveBundle() {}
  virtual void restoreBundle(const std::string& bundle) { (void)bundle; }
  virtual ~MeetingVoIPFeature() = default;
};

class MeetingSession {
public:
  virtual ~MeetingSession() = default;
  // The facades, owned by the session.
  virtual MeetingScreenSharingFeature* screen() = 0;
  virtual MeetingAttendeeFeature* attendees() = 0;
  // Null when the session has no voice engine to ask.
  virtual MeetingVoIPFeature* voip() { return nullptr; }
  virtual bool start(const MeetingSessionParameters& parameters) = 0;
  // Leaves a running meeting; true when there was one to stop.
  virtual bool close() = 0;
  virtual bool isActive() = 0;
  virtual types::SessionId getClientId() const = 0;
  // The video facade; null where the session offers none.
  virtual MeetingVideoFeature* video() { return nullptr; }
  // Ends the conference for everyone.
  virtual void stopConference() {}

  // Commands go to the SDK's I/O thread and return at once; queries wait
  // for the answer. Without a configured meeting client they do nothing and
  // answer false or 0, as these defaults do.
  virtual types::CallRole getClientRole() const { return static_cast<types::CallRole>(0); }
  virtual uint32_t getConferenceId() const { return 0; }
  virtual uint64_t getConferenceNumber() const { return 0; }
  virtual void muteGroup(types::MutePolicy policy, types::CallRole role) {
    (void)policy, (void)role;
  }
  virtual void holdGroup(bool hold, types::CallRole role) { (void)hold, (void)role; }
  virtual GroupState getGroupState(types::CallRole role) {
    (void)role;
    return GroupState();
  }
  virtual void setQAMode(bool on) { (void)on; }
  virtual bool isQAMode() { return false; }
  virtual void qaTalkNext() {}
  virtual void qaClearQueue() {}
  virtual void toggleLock() {}
  virtual bool isLocked() { return false; }
  virtual void setModerator(const std::string& pin) { (void)pin; }
  virtual bool providePassword(const std::string& password) {
    (void)password;
    return false;
  }
  virtual void setConferenceAttribute(const Attribute& attribute) { (void)attribute; }
  // Type 0 and value 0 when the session is gone.
  virtual Attribute getConferenceAttribute(types::ConferenceAttributeType type) {
    (void)type;
    return Attribute();
  }
  virtual void setLobbyMode(types::LobbyMode mode) { (void)mode; }
  virtual void toggleRecording() {}
  virtual void deleteTimer(uint64_t timerId) { (void)timerId; }
  // The further facades, owned by the session; null where it offers none.
  virtual MeetingChatFeature* chat() { return nullptr; }
  virtual MeetingBroadcastFeature* broadcast() { return nullptr; }
  virtual SubConferenceFeature* subconference() { return nullptr; }
  virtual SoftphoneRecordingFeature* recording() { return nullptr; }
  virtual RawRTMessagesFeature* rt() { return nullptr; }
  virtual DialoutFeature* dialout() { return nullptr; }
  virtual MeetingAdvancedCallFeature* advancedCall() { return nullptr; }

  virtual bool isRecordingActive() const { return false; }
  virtual bool isRecordingAllowed() const { return false; }
  virtual void qaRequest(types::SessionId id, bool raise) { (void)id, (void)raise; }
  virtual void qaAllowTalk(types::SessionId id, bool allow) { (void)id, (void)allow; }
  virtual types::MeetingId getMeetingId() const { return types::MeetingId(); }
  virtual std::string getGUID() const { return std::string(); }
  virtual uint32_t getClientExtraRole() const { return 0; }
  virtual types::MediaFlags getClientMedias() const { return 0; }
  virtual bool hasMedia() const { return false; }
  virtual std::string getCallingName() const { return std::string(); }
  // The attendees of a room (any value below -1: every room).
  virtual uint32_t getAttendeesCount(int room) const {
    (void)room;
    return 0;
  }
  virtual bool isOnHold() const { return false; }
  // Empty until the active-speaker seats exist.
  virtual boost::shared_ptr<ActiveSpeakerManager> getActiveSpeakerManager() {
    return boost::shared_ptr<ActiveSpeakerManager>();
  }
  // Seconds since 1970 of the conference's creation; 0 when unknown.
  virtual uint32_t getConferenceCreationDateTime() { return 0; }
  virtual void dialout(const std::string& peerNumber, const std::string& didNumber,
                       const std::string& accessCode, const std::string& pin) {
    (void)peerNumber, (void)didNumber, (void)accessCode, (void)pin;
  }
  virtual void dialoutDrop(types::SessionId id) { (void)id; }
  virtual void setCallDropTimer(unsigned seconds, types::SessionId id) { (void)seconds, (void)id; }
  virtual void setConferenceDropTimer(unsigned seconds) { (void)seconds; }
  virtual void setAppData(const std::string& data) { (void)data; }
};

} // namespace meeting
} // namespace tvrq
