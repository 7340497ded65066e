#include "CoreDoubles.h"

#include "KVXDesktopCapture.h"
#include "KVXDesktopCaptureThread.h"
#include "MeetingAttendee.h"
#include "SILConfig.h"
#include "Utils/Version.h"
#include "ViE/Types.h"
#include "WhiteBoard/Painter.h"
#include "lin/LinDesktopCaptureThread.h"
#include "lin/MonitorsListLin.h"
#include "proxies/MeetingClient.h"
#include "proxies/ScreenCaptureProxy.h"

#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace coredoubles {
namespace {

std::mutex& lock() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& log() {
  static std::vector<std::string> l;
  return l;
}
std::function<void(const std::string&)>& sink() {
  static std::function<void(const std::string&)> s;
  return s;
}

Answers& answersSlot() {
  static Answers a;
  return a;
}

// ---- the meeting client ----

class Configuration : public tvrq::meeting::MeetingConfiguration {
public:
  void setAppVersion(const Utils::AppVersion& v) override {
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
  int getDefaultPlayoutDevice() const override { return answersSlot().defaultPlayout; }
  int getNumberOfPlayoutDevices() const override { return 0; }
  std::string getPlayoutDeviceAtIndex(size_t) const override { return std::string(); }
  int getDefaultRecordDevice() const override { return answersSlot().defaultRecord; }
  int getNumberOfRecordDevices() const override { return 0; }
  std::string getRecordDeviceAtIndex(size_t) const override { return std::string(); }
};

// The voice feature: the device counts the test sets (none by default) but
// no devices to name; the device tests and sounds recorded.
class VoIPFeature : public tvrq::meeting::MeetingVoIPFeature {
public:
  int getNumberOfPlayoutDevices() const override { return answersSlot().playoutDevices; }
  std::string getPlayoutDeviceAtIndex(size_t) const override { return std::string(); }
  int getDefaultPlayoutDevice() const override { return -1; }
  int getNumberOfRecordDevices() const override { return answersSlot().recordDevices; }
  std::string getRecordDeviceAtIndex(size_t) const override { return std::string(); }
  int getDefaultRecordDevice() const override { return -1; }
  void checkPlayoutDevice(int index) override {
    record("voip.checkPlayoutDevice " + std::to_string(index));
  }
  void checkRecordDevice(int index) override {
    record("voip.checkRecordDevice " + std::to_string(index));
  }
  void checkPlayoutDeviceByName(const std::string& name, const std::string& def) override {
    record("voip.checkPlayoutDeviceByName " + name + " | " + def);
  }
  void checkRecordDeviceByName(const std::string& name, const std::string& def) override {
    record("voip.checkRecordDeviceByName " + name + " | " + def);
  }
  void stopDevicesCheck() override { record("voip.stopDevicesCheck"); }
  void playFile(const std::string& name, int device, bool loop, float volume) override {
    std::ostringstream os;
    os << "voip.playFile " << name << " " << device << " " << loop << " " << volume;
    record(os.str());
  }
  void stopPlayingFile() override { record("voip.stopPlayingFile"); }
};

class ScreenFeature : public tvrq::meeting::MeetingScreenSharingFeature {
public:
  RefObj::Ptr<WhiteBoard::Painter> getPainter() override {
    return RefObj::Ptr<WhiteBoard::Painter>();
  }
  bool isPresenter() const override {
    record("screen.isPresenter");
    return answersSlot().isPresenter;
  }
  bool isActive() const override {
    record("screen.isActive");
    return answersSlot().screenActive;
  }
  tvrq::types::SessionId getPresenterId() const override {
    record("getPresenterId");
    return answersSlot().presenterId;
  }
  bool isPaused() const override {
    record("screen.isPaused");
    return answersSlot().paused;
  }
  void setDesktopSharingEnabled(bool enabled) override {
    record(std::string("screen.setDesktopSharingEnabled ") + (enabled ? "1" : "0"));
  }
  void updateDisplayConfiguration() override { record("screen.updateDisplayConfiguration"); }
  bool isDirector() const override {
    record("screen.isDirector");
    return answersSlot().isDirector;
  }
  tvrq::types::SessionId getDirectorId() const override {
    record("screen.getDirectorId");
    return answersSlot().directorId;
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

std::mutex& sessionLock() {
  static std::mutex m;
  return m;
}
tvrq::MeetingSessionParameters& startParameters() {
  static tvrq::MeetingSessionParameters p;
  return p;
}
tvrq::types::ConferenceMode& modeSlot() {
  static tvrq::types::ConferenceMode m;
  return m;
}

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
    return modeSlot().streams > 1;
  }
  void setConferenceMode(const tvrq::types::ConferenceMode& m) override {
    record("video.setConferenceMode " + std::to_string(m.streams) + " " +
           std::to_string(m.discard) + " " + std::to_string(m.layout) + " " +
           std::to_string(m.refresh));
    if (answersSlot().videoChecksStreams && (m.streams < 1 || m.streams > 25))
      throw std::runtime_error("Number of video streams is out of borders");
    std::lock_guard<std::mutex> l(sessionLock());
    modeSlot() = m;
  }
  tvrq::types::ConferenceMode getConferenceMode() override {
    record("video.getConferenceMode");
    std::lock_guard<std::mutex> l(sessionLock());
    return modeSlot();
  }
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
    return static_cast<int>(id) + 1000;
  }
  void setVideoLayout(int layout) override {
    record("video.setVideoLayout " + std::to_string(layout));
    std::lock_guard<std::mutex> l(sessionLock());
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
    return seconds >= 60;
  }
  tvrq::types::VideoStatistics getVideoStatistics() override;
  tvrq::types::ScreenSharingStatistics getScreenSharingStatistics() override;
};

tvrq::types::VideoStatistics& videoStatsSlot() {
  static tvrq::types::VideoStatistics v;
  return v;
}
tvrq::types::ScreenSharingStatistics& screenStatsSlot() {
  static tvrq::types::ScreenSharingStatistics v;
  return v;
}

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
    if (!answersSlot().presenterKnown) return nullptr;
    // A record of that session with the media the test set.
    return boost::make_shared<tvrq::MeetingAttendee>(
        id, "", tvrq::types::CallRole(), tvrq::types::AudioKey(), tvrq::types::CallOrigin(),
        answersSlot().attendeeMedia.load(), "", "", 0u, false, tvrq::types::MutePolicy(),
        tvrq::types::MutePolicy(), tvrq::types::MutePolicy(), 0u);
  }
};

