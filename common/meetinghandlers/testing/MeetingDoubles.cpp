/*
 * Answers meeting code under test from plain fields that the test sets, and logs the commands it
 * receives as text lines that the test can compare. A call reaches the fake session through the
 * SDK facade's override, goes on to a small feature object or an attendee, and ends in the
 * session's shared call list. The feature objects hold no meeting data of their own except the
 * video one, which keeps its state under its own mutex; the others read and write the session
 * through a raw pointer. Window and application events go to separate lists in the recording
 * hosts. The override must be installed before the code under test asks for a session, and the
 * session must outlive the feature pointers it hands out.
 */
#include "MeetingDoubles.h"

#include <boost/make_shared.hpp>

#include "SDK/SdkAPI.h"
#include "UI/handlers/UIUtil.h"
#include "UIValue/TextConvert.h"
#include "Utils/DeviceNames.h"
#include "WhiteBoard/Painter.h"
#include "proxies/ActiveSpeakerManager2.h"
#include "proxies/ConferenceAttribute.h"

namespace meetingdoubles {

// Both hosts build their event lines with this, so a change in the literal format changes the
// strings that tests compare, and names() depends on where the first brace falls.
std::string json(const sciter::value& v) {
  return aux::w2utf(v.to_string(sciter::ConvertJsonLiteral));
}

// ---- hosts ----

void RecordingHost::SendEvent(const std::u16string& name, const sciter::value& d) {
  events.push_back(aux::w2utf(name) + " " + json(d));
  data.push_back(d);
}

// The prefix is the only mark that tells a synchronous event from a plain one. Both kinds go into
// the same two lists, so events[i] and data[i] describe the same event and the order of arrival is
// kept.
void RecordingHost::SendEventSync(const std::u16string& name, const sciter::value& d) {
  events.push_back("sync " + aux::w2utf(name) + " " + json(d));
  data.push_back(d);
}

// Cuts each line at the last space that is not after the first brace. For "sync onMute {...}" the
// brace is at 12 and the space at 11, which leaves "sync onMute", so the prefix stays part of the
// name. With no brace in the line the search runs from the end, and "ready 5" gives "ready".
std::vector<std::string> RecordingHost::names() const {
  std::vector<std::string> out;
  for (const std::string& e : events) {
    const size_t at = e.rfind(' ', e.find('{'));
    out.push_back(e.substr(0, at));
  }
  return out;
}

// The instance is published before the status turns to Ready, so code that waits for Ready finds a
// pointer. Both are shared state: a second object alive at the same time would take the first
// one's place.
RecordingAppUI::RecordingAppUI(bool withAudio) : audio(withAudio) {
  c_xInstance = this;
  c_xStatus.setStatus(UIStatus::Ready);
}

// Undone in the reverse order, so the status no longer says Ready when the pointer goes. The
// pointer is cleared whichever object it holds, so one of these must be gone before the next is
// made.
RecordingAppUI::~RecordingAppUI() {
  c_xStatus.setStatus(UIStatus::NotReady);
  c_xInstance = nullptr;
}

// The flag is read on each call, so a test can switch audio off later and get null even though a
// session was already made. Switching it on again returns that same session, not a new one.
boost::shared_ptr<AudioSession> RecordingAppUI::getAudioSession() {
  if (!audio) return nullptr;
  if (!m_audio) m_audio.reset(new AudioSession());
  return m_audio;
}

void RecordingAppUI::sendEvent(const std::u16string& name, const sciter::value& d) {
  events.push_back(aux::w2utf(name) + " " + json(d));
}

// ---- attendees ----

void FakeAttendee::note(const std::string& what) {
  // Uses the id of the object that was called. When a lookup of member 5 was answered by its
  // bundle 7, a mute is logged as "attendee 7 mute". The commands below only log: mute() does not
  // change the muted field, so a test that expects the new state sets it itself.
  session->record("attendee " + std::to_string(id) + " " + what);
}
void FakeAttendee::drop() {
  note("drop");
}
void FakeAttendee::mute() {
  note("mute");
}
void FakeAttendee::unmute() {
  note("unmute");
}
// The argument is written as 1 or 0 after the command's name, so it can't be confused with a plain
// mute, which has no argument.
void FakeAttendee::muteWithPrompt(bool prompt) {
  note(std::string("muteWithPrompt ") + (prompt ? "1" : "0"));
}
void FakeAttendee::unmuteWithPrompt(bool prompt) {
  note(std::string("unmuteWithPrompt ") + (prompt ? "1" : "0"));
}
void FakeAttendee::hold() {
  note("hold");
}
void FakeAttendee::unhold() {
  note("unhold");
}
void FakeAttendee::promoteAsPresenter() {
  note("promoteAsPresenter");
}
void FakeAttendee::promoteAsDirector() {
  note("promoteAsDirector");
}
void FakeAttendee::setCustomName(const std::string& text) {
  note("setCustomName " + text);
}
void FakeAttendee::setCallingNumber(const std::string& text) {
  note("setCallingNumber " + text);
}
void FakeAttendee::qaRequest(bool on) {
  note(std::string("qaRequest ") + (on ? "1" : "0"));
}
void FakeAttendee::qaAllowTalk(bool on) {
  note(std::string("qaAllowTalk ") + (on ? "1" : "0"));
}
void FakeAttendee::reactWithEmoji(tvrq::types::ReactionType reaction) {
  note("reactWithEmoji " + std::to_string(reaction));
}
void FakeAttendee::requestRole(tvrq::types::CallRole r) {
  note("requestRole " + std::to_string(static_cast<int>(r)));
}
void FakeAttendee::enterSubconference(int r) {
  note("enterSubconference " + std::to_string(r));
}
void FakeAttendee::leaveSubconference() {
  note("leaveSubconference");
}
void FakeAttendee::lobbyAdmit() {
  note("lobbyAdmit");
}
void FakeAttendee::lobbyReject() {
  note("lobbyReject");
}

// ---- the session's facades ----

namespace {

// Reads the session's fields at the moment of each call, so a change made by the test shows in the
// next answer. Its commands only log: after startPresenting(), isPresenter() still answers what
// the test set.
class Screen : public tvrq::meeting::MeetingScreenSharingFeature {
public:
  explicit Screen(FakeSession* s) : s(s) {}
  FakeSession* s;
  bool isPresenter() const override { return s->screenPresenter; }
  bool isActive() const override { return s->screenActive; }
  tvrq::types::SessionId getPresenterId() const override { return s->presenterId; }
  bool isPaused() const override { return false; }
  // An empty pointer stands for no painter, so callers run their path without a whiteboard painter
  // here.
  RefObj::Ptr<WhiteBoard::Painter> getPainter() override {
    return RefObj::Ptr<WhiteBoard::Painter>();
  }
  void setDesktopSharingEnabled(bool) override {}
  void updateDisplayConfiguration() override {}
  bool isDirector() const override { return false; }
  tvrq::types::SessionId getDirectorId() const override { return 0; }
  void directorClipboardData(tvrq::types::SessionId) override {}
  void presenterTakeControl(tvrq::types::SessionId) override {}
  void presenterReleaseControl(tvrq::types::SessionId) override {}
  // What the screen-sharing handler calls: "screen <call> <arguments>".
  void note(const std::string& what) { s->record("screen " + what); }
  // One wide parameter takes ids, sizes, enum numbers and flags alike. A bool widens to 0 or 1, so
  // setRemoteWhiteboardAllowed(true) is logged as "screen setRemoteWhiteboardAllowed 1".
  static std::string n(int64_t v) { return std::to_string(v); }
  void setScreenMode() override { note("setScreenMode"); }
  void setWhiteboardMode() override { note("setWhiteboardMode"); }
  bool isScreenMode() override { return s->screenMode; }
  void setWhiteboardSize(int w, int h) override { note("setWhiteboardSize " + n(w) + " " + n(h)); }
  void setRemoteWhiteboardAllowed(bool a) override { note("setRemoteWhiteboardAllowed " + n(a)); }
  bool isWhiteboardAllowed() override { return s->whiteboardAllowed; }
  void requestWhiteboardAction(tvrq::types::SessionId id,
                               tvrq::types::WhiteboardAction a) override {
    note("requestWhiteboardAction " + n(id) + " " + n(static_cast<int>(a)));
  }
  void requestPainter(unsigned id) override { note("requestPainter " + n(id)); }
  // Success is reported whatever the session's state, so a refusal to present can't be tested
  // through this answer.
  bool startPresenting() override {
    note("startPresenting");
    return true;
  }
  void startWatching() override { note("startWatching"); }
  bool isWatching() override { return s->screenWatching; }
  bool stop() override {
    note("stop");
    return true;
  }
  tvrq::types::SessionId
  getPresenterId(int room, const std::vector<tvrq::types::SessionId>& ex) const override {
    // The cast is needed because this override is const and note() is not; the object itself is
    // not changed. Only the number of excluded ids is logged, so room 2 with three exclusions
    // gives "screen getPresenterId 2 3". The exclusions do not affect the answer.
    const_cast<Screen*>(this)->note("getPresenterId " + n(room) + " " + n(int64_t(ex.size())));
    return s->presenterId;
  }
  void togglePause() override { note("togglePause"); }
  void toggleSuspended() override { note("toggleSuspended"); }
  void promoteAsPresenter(tvrq::types::SessionId id) override {
    note("promoteAsPresenter " + n(id));
  }
  void promoteAsPresenterAndTakeControl(tvrq::types::SessionId id) override {
    note("promoteAsPresenterAndTakeControl " + n(id));
  }
  uint32_t getPromotionState() const override { return s->promotionState; }
  void cancelPresenterPromotion() override { note("cancelPresenterPromotion"); }
  void stopPresenterPromotion() override { note("stopPresenterPromotion"); }
  void takeBackPresenting() override { note("takeBackPresenting"); }
  void stopPresenter() override { note("stopPresenter"); }
  void directorRequest(tvrq::types::SessionId id) override { note("directorRequest " + n(id)); }
  void directorPromote(tvrq::types::SessionId id) override { note("directorPromote " + n(id)); }
  void directorPromoteStatus(tvrq::types::SessionId id, unsigned status) override {
    note("directorPromoteStatus " + n(id) + " " + n(status));
  }
  // The characters stand in brackets so that a key without text is still visible: such a key with
  // code 65, pressed once for id 7 without modifiers, reads "screen directorKeyboardData 7 [] 65 1
  // 0 0".
  void directorKeyboardData(tvrq::types::SessionId id, const std::string& chars, int code,
                            bool down, bool repeat, unsigned mods) override {
    note("directorKeyboardData " + n(id) + " [" + chars + "] " + n(code) + " " + n(down) + " " +
         n(repeat) + " " + n(mods));
  }
  void directorMouseData(tvrq::types::SessionId id, int type, int button, int clicks, int x, int y,
                         unsigned mods) override {
    note("directorMouseData " + n(id) + " " + n(type) + " " + n(button) + " " + n(clicks) + " " +
         n(x) + " " + n(y) + " " + n(mods));
  }
  void directorScrollWheelData(tvrq::types::SessionId id, int dx, int dy, unsigned mods) override {
    note("directorScrollWheelData " + n(id) + " " + n(dx) + " " + n(dy) + " " + n(mods));
  }
};

class Attendees : public tvrq::meeting::MeetingAttendeeFeature {
public:
  explicit Attendees(FakeSession* s) : s(s) {}
  FakeSession* s;

