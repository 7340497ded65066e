// The meeting client's recording stand-in: the process-wide client with its
// configuration, session and the session's voice, screen-sharing, video and
// attendee facades. Programs whose suites run over the real meeting module
// link the capture's stand-ins (CoreDoubles.cpp) without this one.

#include "CoreDoubles.h"
#include "CoreDoublesState.h"

#include "MeetingAttendee.h"
#include "Utils/Version.h"
#include "ViE/Types.h"
#include "WhiteBoard/Painter.h"
#include "proxies/MeetingClient.h"

#include <boost/make_shared.hpp>

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace coredoubles {
namespace {

// The setters only record their text and keep nothing, so a value set here can't be read back.
// Both device counts are 0, so a caller that walks the devices has nothing to name.
class Configuration : public tvrq::meeting::MeetingConfiguration {
public:
  void setAppVersion(const Utils::AppVersion& v) override {
    // Gives "config.setAppVersion <name> <version> modules <count>". The string overload below
    // starts with the same words, so matching on that prefix alone catches both.
    std::ostringstream os;
    os << "config.setAppVersion " << v.name() << " " << v.toString() << " modules "
       << v.modules().size();
    record(os.str());
  }
  void setAppName(const std::string& name) override { record("config.setAppName " + name); }
  void setAppVersion(const std::string& v) override { record("config.setAppVersion " + v); }
  void setOSName(const std::string& name) override { record("config.setOSName " + name); }
  void setPromptsPath(const std::string& path) override { record("config.setPromptsPath " + path); }
  void setCustomPath(const std::string& path) override { record("config.setCustomPath " + path); }
  void setProxyAddress(const std::string& address) override {
    record("config.setProxyAddress " + address);
  }
  // Read from answers() on each call, so a test may change the default device while the client is
  // in use; -1 after a reset.
  int getDefaultPlayoutDevice() const override { return answers().defaultPlayout; }
  int getNumberOfPlayoutDevices() const override { return 0; }
  std::string getPlayoutDeviceAtIndex(size_t) const override { return std::string(); }
  int getDefaultRecordDevice() const override { return answers().defaultRecord; }
  int getNumberOfRecordDevices() const override { return 0; }
  std::string getRecordDeviceAtIndex(size_t) const override { return std::string(); }
};

// The voice feature: the device counts the test sets (none by default) but
// no devices to name; the device tests and sounds recorded.
class VoIPFeature : public tvrq::meeting::MeetingVoIPFeature {
public:
  // The counts follow answers() while the names stay empty, so with a count of 2 a caller gets two
  // empty names. The default devices are fixed at -1 here, unlike the configuration's.
  int getNumberOfPlayoutDevices() const override { return answers().playoutDevices; }
  std::string getPlayoutDeviceAtIndex(size_t) const override { return std::string(); }
  int getDefaultPlayoutDevice() const override { return -1; }
  int getNumberOfRecordDevices() const override { return answers().recordDevices; }
  std::string getRecordDeviceAtIndex(size_t) const override { return std::string(); }
  int getDefaultRecordDevice() const override { return -1; }
  void checkPlayoutDevice(int index) override {
    record("voip.checkPlayoutDevice " + std::to_string(index));
  }
  void checkRecordDevice(int index) override {
    record("voip.checkRecordDevice " + std::to_string(index));
  }
  void checkPlayoutDeviceByName(const std::string& name, const std::string& def) override {
    // The bar keeps the two names apart, since either may contain spaces.
    record("voip.checkPlayoutDeviceByName " + name + " | " + def);
  }
  void checkRecordDeviceByName(const std::string& name, const std::string& def) override {
    record("voip.checkRecordDeviceByName " + name + " | " + def);
  }
  void stopDevicesCheck() override { record("voip.stopDevicesCheck"); }
  void playFile(const std::string& name, int device, bool loop, float volume) override {
    std::ostringstream os;
    // Streamed rather than joined with std::to_string so that the volume stays short: looping at
    // half volume on device 2 ends in "2 1 0.5", not "0.500000".
    os << "voip.playFile " << name << " " << device << " " << loop << " " << volume;
    record(os.str());
  }
  void stopPlayingFile() override { record("voip.stopPlayingFile"); }
};

// The queries are recorded as well as the commands, so a test that compares the whole call list
// must expect them too. Setting or releasing control changes no answer; the test does that through
// answers().
class ScreenFeature : public tvrq::meeting::MeetingScreenSharingFeature {
public:
  RefObj::Ptr<WhiteBoard::Painter> getPainter() override {
    return RefObj::Ptr<WhiteBoard::Painter>();
  }
  bool isPresenter() const override {
    record("screen.isPresenter");
    return answers().isPresenter;
  }
  bool isActive() const override {
    record("screen.isActive");
    return answers().screenActive;
  }
  tvrq::types::SessionId getPresenterId() const override {
    // The text has no "screen." in front, and expectations must match it as it stands; the
    // attendee lookup is recorded in the same short form.
    record("getPresenterId");
    return answers().presenterId;
  }
  bool isPaused() const override {
    record("screen.isPaused");
    return answers().paused;
  }
  void setDesktopSharingEnabled(bool enabled) override {
    record(std::string("screen.setDesktopSharingEnabled ") + (enabled ? "1" : "0"));
  }
  void updateDisplayConfiguration() override { record("screen.updateDisplayConfiguration"); }
  bool isDirector() const override {
    record("screen.isDirector");
    return answers().isDirector;
  }
  tvrq::types::SessionId getDirectorId() const override {
    record("screen.getDirectorId");
    return answers().directorId;
  }
  void directorClipboardData(tvrq::types::SessionId peer) override {
    record("screen.directorClipboardData " + std::to_string(peer));
  }
  void presenterTakeControl(tvrq::types::SessionId director) override {
    record("screen.presenterTakeControl " + std::to_string(director));
  }
  void presenterReleaseControl(tvrq::types::SessionId director) override {
    record("screen.presenterReleaseControl " + std::to_string(director));
  }
  void stopWatching() override { record("screen.stopWatching"); }
};

// The mode and the statistics live in the shared slots, not in this object, so the test's free
// functions and resetAnswers() reach the same values. Methods that use a slot record first and
// lock afterwards: the mutex isn't recursive, and a recorder sink that asks for conferenceMode()
// would otherwise block on it.
class VideoFeature : public tvrq::meeting::MeetingVideoFeature {
public:
  std::vector<kvx::ViE::Device> getCaptureDevices() override { return {}; }
  kvx::ViE::Device getCaptureDevice() override { return kvx::ViE::Device(); }
  kvx::ViE::DevCapability getCaptureCapability() override { return kvx::ViE::DevCapability(); }
  kvx::ViE::DevCapability externalDevCapability() const override {
    return kvx::ViE::DevCapability();
  }
  std::vector<kvx::ViE::DevCapability> getCaptureCapabilities(const kvx::ViE::Device&) override {
    return {};
  }
  bool hasMultipleVideoStreams() override {
    record("video.hasMultipleVideoStreams");
    std::lock_guard<std::mutex> l(sessionLock());
    // Derived from the stored mode: 1 stream answers false, 2 answer true.
    return modeSlot().streams > 1;
  }
  void setConferenceMode(const tvrq::types::ConferenceMode& m) override {
    // Recorded as streams, discard, layout, refresh, and before the range check, so a refused mode
    // still shows among the calls.
    record("video.setConferenceMode " + std::to_string(m.streams) + " " +
           std::to_string(m.discard) + " " + std::to_string(m.layout) + " " +
           std::to_string(m.refresh));
    // With the check on, 0 and 26 throw while 1 and 25 pass. The throw comes before the slot is
    // written, so the earlier mode stays in force.
    if (answers().videoChecksStreams && (m.streams < 1 || m.streams > 25))
      throw std::runtime_error("Number of video streams is out of borders");
    std::lock_guard<std::mutex> l(sessionLock());
    modeSlot() = m;
  }
  tvrq::types::ConferenceMode getConferenceMode() override {
    record("video.getConferenceMode");
    std::lock_guard<std::mutex> l(sessionLock());
    // The copy is made before the guard lets go of the lock, so the caller gets a consistent mode.
    return modeSlot();
  }
  // std::to_string turns the bool into an int, so the text ends in 1 or 0.
  void enableSelfView(bool e) override { record("video.enableSelfView " + std::to_string(e)); }
  void enableSelfMirroring(bool e) override {
    record("video.enableSelfMirroring " + std::to_string(e));
  }
  void setReceiveStreamsNumber(int n) override {
    record("video.setReceiveStreamsNumber " + std::to_string(n));
  }
  void forceCaptureOveruse(bool f) override {
    record("video.forceCaptureOveruse " + std::to_string(f));
  }
  void enableRenderOveruse(bool e) override {
    record("video.enableRenderOveruse " + std::to_string(e));
  }
  int getVideoSource(tvrq::types::SessionId id) override {
    record("video.getVideoSource " + std::to_string(id));
    // Session 7 gives source 1007: the offset lets a test tell a source number from the session id
    // it came from.
    return static_cast<int>(id) + 1000;
  }
  void setVideoLayout(int layout) override {
    record("video.setVideoLayout " + std::to_string(layout));
    std::lock_guard<std::mutex> l(sessionLock());
    // Only the layout changes; the mode's other fields stay as last set, and getConferenceMode()
    // shows the new layout.
    modeSlot().layout = layout;
  }
  int getVideoLayout() override {
    record("video.getVideoLayout");
    std::lock_guard<std::mutex> l(sessionLock());
    return modeSlot().layout;
  }
  void setViewLayoutFormat(const tvrq::types::VideoSize& mn,
                           const tvrq::types::VideoSize& mx) override {
    record("video.setViewLayoutFormat " + std::to_string(mn.width) + "x" +
           std::to_string(mn.height) + " " + std::to_string(mx.width) + "x" +
           std::to_string(mx.height));
  }
  void setViewLayoutFlags(int flags) override {
    record("video.setViewLayoutFlags " + std::to_string(flags));
  }
  void rewindSecondaryStreams(int count) override {
    record("video.rewindSecondaryStreams " + std::to_string(count));
  }
  bool isVideoProcessingIdle(int seconds) override {
    record("video.isVideoProcessingIdle " + std::to_string(seconds));
    // The answer depends on the argument alone, with no clock: 59 gives false, 60 gives true.
    return seconds >= 60;
  }
  tvrq::types::VideoStatistics getVideoStatistics() override;
  tvrq::types::ScreenSharingStatistics getScreenSharingStatistics() override;
};

tvrq::types::VideoStatistics VideoFeature::getVideoStatistics() {
  record("video.getVideoStatistics");
  std::lock_guard<std::mutex> l(sessionLock());
  return videoStatsSlot();
}

tvrq::types::ScreenSharingStatistics VideoFeature::getScreenSharingStatistics() {
  record("video.getScreenSharingStatistics");
  std::lock_guard<std::mutex> l(sessionLock());
  return screenStatsSlot();
}

class AttendeeFeature : public tvrq::meeting::MeetingAttendeeFeature {
public:
  boost::shared_ptr<tvrq::MeetingAttendeePublic> getAttendee(tvrq::types::SessionId id) override {
    record("getAttendee " + std::to_string(id));
    // The switch covers every id asked for, not just the presenter's. Otherwise each call builds a
    // new attendee, so a change made to one returned earlier doesn't show in the next.
    if (!answers().presenterKnown) return nullptr;
    // A record of that session with the media the test set.
    return boost::make_shared<tvrq::MeetingAttendee>(
        id, "", tvrq::types::CallRole(), tvrq::types::AudioKey(), tvrq::types::CallOrigin(),
        answers().attendeeMedia.load(), "", "", 0u, false, tvrq::types::MutePolicy(),
        tvrq::types::MutePolicy(), tvrq::types::MutePolicy(), 0u);
  }
};

// The facades are members handed out as plain pointers, so they live as long as the session, and
// callers must not delete them. Starting or closing doesn't touch sessionActive: isActive()
// answers what the test set.
class Session : public tvrq::meeting::MeetingSession {
public:
  tvrq::meeting::MeetingScreenSharingFeature* screen() override { return &_screen; }
  tvrq::meeting::MeetingAttendeeFeature* attendees() override { return &_attendees; }
  bool start(const tvrq::MeetingSessionParameters& p) override {
    {
      // The inner block frees the lock before the call is recorded. The parameters are stored
      // first, so a sink that reacts to "session.start" can already read them with
      // lastStartParameters().
      std::lock_guard<std::mutex> l(sessionLock());
      startParameters() = p;
    }
    record("session.start");
    return true;
  }
  bool close() override {
    record("session.close");
    return true;
  }
  bool isActive() override {
    record("session.isActive");
    return answers().sessionActive;
  }
  tvrq::types::SessionId getClientId() const override { return answers().clientId; }
  tvrq::meeting::MeetingVideoFeature* video() override {
    // Null when the test takes the video away, which leads callers down their path without video;
    // the other facades are present in every case.
    return answers().hasVideo ? &_video : nullptr;
  }
  void stopConference() override { record("session.stopConference"); }
  tvrq::meeting::MeetingVoIPFeature* voip() override { return &_voip; }

private:
  ScreenFeature _screen;
  VideoFeature _video;
  VoIPFeature _voip;
  AttendeeFeature _attendees;
};

class Client : public tvrq::meeting::MeetingClient {
public:
  bool init(const Parameters& p) override {
    // For example "client.init /res normal none" for plain logging and no delegates. The call is
    // recorded even when the answer is a failure.
    record("client.init " + p.resourcesPath + (p.advancedLogging ? " advanced" : " normal") +
           (p.delegates ? " provider" : " none"));
    return answers().initSucceeds;
  }
  bool start() override {
    // Counted before the wait, so a test can see how many threads have entered start while they
    // are still held there.
    ++answers().starts;
    record("client.start");
    // The delay is read once into ms, so the value tested is the value slept. No lock is held
    // meanwhile, which lets several threads wait here together.
    if (int ms = answers().startMs) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    // A failed start leaves clientStarted as it was.
    if (!answers().startSucceeds) return false;
    answers().clientStarted = true;
    return true;
  }
  bool stop() override {
    record("client.stop");
    answers().clientStarted = false;
    return true;
  }
  bool release() override { return true; }
  bool isStarted() const override { return answers().clientStarted; }
  boost::shared_ptr<tvrq::meeting::MeetingConfiguration> configuration() override {
    // Only the answer turns null; the object is kept, so switching hasConfiguration back on
    // returns the same one. Unlike getSession(), this call isn't recorded.
    if (!answers().hasConfiguration) return nullptr;
    return _configuration;
  }
  boost::shared_ptr<tvrq::meeting::MeetingSession> getSession() override {
    record("client.getSession");
    if (!answers().hasSession) return nullptr;
    return _session;
  }
  tvrq::IOServiceProvider* getIOServiceProvider() override { return nullptr; }

private:
  boost::shared_ptr<Configuration> _configuration{new Configuration};
  boost::shared_ptr<Session> _session{new Session};
};

} // namespace

void setVideoStatistics(const tvrq::types::VideoStatistics& video,
                        const tvrq::types::ScreenSharingStatistics& screen) {
  // Both statistics change under one lock, but the facade reads them in two separate calls, so a
  // change between those calls gives one old and one new.
  std::lock_guard<std::mutex> l(sessionLock());
  videoStatsSlot() = video;
  screenStatsSlot() = screen;
}

tvrq::MeetingSessionParameters lastStartParameters() {
  std::lock_guard<std::mutex> l(sessionLock());
  return startParameters();
}

tvrq::types::ConferenceMode conferenceMode() {
  std::lock_guard<std::mutex> l(sessionLock());
  return modeSlot();
}

void setConferenceMode(const tvrq::types::ConferenceMode& mode) {
  // Writes the slot directly: nothing is recorded and no range is checked, so a test can prepare a
  // mode that the facade itself would refuse.
  std::lock_guard<std::mutex> l(sessionLock());
  modeSlot() = mode;
}

} // namespace coredoubles

namespace tvrq {
namespace meeting {
// Takes the place of the real module's function of the same name, so a program can link only one
// of the two. The static is built once, even with several threads asking, and lasts for the
// process; tests start afresh by resetting the answers and slots, not the client.
boost::shared_ptr<MeetingClient> getMeetingClient() {
  static boost::shared_ptr<MeetingClient> client(new coredoubles::Client);
  return client;
}
} // namespace meeting
} // namespace tvrq