class Session : public tvrq::meeting::MeetingSession {
public:
  tvrq::meeting::MeetingScreenSharingFeature* screen() override { return &_screen; }
  tvrq::meeting::MeetingAttendeeFeature* attendees() override { return &_attendees; }
  bool start(const tvrq::MeetingSessionParameters& p) override {
    {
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
    return answersSlot().sessionActive;
  }
  tvrq::types::SessionId getClientId() const override { return answersSlot().clientId; }
  tvrq::meeting::MeetingVideoFeature* video() override {
    return answersSlot().hasVideo ? &_video : nullptr;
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
    record("client.init " + p.resourcesPath + (p.advancedLogging ? " advanced" : " normal") +
           (p.delegates ? " provider" : " none"));
    return answersSlot().initSucceeds;
  }
  bool start() override {
    ++answersSlot().starts;
    record("client.start");
    if (int ms = answersSlot().startMs) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (!answersSlot().startSucceeds) return false;
    answersSlot().clientStarted = true;
    return true;
  }
  bool stop() override {
    record("client.stop");
    answersSlot().clientStarted = false;
    return true;
  }
  bool release() override { return true; }
  bool isStarted() const override { return answersSlot().clientStarted; }
  boost::shared_ptr<tvrq::meeting::MeetingConfiguration> configuration() override {
    if (!answersSlot().hasConfiguration) return nullptr;
    return _configuration;
  }
  boost::shared_ptr<tvrq::meeting::MeetingSession> getSession() override {
    record("client.getSession");
    if (!answersSlot().hasSession) return nullptr;
    return _session;
  }
  tvrq::IOServiceProvider* getIOServiceProvider() override { return nullptr; }

private:
  boost::shared_ptr<Configuration> _configuration{new Configuration};
  boost::shared_ptr<Session> _session{new Session};
};

// ---- the screen capture ----

struct CannedMonitors : MonitorsListLin {
  std::vector<Output> outputs;
  Query queryOutputs(std::vector<Output>& out) override {
    out = outputs;
    return OK;
  }
};

class Capture : public tvrq::capture::ScreenCapture {
public:
  Capture() : _capture(new KVXDesktopCapture) {
    std::lock_guard<std::mutex> l(_capture->frontLock);
    MonitorsList::destroyMonitorsList(_capture->monitors);
    _canned = new CannedMonitors;
    _capture->monitors = _canned;
  }
  // The process's end: the selections handed out, then the capture.
  ~Capture() {
    for (SILConfig* c : _configs)
      c->release();
    _capture->release();
  }
  void setMonitors(const std::vector<Monitor>& monitors) {
    std::lock_guard<std::mutex> l(_capture->frontLock);
    _canned->outputs.clear();
    for (const Monitor& m : monitors) {
      MonitorsListLin::Output o;
      o.name = m.name;
      o.modes = 1;
      o.hasCrtc = true;
      o.x = m.left;
      o.y = m.top;
      o.width = m.width;
      o.height = m.height;
      _canned->outputs.push_back(o);
    }
    _canned->refresh();
  }
  KVXDesktopCapture* capture() { return _capture; }

