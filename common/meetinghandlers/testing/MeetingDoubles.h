#pragma once

// What the meeting handlers' tests (and the issues after them) build on:
// a recording window host, a recording application UI whose audio session is
// the windows' recording stand-in, and a fake meeting session installed
// through the SDK facade's test seam. The fake session keeps attendees by
// session id (queries visit them in ascending id, a bundle once at its own
// id), answers what the test sets and records every command as one line
// ("muteGroup 1 2", "attendee 7 mute"); its audio and video facades record
// theirs with a "voip." or "video " prefix.

#include "UI/IAppUI.h"
#include "UI/IUserInterfaceHost.h"
#include "ViE/Types.h"
#include "proxies/MeetingAttendeePublic.h"
#include "proxies/MeetingClient.h"

#include <boost/shared_ptr.hpp>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class AudioSession;

namespace meetingdoubles {

// "name {json}" per event; SendEventSync's as "sync name {json}".
class RecordingHost : public IUserInterfaceHost {
public:
  void Initialize(const sciter::value&) override {}
  void SendEvent(const std::u16string& name, const sciter::value& data) override;
  void SendEventSync(const std::u16string& name, const sciter::value& data) override;
  GtkWidget* GetWindow() override { return nullptr; }
  sciter::value call(const char*) override { return sciter::value(); }
  sciter::value call(const char*, const sciter::value&) override { return sciter::value(); }

  std::vector<std::string> events;
  std::vector<std::string> names() const; // the events' names only
  std::vector<sciter::value> data;        // each event's data as given
  void clear() {
    events.clear();
    data.clear();
  }
};

// The application UI: ready while it exists; its audio session is made on
// first request (null when `audio` is false); sendEvent recorded as the
// host records.
class RecordingAppUI : public IAppUI {
public:
  explicit RecordingAppUI(bool audio = true);
  ~RecordingAppUI() override;

  std::vector<std::string> events;
  bool audio;

  boost::shared_ptr<AudioSession> getAudioSession() override;
  void sendEvent(const std::u16string& name, const sciter::value& data) override;

  void joinMeeting() override {}
  void hostMeeting() override {}
  void recordMeeting() override {}
  void leaveMeeting() override {}
  void videoDump() override {}
  void stopConference() override {}
  void about() override {}
  void showSplashScreen() override {}
  void showTeamChat() override {}
  bool isBusy() override { return false; }
  bool isInMeeting() override { return false; }
  bool exit(bool, bool) override { return false; }
  void showPreferences(const std::string&) override {}
  void applyCommandLine(sciter::value&) override {}
  void updatedRects(sciter::value&) override {}
  void showTutorial() override {}
  void viewWall() override {}
  void showCameraController() override {}
  void systemSessionSuspended() override {}
  void systemSessionResumed() override {}
  void systemSessionLocked() override {}
  void systemSessionUnlocked() override {}
  void showDialPad() override {}
  void showVideoStatistics() override {}
  void reportAProblem() override {}
  bool isModalWindowShown() override { return false; }
  sciter::value getUQ() override { return sciter::value(); }
  void notifyAppActivated(bool) override {}
  void notifyViewerSwitched(bool) override {}
  std::string getLocalizedString(const std::string& key) override { return key; }
  std::u16string getLocalizedString(const std::u16string& key) override { return key; }
  UILocale getLocale() override { return UILocale(); }

private:
  boost::shared_ptr<AudioSession> m_audio;
};

class FakeSession;

// One attendee (or bundle) of the fake session; the test sets the fields.
class FakeAttendee : public tvrq::MeetingAttendeePublic {
public:
  FakeAttendee(FakeSession* session, tvrq::types::SessionId id) : session(session), id(id) {}