  boost::shared_ptr<tvrq::MeetingAttendeePublic> getAttendee(tvrq::types::SessionId id) override {
    // Logged before 0 is replaced, so the test sees the id that the caller really passed.
    s->record("getAttendee " + std::to_string(id));
    // Id 0 means this client. If the test left clientId at 0 too, the lookup finds an attendee
    // only if one was added under 0.
    if (id == 0) id = s->clientId;
    auto it = s->attendeesById.find(id);
    if (it == s->attendeesById.end()) return nullptr;
    // The bundle that holds the id answers for it.
    if (it->second->bundle && it->second->bundle != id) {
      auto b = s->attendeesById.find(it->second->bundle);
      if (b != s->attendeesById.end()) return b->second;
    }
    return it->second;
  }
  // The result tells whether the session was active, not whether anyone was found: an active
  // session without matches, or a visitor that stops early, still gives true. The query is logged
  // even when it is refused.
  bool queryAttendees(const tvrq::types::AttendeeQueryParams& p,
                      tvrq::meeting::AttendeeVisitor visitor) override {
    s->record("queryAttendees " + std::to_string(p.room) + " " +
              std::to_string(p.includeModeratorConsoles) + " " +
              std::to_string(p.includeBroadcasters));
    if (!s->active) return false;
    for (auto& e : s->attendeesById) { // ascending session id
      FakeAttendee& a = *e.second;
      // Room -1 is a value that attendees really carry, as it is their default, so a query for -1
      // takes only those. A value below -1, such as -2, switches the room filter off.
      if (p.room >= -1 && a.room != p.room) continue;
      if (a.console && !p.includeModeratorConsoles) continue;
      if (a.broadcaster && !p.includeBroadcasters) continue;
      // A member is skipped even if its bundle has no entry or was filtered out above, so a test
      // that sets a bundle id should add the attendee with that id as well.
      if (a.bundle && a.bundle != a.id) continue; // the bundle once, at its own id
      // The visitor gets a raw pointer to an entry of the map being walked. It may return false to
      // stop, but it must not remove that attendee, since the loop still needs the entry to step
      // on.
      if (!visitor(&a)) break;
    }
    return true;
  }
  void holdSelfAttendee(bool novoice) override {
    s->record(std::string("holdSelfAttendee ") + (novoice ? "1" : "0"));
  }
  void unholdSelfAttendee(bool novoice) override {
    s->record(std::string("unholdSelfAttendee ") + (novoice ? "1" : "0"));
  }
  void setAttendeeCustomName(tvrq::types::SessionId id, const std::string& name,
                             const std::string& number) override {
    s->record("setAttendeeCustomName " + std::to_string(id) + " " + name + " " + number);
  }
  void reactWithEmoji(tvrq::types::ReactionType code) override {
    s->record("reactWithEmoji " + std::to_string(code));
  }
  void announceActiveSpeaker(bool enabled, bool includeSelf) override {
    s->record(std::string("announceActiveSpeaker ") + (enabled ? "1" : "0") + " " +
              (includeSelf ? "1" : "0"));
  }
  tvrq::types::SessionId getActiveSpeakerAttendee() override { return s->activeSpeaker; }
  std::vector<tvrq::types::SessionId> getActiveSpeakers(int count) override {
    s->record("getActiveSpeakers " + std::to_string(count));
    std::vector<tvrq::types::SessionId> out = s->speakers;
    // Cuts the list only when it is too long. With speakers 4, 7, 9 a count of 2 gives 4, 7 and a
    // count of 0 gives none, while a negative count gives the whole list. The sign is tested first
    // because a negative number cast to size_t would become huge.
    if (count >= 0 && out.size() > static_cast<size_t>(count)) out.resize(count);
    return out;
  }
};

class VoIP : public tvrq::meeting::MeetingVoIPFeature {
public:
  explicit VoIP(FakeSession* s) : s(s) {}
  FakeSession* s;
  int getNumberOfPlayoutDevices() const override {
    return static_cast<int>(s->playoutDevices.size());
  }
  // An index past the end gives an empty name instead of reading outside the list.
  std::string getPlayoutDeviceAtIndex(size_t i) const override {
    return i < s->playoutDevices.size() ? s->playoutDevices[i] : std::string();
  }
  int getDefaultPlayoutDevice() const override { return s->defaultPlayout; }
  int getNumberOfRecordDevices() const override {
    return static_cast<int>(s->recordDevices.size());
  }
  std::string getRecordDeviceAtIndex(size_t i) const override {
    return i < s->recordDevices.size() ? s->recordDevices[i] : std::string();
  }
  int getDefaultRecordDevice() const override { return s->defaultRecord; }
  void checkPlayoutDevice(int index) override {
    s->record("voip.checkPlayoutDevice " + std::to_string(index));
  }
  void checkRecordDevice(int index) override {
    s->record("voip.checkRecordDevice " + std::to_string(index));
  }
  void checkPlayoutDeviceByName(const std::string& name, const std::string& byDefault) override {
    s->record("voip.checkPlayoutDeviceByName " + name + "|" + byDefault);
  }
  void checkRecordDeviceByName(const std::string& name, const std::string& byDefault) override {
    s->record("voip.checkRecordDeviceByName " + name + "|" + byDefault);
  }
  void stopDevicesCheck() override { s->record("voip.stopDevicesCheck"); }
  int getPlayoutDevice() const override { return s->playoutDevice; }
  int getRecordDevice() const override { return s->recordDevice; }
  // A negative match means not found, which is what leads on to the next choice. If neither name
  // matches in a list of two, the result is 0; in an empty list the result stays negative, so no
  // device is in use.
  static int choose(const std::vector<std::string>& list, const std::string& name,
                    const std::string& byDefault) {
    int i = Utils::matchDeviceName(list, name);
    if (i < 0) i = Utils::matchDeviceName(list, byDefault);
    return i < 0 && !list.empty() ? 0 : i;
  }
  void setPlayoutDeviceByName(const std::string& name, const std::string& byDefault) override {
    s->record("voip.setPlayoutDeviceByName " + name + "|" + byDefault);
    // The index is stored, so getPlayoutDevice() reports the choice from now on. It is worked out
    // against the list as it is at this moment; a test that changes the list later has to choose
    // again to get a fitting index.
    s->playoutDevice = choose(s->playoutDevices, name, byDefault);
  }
  void setRecordDeviceByName(const std::string& name, const std::string& byDefault) override {
    s->record("voip.setRecordDeviceByName " + name + "|" + byDefault);
    s->recordDevice = choose(s->recordDevices, name, byDefault);
  }
  int getPlayoutVolume() const override { return s->playoutVolume; }
  void setPlayoutVolume(int volume) override {
    s->record("voip.setPlayoutVolume " + std::to_string(volume));
    s->playoutVolume = volume;
  }
  int getRecordVolume() const override { return s->recordVolume; }
  void setRecordVolume(int volume) override {
    s->record("voip.setRecordVolume " + std::to_string(volume));
    s->recordVolume = volume;
  }
  // The switch comes first and the level's number after it. Nothing is stored, so the log line is
  // the only trace of the setting.
  void enableNoiseSuppression(bool on, kvx::VoE::VQEConfig::NsLevel level) override {
    s->record(std::string("voip.enableNoiseSuppression ") + (on ? "1 " : "0 ") +
              std::to_string(static_cast<int>(level)));
  }
  void enableAutomaticGainControl(bool on, kvx::VoE::VQEConfig::AgcMode mode) override {
    s->record(std::string("voip.enableAutomaticGainControl ") + (on ? "1 " : "0 ") +
              std::to_string(static_cast<int>(mode)));
  }
  void setVoiceEngineActivated(bool on) override {
    s->record(std::string("voip.setVoiceEngineActivated ") + (on ? "1" : "0"));
    s->voiceEngineActivated = on;
  }
  bool getVoiceEngineActivated() override { return s->voiceEngineActivated; }
  bool isAudioEngineStarted() override { return s->audioEngineStarted; }
  // The answer is what the test chose, and callActive is left alone: a test that needs a running
  // call after a start sets that field itself.
  bool start() override {
    s->record("voip.start");
    return s->voipStartAnswer;
  }
  bool stop() override {
    s->record("voip.stop");
    return true;
  }
  bool isVoIPCallActive() override { return s->callActive; }
  // Only switching on can be refused. With soundSharingAnswer false, a call with true logs the
  // request, returns false and leaves sharing as it was, while a call with false still switches it
  // off and succeeds.
  bool setSoundSharingEnabled(bool on) override {
    s->record("voip.setSoundSharingEnabled " + std::to_string(on));
    if (on && !s->soundSharingAnswer) return false;
    s->soundSharing = on;
    return true;
  }
  bool setSoundSharingPaused(bool on) override {
    s->record("voip.setSoundSharingPaused " + std::to_string(on));
    s->soundPaused = on;
    return true;
  }
  bool isSoundSharingEnabled() override { return s->soundSharing; }
  bool isSoundSharingPaused() override { return s->soundPaused; }
  bool isVoIPCallMuted() override { return s->micMuted; }
  // Flips the flag whether or not a call is active, so two calls bring back the starting state.
  void toggleClientMute() override {
    s->record("voip.toggleClientMute");
    s->micMuted = !s->micMuted;
  }
  // The mode is stored before the answer is given, so getSoftMuteMode() returns the new mode even
  // when the test makes this call answer false.
  bool setSoftMuteMode(unsigned mode) override {
    s->record("voip.setSoftMuteMode " + std::to_string(mode));
    s->softMute = mode;
    return s->softMuteAnswer;
  }
  unsigned getSoftMuteMode() override { return s->softMute; }
  void sendDTMFCommand(const std::string& command) override {
    s->record("voip.sendDTMFCommand " + command);
  }
};

// The three kinds of message draw their request ids from one counter. Each send returns the
// present value and then raises it, so from the default a private message gets 1 and a room
// message after it gets 2.
class Chat : public tvrq::meeting::MeetingChatFeature {
public:
  explicit Chat(FakeSession* s) : s(s) {}
  FakeSession* s;
  unsigned sendPrivateMessage(tvrq::types::SessionId to, const std::string& text) override {
    s->record("chat.private " + std::to_string(to) + " " + text);
    return s->nextRequest++;
  }
  unsigned sendBroadcastMessage(unsigned mask, const std::string& text) override {
    s->record("chat.broadcast " + std::to_string(mask) + " " + text);
    return s->nextRequest++;
  }
  unsigned sendRoomMessage(int room, const std::string& text) override {
    s->record("chat.room " + std::to_string(room) + " " + text);
    return s->nextRequest++;
  }
};

class Broadcast : public tvrq::meeting::MeetingBroadcastFeature {
public:
  explicit Broadcast(FakeSession* s) : s(s) {}
  FakeSession* s;
  void stop() override { s->record("broadcast.stop"); }
};

class Rooms : public tvrq::meeting::SubConferenceFeature {
public:
  explicit Rooms(FakeSession* s) : s(s) {}
  FakeSession* s;
  void createRooms(int count) override { s->record("rooms.create " + std::to_string(count)); }
  void closeAllRooms() override { s->record("rooms.closeAll"); }
  // The set gives the rooms in ascending order without duplicates, so 3 and 1 are logged as
  // "rooms.update 1 3" however the caller added them. An empty set leaves just "rooms.update".
  void updateRooms(const std::set<int>& rooms) override {
    std::string t = "rooms.update";
    for (int r : rooms)
      t += " " + std::to_string(r);
    s->record(t);
  }
  void setRoomTimeout(int room, unsigned timeout, bool close) override {
    s->record("rooms.setRoomTimeout " + std::to_string(room) + " " + std::to_string(timeout) + " " +
              (close ? "1" : "0"));
  }
};

class Recording : public tvrq::meeting::SoftphoneRecordingFeature {
public:
  explicit Recording(FakeSession* s) : s(s) {}
  FakeSession* s;
  void startRecording(const std::string& callId, const std::string& number,
                      const std::string& name) override {
    s->record("spc.start " + callId + " " + number + " " + name);
  }
  void stopRecording() override { s->record("spc.stop"); }
};

} // namespace

// Holds the feature objects by value, so they are made and destroyed together and their addresses
// stay fixed for the session's life. Defining it here keeps their classes out of the header, which
// only declares the name.
struct FakeSession::Features {
  explicit Features(FakeSession* s)
      : screen(s), attendees(s), voip(s), chat(s), broadcast(s), rooms(s), recording(s), video(s) {}
  Screen screen;
  Attendees attendees;
  VoIP voip;
  Chat chat;
  Broadcast broadcast;
  Rooms rooms;
  Recording recording;
  FakeVideo video;
};

// The session is still being built when its pointer is passed on. That works because the
// constructors of the features defined here only store it and call nothing on it.
FakeSession::FakeSession() : m_features(new Features(this)) {}

// The session is the sole owner of this block. The delete has to stand where Features is a
// complete type, so that the destructors of its parts run.
FakeSession::~FakeSession() {
  delete m_features;
}

FakeAttendee& FakeSession::attendee(tvrq::types::SessionId id) {
  // Indexing adds an empty pointer for a new id, and the next line fills it at once, so later
  // walks over the map find no null entries. A known id returns the same object with the fields
  // set earlier.
  boost::shared_ptr<FakeAttendee>& a = attendeesById[id];
  if (!a) a.reset(new FakeAttendee(this, id));
  return *a;
}

void FakeSession::removeAttendee(tvrq::types::SessionId id) {
  // An unknown id is ignored. Code that still holds a shared pointer to the attendee keeps it
  // alive, and its commands are still logged, so the session has to outlive such pointers.
  attendeesById.erase(id);
}

tvrq::meeting::MeetingScreenSharingFeature* FakeSession::screen() {
  return &m_features->screen;
}
tvrq::meeting::MeetingAttendeeFeature* FakeSession::attendees() {
  return &m_features->attendees;
}
tvrq::meeting::MeetingVideoFeature* FakeSession::video() {
  // The flag only hides the feature from the code under test. The object exists all the same, so
  // fakeVideo() below lets a test prepare or check it while this answers null.
  return hasVideo ? &m_features->video : nullptr;
}
FakeVideo& FakeSession::fakeVideo() {
  return m_features->video;
}
tvrq::meeting::MeetingVoIPFeature* FakeSession::voip() {
  return hasVoip ? &m_features->voip : nullptr;
}
tvrq::meeting::MeetingChatFeature* FakeSession::chat() {
  return hasChat ? &m_features->chat : nullptr;
}
tvrq::meeting::MeetingBroadcastFeature* FakeSession::broadcast() {
  return hasBroadcast ? &m_features->broadcast : nullptr;
}
tvrq::meeting::SubConferenceFeature* FakeSession::subconference() {
  return hasRooms ? &m_features->rooms : nullptr;
}
tvrq::meeting::SoftphoneRecordingFeature* FakeSession::recording() {
  return hasRecording ? &m_features->recording : nullptr;
}

void FakeSession::muteGroup(tvrq::types::MutePolicy policy, tvrq::types::CallRole role) {
  record("muteGroup " + std::to_string(static_cast<int>(policy)) + " " +
         std::to_string(static_cast<int>(role)));
}

void FakeSession::holdGroup(bool hold, tvrq::types::CallRole role) {
  record(std::string("holdGroup ") + (hold ? "1" : "0") + " " +
         std::to_string(static_cast<int>(role)));
}

tvrq::GroupState FakeSession::getGroupState(tvrq::types::CallRole role) {
  record("getGroupState " + std::to_string(static_cast<int>(role)));
  // A role that the test gave no state answers with a default-made GroupState, and the lookup adds
  // no entry for it.
  auto it = groups.find(static_cast<int>(role));
  return it == groups.end() ? tvrq::GroupState() : it->second;
}

void FakeSession::setQAMode(bool on) {
  record(std::string("setQAMode ") + (on ? "1" : "0"));
}

// Any password is accepted, an empty one too, so the log is where a test checks what was sent.
bool FakeSession::providePassword(const std::string& password) {
  record("providePassword " + password);
  return true;
}

void FakeSession::setConferenceAttribute(const tvrq::meeting::Attribute& a) {
  // The type, the parsed number and the text are written in that order. The attribute is not
  // stored, so setting one does not change what getConferenceAttribute() answers.
  record("setConferenceAttribute " + std::to_string(static_cast<unsigned>(a.type)) + " " +
         std::to_string(a.parsedValue) + " " + a.getValue());
}

tvrq::meeting::Attribute
FakeSession::getConferenceAttribute(tvrq::types::ConferenceAttributeType type) {
  record("getConferenceAttribute " + std::to_string(static_cast<unsigned>(type)));
  // The same field is the value for whichever type is asked for; the log line tells which type
  // that was.
  return tvrq::meeting::Attribute(type, ssPolicy);
}

void FakeSession::setLobbyMode(tvrq::types::LobbyMode mode) {
  record("setLobbyMode " + std::to_string(static_cast<int>(mode)));
}

// ---- the video facade ----

void FakeVideo::note(const std::string& what) {
  owner->record("video " + what);
}
void FakeVideo::setFrame(unsigned source, const boost::shared_ptr<kvx::ViE::Frame>& frame) {
  // Frames may be fetched on another thread while the test replaces them, hence the lock. Setting
  // a null frame makes the source answer as if it had none.
  std::lock_guard<std::mutex> l(lock);
  frames[source] = frame;
}
int FakeVideo::getVideoLayout() {
  std::lock_guard<std::mutex> l(lock);
  return layout;
}
void FakeVideo::start(int transmission, bool flag) {
  note("start " + std::to_string(transmission) + " " + std::to_string(flag ? 1 : 0));
}
void FakeVideo::stop() {
  note("stop");
}
// Logs the request without touching the enabled field, so isVideoEnabled() keeps answering what
// the test set.
void FakeVideo::enableVideo() {
  note("enableVideo");
}
void FakeVideo::disableVideo(bool forAll) {
  note("disableVideo " + std::to_string(forAll ? 1 : 0));
}
void FakeVideo::rejectVideo() {
  note("rejectVideo");
}
bool FakeVideo::isVideoAllowed() {
  std::lock_guard<std::mutex> l(lock);
  return allowed;
}
bool FakeVideo::isVideoEnabled() {
  std::lock_guard<std::mutex> l(lock);
  return enabled;
}
bool FakeVideo::isVideoCallActive() {
  std::lock_guard<std::mutex> l(lock);
  return callActive;
}
tvrq::types::SessionId FakeVideo::getVideoPresenter(unsigned source) {
  std::lock_guard<std::mutex> l(lock);
  auto it = presenters.find(source);
  // 0 means that the source has no presenter. selectVideoPresenter() does not fill this map; the
  // test does.
  return it == presenters.end() ? 0 : it->second;
}
void FakeVideo::selectVideoPresenter(unsigned source, tvrq::types::SessionId id) {
  note("selectVideoPresenter " + std::to_string(source) + " " + std::to_string(id));
}
void FakeVideo::lockVideoPresenter(unsigned source) {
  note("lockVideoPresenter " + std::to_string(source));
}
void FakeVideo::unlockVideoPresenter(unsigned source) {
  note("unlockVideoPresenter " + std::to_string(source));
}
void FakeVideo::enableBlackFrames(bool enable) {
  // The log line is written before the lock is taken, and the capture commands below do the same.
  // The session's log has a mutex of its own, and this order avoids holding both at once, so keep
  // it when adding commands.
  note("enableBlackFrames " + std::to_string(enable ? 1 : 0));
  std::lock_guard<std::mutex> l(lock);
  blackFrames = enable;
}
bool FakeVideo::blackFramesEnabled() {
  std::lock_guard<std::mutex> l(lock);
  return blackFrames;
}
void FakeVideo::configureVideoDump(const DumpWriter::Parameters& parameters) {
  note("configureVideoDump " + parameters.path + " [" + parameters.prefix + "]");
}
void FakeVideo::setVideoDumpMetadata(const std::string& text) {
  note("setVideoDumpMetadata " + text);
}
void FakeVideo::startVideoDump() {
  note("startVideoDump");
}
void FakeVideo::stopVideoDump() {
  note("stopVideoDump");
}
void FakeVideo::startVideoCapturing(const kvx::ViE::Device& device,
                                    const kvx::ViE::DevCapability& capability, bool force) {
  // This overload logs the capability's own text, while the one below logs the size as "640x480",
  // so the log also shows which of the two was called. Both mark capturing as started.
  note("startVideoCapturing " + device.id() + " " + capability.toString() + " " +
       std::to_string(force ? 1 : 0));
  std::lock_guard<std::mutex> l(lock);
  capturing = true;
}
void FakeVideo::startVideoCapturing(const kvx::ViE::Device& device, unsigned width, unsigned height,
                                    bool force) {
  note("startVideoCapturing " + device.id() + " " + std::to_string(width) + "x" +
       std::to_string(height) + " " + std::to_string(force ? 1 : 0));
  std::lock_guard<std::mutex> l(lock);
  capturing = true;
}
void FakeVideo::stopVideoCapturing(bool force) {
  note("stopVideoCapturing " + std::to_string(force ? 1 : 0));
  std::lock_guard<std::mutex> l(lock);
  capturing = false;
}
bool FakeVideo::isVideoProcessingInitialized() {
  return owner->videoProcessing;
}
// Succeeds once: a channel that is not empty sets the session's flag and gives true, and a second
// call gives false because the flag is already set. Refused calls are logged too. Resetting the
// flag on the session allows another success.
bool FakeVideo::configureVideoProcessing(const std::string& channel) {
  note("configureVideoProcessing " + channel);
  if (channel.empty() || owner->videoProcessing) return false;
  owner->videoProcessing = true;
  return true;
}
void FakeVideo::postProcessVideo(PostProcessing::State request) {
  note("postProcessVideo " + std::to_string(request.parameter) + " " +
       std::to_string(request.effect) + " " + request.background);
}
bool FakeVideo::isVideoCapturingStarted() {
  std::lock_guard<std::mutex> l(lock);
  return capturing;
}
std::vector<kvx::ViE::Device> FakeVideo::getCaptureDevices() {
  std::lock_guard<std::mutex> l(lock);
  return devices;
}
// The device is ignored, so the devices in a test share one list of capabilities.
std::vector<kvx::ViE::DevCapability> FakeVideo::getCaptureCapabilities(const kvx::ViE::Device&) {
  std::lock_guard<std::mutex> l(lock);
  return capabilities;
}
void FakeVideo::onCaptureDevicesNumberChanged() {
  note("onCaptureDevicesNumberChanged");
}
void FakeVideo::startVideoRenderer(tvrq::VideoRenderer* renderer) {
  std::lock_guard<std::mutex> l(lock);
  // The set keeps a renderer once even if it is started twice, while the counter goes to 2, which
  // lets a test notice a repeated start. The pointer is not owned, so a renderer has to be stopped
  // before it is destroyed or a stale pointer stays here.
  renderers.insert(renderer);
  ++rendererStarts;
}
void FakeVideo::stopVideoRenderer(tvrq::VideoRenderer* renderer) {
  std::lock_guard<std::mutex> l(lock);
  renderers.erase(renderer);
}
// The mutex is held only for the lookup, not until the unlock, so the caller may take its time
// with the frame. The shared pointer keeps the frame alive even if the test replaces it meanwhile.
// A missing frame is not counted as a lock.
boost::shared_ptr<kvx::ViE::Frame> FakeVideo::lockRenderFrame(unsigned source) {
  std::lock_guard<std::mutex> l(lock);
  auto it = frames.find(source);
  if (it == frames.end() || !it->second) return boost::shared_ptr<kvx::ViE::Frame>();
  ++locks;
  return it->second;
}
void FakeVideo::unlockRenderFrame(const boost::shared_ptr<kvx::ViE::Frame>& frame) {
  std::lock_guard<std::mutex> l(lock);
  // Null is not counted, just as a failed lock is not, so locks and unlocks are equal when the
  // code under test has given back what it took.
  if (frame) ++unlocks;
}
tvrq::meeting::MeetingSession* FakeVideo::session() {
  return owner;
}

SessionScope::SessionScope(boost::shared_ptr<FakeSession> session) {
  // The override is one setting for the whole process, and this object keeps no record of an
  // earlier one. Scopes should follow one another rather than nest.
  SdkAPI::setSessionOverride(session);
}

SessionScope::~SessionScope() {
  // Runs whichever session is installed by then. A new scope made before the old one is destroyed
  // would lose its override here, which is why the fixture's noSession() first resets the old
  // scope and then makes the next.
  SdkAPI::clearSessionOverride();
}

namespace {

// What the seats learn of the fake session.
class SeatsOverFake : public tvrq::ActiveSpeakerManagerImpl::Delegate {
public:
  explicit SeatsOverFake(FakeSession* s) : session(s) {}
  tvrq::types::SessionId getClientId() override { return session->clientId; }
  tvrq::types::CallRole getClientRole() override {
    return static_cast<tvrq::types::CallRole>(session->clientRole);
  }
  bool showAttendees() override { return true; }
  // The state is accepted and dropped, so the attendee's speakerState field stays as the test set
  // it.
  bool setSpeakerState(tvrq::types::SessionId, long) override { return true; }
  boost::shared_ptr<tvrq::MeetingAttendeePublic>
  getLiveAttendee(tvrq::types::SessionId id) override {
    // Returns the entry of that very id and logs nothing, unlike the attendee feature's lookup,
    // which answers with the bundle. Lookups made by the seats therefore don't show up among the
    // recorded calls.
    auto it = session->attendeesById.find(id);
    return it == session->attendeesById.end() ? boost::shared_ptr<tvrq::MeetingAttendeePublic>()
                                              : it->second;
  }
  tvrq::types::SessionId getPersonId(tvrq::types::SessionId id) override {
    auto it = session->attendeesById.find(id);
    if (it == session->attendeesById.end()) return 0;
    // Sessions in one bundle count as one person: members 5 and 7 with bundle 7 both give 7, and a
    // session without a bundle gives its own id. An unknown id gives 0.
    return it->second->bundle ? it->second->bundle : id;
  }
  FakeSession* session;
};

} // namespace

void FakeSession::useRealSeats() {
  // The session owns the seats, and the delegate points back with a raw pointer, since a shared
  // one would form a cycle and keep both alive. Code that holds the manager must not use it after
  // the session is gone. Calling this again replaces the seats with new ones.
  speakerManager.reset(new tvrq::ActiveSpeakerManagerImpl(boost::make_shared<SeatsOverFake>(this)));
}

} // namespace meetingdoubles