  void start() override { record("capture.start"); }
  void stop() override { record("capture.stop"); }
  void getCursorInfo(CursorInfo& info) override {
    record("capture.getCursorInfo");
    info.x = answersSlot().cursorX;
    info.y = answersSlot().cursorY;
    info.shapeChanged = answersSlot().shapeChanged;
  }
  void getCursorShape(CursorShapeInfo& shape) override {
    record("capture.getCursorShape");
    shape.png.assign(answersSlot().cursorPng.begin(), answersSlot().cursorPng.end());
    shape.hotX = answersSlot().hotX;
    shape.hotY = answersSlot().hotY;
  }
  void addListener(tvrq::capture::ScreenCaptureListener* l) override {
    record("capture.addListener");
    if (KVXDesktopCaptureThread* t = _thread.load()) t->addListener(l);
  }
  void removeListener(tvrq::capture::ScreenCaptureListener* l) override {
    record("capture.removeListener");
    if (KVXDesktopCaptureThread* t = _thread.load()) t->removeListener(l);
  }
  // The capture becomes the thread's front end, as the SDK's proxy over its
  // thread is: the thread captures this capture's configurations (on its
  // canned monitors) and the listeners go to the thread. Null: the calls
  // only record again (the thread is about to go).
  void shareWith(KVXDesktopCaptureThread* t) {
    if (t) {
      _capture->addRef(); // the thread's, released when the thread goes
      std::promise<void> done;
      KVXDesktopCapture* mine = _capture;
      t->postCall([t, mine, &done] {
        KVXDesktopCapture* old = t->frontEnd;
        t->frontEnd = mine;
        if (old) old->release();
        done.set_value();
      });
      done.get_future().wait();
    }
    _thread = t;
  }
  void setShareDesktop(bool share) override { _capture->mainConfig->shareDesktop = share; }
  void setShareNewWindows(bool share) override { _capture->mainConfig->shareNew = share; }
  unsigned selectMonitor(unsigned index) override {
    record("capture.selectMonitor " + std::to_string(index));
    return static_cast<unsigned>(_capture->mainConfig->selectMonitor(index));
  }
  unsigned selectedMonitorIdx() override {
    return static_cast<unsigned>(_capture->mainConfig->selectedMonitorIdx());
  }
  void setNormalizeDPI(bool normalize) override { _capture->setNormalizeDPI(normalize); }
  SILConfig* createNewConfig() override {
    record("capture.createNewConfig");
    SILConfig* c = _capture->createNewConfig();
    std::lock_guard<std::mutex> l(_configsLock);
    _configs.push_back(c);
    return c;
  }
  SILConfig* mainConfig() override { return _capture->mainConfig; }
  MonitorsList* monitors() override { return _capture->monitors; }
  SharedItemsList* sharedItems() override { return _capture->sharedItems; }
  void addIgnoreWindow(long window) override { addForceCaptureWindow(window); }
  void removeIgnoreWindow(long window) override { removeForceCaptureWindow(window); }
  void addForceCaptureWindow(long window) override {
    record("capture.addForceCaptureWindow " + std::to_string(window));
  }
  void removeForceCaptureWindow(long window) override {
    record("capture.removeForceCaptureWindow " + std::to_string(window));
  }
  bool isActiveWindowShared() override {
    record("capture.isActiveWindowShared");
    return answersSlot().activeWindowShared;
  }
  void setMainWindow(long window) override {
    record("capture.setMainWindow " + std::to_string(window));
  }
  bool isDesktopPointShared(int x, int y) override {
    record("capture.isDesktopPointShared " + std::to_string(x) + " " + std::to_string(y));
    return answersSlot().pointShared;
  }
  void selectEngine(unsigned) override {}
  unsigned currentEngine() override { return 0; }
  void refresh() override {
    record("capture.refresh");
    _capture->refresh();
  }

private:
  // Lives as long as the process, as the real capture does.
  KVXDesktopCapture* _capture;
  CannedMonitors* _canned;
  std::atomic<KVXDesktopCaptureThread*> _thread{nullptr};
  std::mutex _configsLock;
  std::vector<SILConfig*> _configs;
};

boost::shared_ptr<Capture>& captureSlot() {
  static boost::shared_ptr<Capture> c(new Capture);
  return c;
}

} // namespace