  FakeSession* session;
  tvrq::types::SessionId id;
  // The id of the bundle that holds this session (0: none); a query reports
  // a bundle once, at the session whose id is the bundle's.
  tvrq::types::SessionId bundle = 0;
  bool customized = false, local = false, muted = false, actualMute = false, holdFlag = false;
  bool lobby = false, broadcaster = false, console = false, audio = true, bundling = false;
  bool videoPresenter = false;
  int selfMute = 0, moderatorMute = 0, qaMute = 0;
  int room = -1, role = 2, extraRole = 2, origin = 0;
  int audioKey = 0;
  unsigned mediaFlags = 1, tags = 0, createTime = 0, level = 0;
  unsigned speakerState = 0; // a tvrq::ActiveSpeakerState
  int reaction = 0;
  uint64_t subscription = 0;
  std::string name, phone, called, primary, secondary;

  bool hasCustomizedName() const override { return customized; }
  bool isAlive() const override { return true; }
  bool isLocalAttendee() const override { return local; }
  tvrq::types::SessionId getId() const override { return id; }
  tvrq::types::AudioKey getAudioKey() const override { return audioKey; }
  std::string getDisplayName() const override { return name; }
  std::string getName() const override { return name; }
  std::string getPhoneNumber() const override { return phone; }
  std::string getCalledNumber() const override { return called; }
  tvrq::types::MediaFlags getMediaFlags() const override { return mediaFlags; }
  tvrq::types::CallRole getRole() const override {
    return static_cast<tvrq::types::CallRole>(role);
  }
  tvrq::types::CallRole getExtraRole() const override {
    return static_cast<tvrq::types::CallRole>(extraRole);
  }
  tvrq::types::CallTags getTags() const override { return tags; }
  tvrq::types::CallOrigin getOrigin() const override {
    return static_cast<tvrq::types::CallOrigin>(origin);
  }
  uint32_t getCreateTime() const override { return createTime; }
  bool hasVideoEnabled() const override { return false; }
  bool isVideoAllowed() const override { return false; }
  bool isMuted() const override { return muted; }
  bool hasMuteActual() const override { return actualMute; }
  bool hasMuteStrict() const override { return false; }
  tvrq::types::MutePolicy hasMuteSelf() const override {
    return static_cast<tvrq::types::MutePolicy>(selfMute);
  }
  tvrq::types::MutePolicy hasMuteModerator() const override {
    return static_cast<tvrq::types::MutePolicy>(moderatorMute);
  }
  tvrq::types::MutePolicy hasMuteQA() const override {
    return static_cast<tvrq::types::MutePolicy>(qaMute);
  }
  bool hasHold() const override { return holdFlag; }
  bool hasHoldSelf() const override { return false; }
  bool hasHoldModerator() const override { return false; }
  int conferenceRoom() const override { return room; }
  bool isInRoom(int r) const override { return r < -1 || r == room; }
  bool hasQARequest() const override { return false; }
  bool hasQATalk() const override { return false; }
  std::string getPrimaryIdentifier() const override { return primary; }
  std::string getSecondaryIdentifier() const override { return secondary; }
  uint32_t getSpeakerLevel() const override { return level; }
  bool isIdle() const override { return true; }
  bool isPassive() const override { return false; }
  bool isActive() const override { return false; }
  tvrq::ActiveSpeakerState getActiveSpeakerState() const override {
    return static_cast<tvrq::ActiveSpeakerState>(speakerState);
  }
  boost::posix_time::ptime getActiveSpeakerUpdateTime() const override {
    return boost::posix_time::ptime();
  }
  bool hasAudio() const override { return audio; }
  bool hasScreenSharing() const override { return false; }
  bool hasVideo() const override { return false; }
  bool isScreenSharingPresenter() const override { return false; }
  bool isVideoPresenter() const override { return videoPresenter; }
  bool hasBundling() const override { return bundling; }
  uint64_t subscriptionID() const override { return subscription; }
  bool isBroadcaster() const override { return broadcaster; }
  uint32_t getBroadcasterType() const override { return 0; }
  bool isModeratorConsole() const override { return console; }
  tvrq::types::ReactionType reactionEmoji() const override {
    return static_cast<tvrq::types::ReactionType>(reaction);
  }
  bool hasReaction() const override { return false; }
  bool isInLobby() const override { return lobby; }