void record(const std::string& call) {
  std::function<void(const std::string&)> to;
  {
    std::lock_guard<std::mutex> l(lock());
    to = sink();
    if (!to) {
      log().push_back(call);
      return;
    }
  }
  to(call);
}

std::vector<std::string> calls() {
  std::lock_guard<std::mutex> l(lock());
  return log();
}

void clearCalls() {
  std::lock_guard<std::mutex> l(lock());
  log().clear();
}

void setRecorder(std::function<void(const std::string&)> to) {
  std::lock_guard<std::mutex> l(lock());
  sink() = std::move(to);
}

Answers& answers() {
  return answersSlot();
}

void resetAnswers() {
  Answers& a = answersSlot();
  a.clientStarted = false;
  a.startSucceeds = true;
  a.starts = 0;
  a.initSucceeds = true;
  a.hasConfiguration = true;
  a.hasSession = true;
  a.startMs = 0;
  a.sessionActive = true;
  a.presenterId = 7;
  a.presenterKnown = true;
  a.directorId = 0;
  a.isPresenter = false;
  a.isDirector = false;
  a.screenActive = false;
  a.paused = false;
  a.cursorX = a.cursorY = 0;
  a.shapeChanged = false;
  a.cursorPng.clear();
  a.hotX = a.hotY = 0;
  a.activeWindowShared = true;
  a.pointShared = true;
  a.clientId = 0;
  a.hasVideo = true;
  a.videoChecksStreams = true;
  a.playoutDevices = 0;
  a.recordDevices = 0;
  a.attendeeMedia = 1;
  std::lock_guard<std::mutex> l(sessionLock());
  a.defaultPlayout = -1;
  a.defaultRecord = -1;
  startParameters() = tvrq::MeetingSessionParameters();
  modeSlot() = tvrq::types::ConferenceMode();
  videoStatsSlot() = tvrq::types::VideoStatistics();
  screenStatsSlot() = tvrq::types::ScreenSharingStatistics();
}

void setVideoStatistics(const tvrq::types::VideoStatistics& video,
                        const tvrq::types::ScreenSharingStatistics& screen) {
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
  std::lock_guard<std::mutex> l(sessionLock());
  modeSlot() = mode;
}

bool startCaptureThread() {
  KVXDesktopCaptureThread* t = KVXDesktopCaptureThread::createInstance(nullptr, 40);
  KVXDesktopCaptureThread::setGlobalCaptureThread(t);
  t->startDCT();
  return static_cast<LinDesktopCaptureThread*>(t)->isConnected();
}

bool shareCaptureWithThread() {
  KVXDesktopCaptureThread* t = KVXDesktopCaptureThread::s_globalCaptureThread;
  if (!t) return false;
  captureSlot()->shareWith(t);
  return true;
}

void stopCaptureThread() {
  captureSlot()->shareWith(nullptr);
  KVXDesktopCaptureThread* t = KVXDesktopCaptureThread::s_globalCaptureThread;
  if (!t) return;
  t->stopDCT();
  KVXDesktopCaptureThread::setGlobalCaptureThread(nullptr);
  KVXDesktopCaptureThread::destroyInstance(t);
}

KVXDesktopCapture* setMonitors(const std::vector<Monitor>& monitors) {
  captureSlot()->setMonitors(monitors);
  return captureSlot()->capture();
}

} // namespace coredoubles

// ---- the definitions the stand-ins give ----

namespace tvrq {
namespace meeting {
boost::shared_ptr<MeetingClient> getMeetingClient() {
  static boost::shared_ptr<MeetingClient> client(new coredoubles::Client);
  return client;
}
} // namespace meeting

namespace capture {
boost::shared_ptr<ScreenCapture> getScreenCapture() {
  return coredoubles::captureSlot();
}
} // namespace capture
} // namespace tvrq