  std::size_t bundleSize() const override { return 1; }
  bool isBundledWith(tvrq::types::SessionId other) const override { return other == id; }
  void drop() override;
  void mute() override;
  void unmute() override;
  void muteWithPrompt(bool prompt) override;
  void unmuteWithPrompt(bool prompt) override;
  void hold() override;
  void unhold() override;
  void promoteAsPresenter() override;
  void promoteAsDirector() override;
  void setCustomName(const std::string& text) override;
  void setCallingNumber(const std::string& text) override;
  void qaRequest(bool on) override;
  void qaAllowTalk(bool on) override;
  void reactWithEmoji(tvrq::types::ReactionType reaction) override;
  void requestRole(tvrq::types::CallRole r) override;
  void enterSubconference(int r) override;
  void leaveSubconference() override;
  void lobbyAdmit() override;
  void lobbyReject() override;
  void setActiveSpeakerState(tvrq::ActiveSpeakerState) override {}

private:
  void note(const std::string& what);
};

// The session's video facade: answers what the test sets, records its
// commands into the session's calls ("video start 1 1"), hands out the
// render frame set per source (counting locks and unlocks) and keeps the
// registered renderers. Safe on any thread.
class FakeVideo : public tvrq::meeting::MeetingVideoFeature {
public:
  explicit FakeVideo(FakeSession* owner) : owner(owner) {}
  FakeSession* owner;

  std::mutex lock; // guards everything below against engine-like threads
  bool allowed = true, enabled = true, callActive = false, blackFrames = false;
  bool capturing = false;
  int layout = 0;
  tvrq::types::ConferenceMode mode; // the last one set
  std::map<unsigned, tvrq::types::SessionId> presenters;
  std::vector<kvx::ViE::Device> devices;
  std::vector<kvx::ViE::DevCapability> capabilities;
  std::map<unsigned, boost::shared_ptr<kvx::ViE::Frame>> frames;
  int locks = 0, unlocks = 0;
  std::set<tvrq::VideoRenderer*> renderers;
  int rendererStarts = 0;

  void setFrame(unsigned source, const boost::shared_ptr<kvx::ViE::Frame>& frame);

  bool hasMultipleVideoStreams() override { return false; }
  void setConferenceMode(const tvrq::types::ConferenceMode& m) override {
    std::lock_guard<std::mutex> l(lock);
    mode = m;
  }
  tvrq::types::ConferenceMode getConferenceMode() override {
    std::lock_guard<std::mutex> l(lock);
    return mode;
  }
  void enableSelfView(bool) override {}
  void enableSelfMirroring(bool) override {}
  void setReceiveStreamsNumber(int) override {}
  void forceCaptureOveruse(bool) override {}
  void enableRenderOveruse(bool) override {}
  int getVideoSource(tvrq::types::SessionId) override { return 0; }
  void setVideoLayout(int l) override { layout = l; }
  int getVideoLayout() override;
  void setViewLayoutFormat(const tvrq::types::VideoSize&, const tvrq::types::VideoSize&) override {}
  void setViewLayoutFlags(int) override {}
  void rewindSecondaryStreams(int) override {}
  bool isVideoProcessingIdle(int) override { return true; }
  bool isVideoProcessingInitialized() override;
  bool configureVideoProcessing(const std::string& channel) override;
  void postProcessVideo(PostProcessing::State request) override;
  tvrq::types::VideoStatistics getVideoStatistics() override { return {}; }
  tvrq::types::ScreenSharingStatistics getScreenSharingStatistics() override { return {}; }

  void start(int transmission, bool flag) override;
  void stop() override;
  void enableVideo() override;
  void disableVideo(bool forAll) override;
  void rejectVideo() override;
  bool isVideoAllowed() override;
  bool isVideoEnabled() override;
  bool isVideoCallActive() override;
  tvrq::types::SessionId getVideoPresenter(unsigned source) override;
  void selectVideoPresenter(unsigned source, tvrq::types::SessionId id) override;
  void lockVideoPresenter(unsigned source) override;
  void unlockVideoPresenter(unsigned source) override;
  void enableBlackFrames(bool enable) override;
  bool blackFramesEnabled() override;
  void configureVideoDump(const DumpWriter::Parameters& parameters) override;
  void setVideoDumpMetadata(const std::string& text) override;
  void startVideoDump() override;
  void stopVideoDump() override;
  void startVideoCapturing(const kvx::ViE::Device& device,
                           const kvx::ViE::DevCapability& capability, bool force) override;
  void startVideoCapturing(const kvx::ViE::Device& device, unsigned width, unsigned height,
                           bool force) override;
  void stopVideoCapturing(bool force) override;
  bool isVideoCapturingStarted() override;
  std::vector<kvx::ViE::Device> getCaptureDevices() override;
  std::vector<kvx::ViE::DevCapability> getCaptureCapabilities(const kvx::ViE::Device&) override;
  kvx::ViE::Device getCaptureDevice() override { return kvx::ViE::Device(); }
  kvx::ViE::DevCapability getCaptureCapability() override { return kvx::ViE::DevCapability(); }
  kvx::ViE::DevCapability externalDevCapability() const override {
    return kvx::ViE::DevCapability();
  }
  void onCaptureDevicesNumberChanged() override;
  void startVideoRenderer(tvrq::VideoRenderer* renderer) override;
  using tvrq::meeting::MeetingVideoFeature::stopVideoRenderer;
  void stopVideoRenderer(tvrq::VideoRenderer* renderer) override;
  boost::shared_ptr<kvx::ViE::Frame> lockRenderFrame(unsigned source) override;
  void unlockRenderFrame(const boost::shared_ptr<kvx::ViE::Frame>& frame) override;
  tvrq::meeting::MeetingSession* session() override;

private:
  void note(const std::string& what);
};

class FakeSession : public tvrq::meeting::MeetingSession {
public:
  FakeSession();
  ~FakeSession() override;

  // What the session answers.
  bool active = true;
  tvrq::types::SessionId clientId = 0;
  int clientRole = 2;
  uint32_t conferenceId = 0;
  uint64_t conferenceNumber = 0;
  bool qaMode = false, locked = false;
  std::map<int, tvrq::GroupState> groups;
  uint32_t ssPolicy = 1;
  // The call.
  bool callActive = false, micMuted = false, voipStartAnswer = true;
  unsigned softMute = 0;
  bool softMuteAnswer = true;
  // The chat's next request id, and the active speakers.
  unsigned nextRequest = 1;
  tvrq::types::SessionId activeSpeaker = 0;
  std::vector<tvrq::types::SessionId> speakers;
  // The audio devices the voice engine sees (names; the defaults and the
  // ones in use as indexes, -1 for none), the volumes and switches. A
  // choice by name takes the device the name stands for by the shared
  // device-name rule, else the default name's, else device 0.
  std::vector<std::string> playoutDevices, recordDevices;
  int defaultPlayout = -1, defaultRecord = -1;
  int playoutDevice = -1, recordDevice = -1;
  int playoutVolume = 0, recordVolume = 0;
  bool voiceEngineActivated = false, audioEngineStarted = false;
  // The background-effect add-on's client.
  bool videoProcessing = false;
  // Screen sharing: whether this client presents, sharing is on, who presents.
  bool screenPresenter = false, screenActive = false;
  tvrq::types::SessionId presenterId = 0;
  bool screenMode = false, screenWatching = false, whiteboardAllowed = false;
  uint32_t promotionState = 0;
  bool soundSharing = false, soundPaused = false;
  // What the call answers when sound sharing is switched on.
  bool soundSharingAnswer = true;
  // Whether the optional facades exist.
  bool hasVoip = true, hasChat = true, hasBroadcast = true, hasRooms = true, hasRecording = true;
  bool hasVideo = true;
  FakeVideo& fakeVideo();
  // The active-speaker seats the session hands out (none by default).
  boost::shared_ptr<tvrq::meeting::ActiveSpeakerManager> speakerManager;
  // Hands out the real seats over this session: they learn the client's id
  // and role from it, show every attendee and read its live attendees.
  void useRealSeats();
  boost::shared_ptr<tvrq::meeting::ActiveSpeakerManager> getActiveSpeakerManager() override {
    return speakerManager;
  }

  // Adds (or returns) the attendee of that id.
  FakeAttendee& attendee(tvrq::types::SessionId id);
  void removeAttendee(tvrq::types::SessionId id);
  std::map<tvrq::types::SessionId, boost::shared_ptr<FakeAttendee>> attendeesById;

  std::vector<std::string> calls;
  void record(const std::string& call) {
    std::lock_guard<std::mutex> lock(callsLock);
    calls.push_back(call);
  }
  std::mutex callsLock;

  tvrq::meeting::MeetingScreenSharingFeature* screen() override;
  tvrq::meeting::MeetingAttendeeFeature* attendees() override;
  tvrq::meeting::MeetingVoIPFeature* voip() override;
  tvrq::meeting::MeetingVideoFeature* video() override;
  bool start(const tvrq::MeetingSessionParameters&) override { return true; }
  bool close() override {
    record("close");
    return true;
  }
  bool isActive() override { return active; }
  tvrq::types::SessionId getClientId() const override { return clientId; }
  tvrq::types::CallRole getClientRole() const override {
    return static_cast<tvrq::types::CallRole>(clientRole);
  }
  uint32_t getConferenceId() const override { return conferenceId; }
  uint64_t getConferenceNumber() const override { return conferenceNumber; }
  void muteGroup(tvrq::types::MutePolicy policy, tvrq::types::CallRole role) override;
  void holdGroup(bool hold, tvrq::types::CallRole role) override;
  tvrq::GroupState getGroupState(tvrq::types::CallRole role) override;
  void setQAMode(bool on) override;
  bool isQAMode() override { return qaMode; }
  void qaTalkNext() override { record("qaTalkNext"); }
  void qaClearQueue() override { record("qaClearQueue"); }
  void toggleLock() override { record("toggleLock"); }
  bool isLocked() override { return locked; }
  void setModerator(const std::string& pin) override { record("setModerator " + pin); }
  bool providePassword(const std::string& password) override;
  void setConferenceAttribute(const tvrq::meeting::Attribute& attribute) override;
  tvrq::meeting::Attribute
  getConferenceAttribute(tvrq::types::ConferenceAttributeType type) override;
  void setLobbyMode(tvrq::types::LobbyMode mode) override;
  void toggleRecording() override { record("toggleRecording"); }
  void deleteTimer(uint64_t timerId) override { record("deleteTimer " + std::to_string(timerId)); }
  void dialout(const std::string& number, const std::string& didNumber,
               const std::string& accessCode, const std::string& pin) override {
    record("dialout " + number + " " + didNumber + " " + accessCode + " " + pin);
  }
  void dialoutDrop(tvrq::types::SessionId id) override {
    record("dialoutDrop " + std::to_string(id));
  }
  tvrq::meeting::MeetingChatFeature* chat() override;
  tvrq::meeting::MeetingBroadcastFeature* broadcast() override;
  tvrq::meeting::SubConferenceFeature* subconference() override;
  tvrq::meeting::SoftphoneRecordingFeature* recording() override;

private:
  struct Features;
  Features* m_features;
};

// Installs a fake session through the SDK facade's seam for its lifetime
// (null: the facade answers no session).
class SessionScope {
public:
  explicit SessionScope(boost::shared_ptr<FakeSession> session);
  ~SessionScope();
  SessionScope(const SessionScope&) = delete;
  SessionScope& operator=(const SessionScope&) = delete;
};

// The JSON text of a value, as the recording host writes it.
std::string json(const sciter::value& v);

} // namespace meetingdoubles
