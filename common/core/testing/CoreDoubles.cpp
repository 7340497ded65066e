/*
 * Keeps one process-wide screen capture for tests, handed out by tvrq::capture::getScreenCapture,
 * with a log of calls and a block of settable answers. Many Capture methods log themselves through
 * record and take their result from the answers; monitor and configuration calls work on a
 * KVXDesktopCapture whose monitors come from setMonitors. A capture thread can be joined to it:
 * startCaptureThread first, then shareCaptureWithThread, and stopCaptureThread at the end. The
 * state kept here sits in function-local statics, made on first use.
 */
#include "CoreDoubles.h"
#include "CoreDoublesState.h"

#include "KVXDesktopCapture.h"
#include "KVXDesktopCaptureThread.h"
#include "SILConfig.h"
#include "lin/LinDesktopCaptureThread.h"
#include "lin/MonitorsListLin.h"
#include "proxies/ScreenCaptureProxy.h"

#include <boost/make_shared.hpp>

#include <atomic>
#include <future>
#include <memory>

namespace coredoubles {
namespace {

// Guards log and sink. It is not recursive, so code holding it must not call record, calls,
// clearCalls or setRecorder.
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

// The one block behind answers, which gives out a reference: a field changed there shows in the
// next Capture call that reads it.
Answers& answersSlot() {
  static Answers a;
  return a;
}

// ---- the screen capture ----

struct CannedMonitors : MonitorsListLin {
  std::vector<Output> outputs;
  // An empty list is reported as OK too, so having no monitors is a valid answer and not a failed
  // query.
  Query queryOutputs(std::vector<Output>& out) override {
    out = outputs;
    return OK;
  }
};

class Capture : public tvrq::capture::ScreenCapture {
public:
  // Swaps the monitor list the capture was made with for a canned one. _canned and
  // _capture->monitors then point to the same object, so what setMonitors fills in is what the
  // capture sees.
  Capture() : _capture(new KVXDesktopCapture) {
    Utils::LockGuard<Utils::Mutex> l(_capture->frontLock);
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
  // Replaces the whole list and refreshes under one lock, so that a holder of frontLock does not
  // meet a half-filled list. Two monitors 1920 wide, at left 0 and 1920, stand side by side.
  void setMonitors(const std::vector<Monitor>& monitors) {
    Utils::LockGuard<Utils::Mutex> l(_capture->frontLock);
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

  // Start and stop only leave a log entry; a running thread comes from startCaptureThread.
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
    // Without a joined thread the listener is not kept, so one added before shareWith is not
    // passed on later. _thread is loaded once, so that the test and the call use the same pointer.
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
      // The swap is posted to the thread and waited for, because the lambda refers to this local
      // promise and because listeners may go to the thread only once its front end is in place.
      // The thread must be processing its calls, or the wait does not end.
      std::promise<void> done;
      KVXDesktopCapture* mine = _capture;
      t->postCall([t, mine, &done] {
        KVXDesktopCapture* old = t->frontEnd;
        t->frontEnd = mine;
        // Released only after the new front end is set. If the thread already had this capture,
        // the addRef above balances it: a count of 2 goes to 3 and back to 2.
        if (old) old->release();
        done.set_value();
      });
      done.get_future().wait();
    }
    _thread = t;
  }
  // Changes the main configuration without a log entry, as setShareNewWindows does; selectMonitor
  // both logs and selects.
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
    // This lock covers only the list. The caller gets a borrowed pointer: ~Capture releases each
    // listed configuration once.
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
  // Null while no thread is joined, and set only by shareWith. Not owned: stopCaptureThread clears
  // it before it destroys the thread.
  std::atomic<KVXDesktopCaptureThread*> _thread{nullptr};
  std::mutex _configsLock;
  std::vector<SILConfig*> _configs;
};

// The static holds a reference until the process ends, so callers that drop theirs do not end the
// capture.
boost::shared_ptr<Capture>& captureSlot() {
  static boost::shared_ptr<Capture> c(new Capture);
  return c;
}

} // namespace

// What the meeting client's stand-in keeps (MeetingClientDouble.cpp).
std::mutex& sessionLock() {
  // Held by resetAnswers while it resets the four slots below and the two default devices. The
  // slot functions return bare references and do not lock, so the lock has to be taken around
  // their use.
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

tvrq::types::VideoStatistics& videoStatsSlot() {
  static tvrq::types::VideoStatistics v;
  return v;
}

tvrq::types::ScreenSharingStatistics& screenStatsSlot() {
  static tvrq::types::ScreenSharingStatistics v;
  return v;
}

// The recorder is copied under the lock and called outside it, so it can use calls or setRecorder
// without blocking on itself. While one is set, nothing goes into the log. A call under way can
// still reach a recorder just replaced, so what it captures must outlive such calls.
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

// Returns a copy, which later calls do not change.
std::vector<std::string> calls() {
  std::lock_guard<std::mutex> l(lock());
  return log();
}

void clearCalls() {
  std::lock_guard<std::mutex> l(lock());
  log().clear();
}

// An empty function sends calls to the log again. Entries made earlier stay there until
// clearCalls.
void setRecorder(std::function<void(const std::string&)> to) {
  std::lock_guard<std::mutex> l(lock());
  sink() = std::move(to);
}

Answers& answers() {
  return answersSlot();
}

// Puts the answers and the session slots back to their starting values. The call log, the recorder
// and the monitors stay as they are and have to be reset on their own.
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

// Answers whether the new thread is connected. Even on false it stays the global thread, so
// stopCaptureThread is needed in both cases.
bool startCaptureThread() {
  KVXDesktopCaptureThread* t = KVXDesktopCaptureThread::createInstance(nullptr, 40);
  KVXDesktopCaptureThread::setGlobalCaptureThread(t);
  t->startDCT();
  return static_cast<LinDesktopCaptureThread*>(t)->isConnected();
}

// Needs startCaptureThread first: with no global thread it answers false and leaves the capture as
// it was.
bool shareCaptureWithThread() {
  KVXDesktopCaptureThread* t = KVXDesktopCaptureThread::s_globalCaptureThread;
  if (!t) return false;
  captureSlot()->shareWith(t);
  return true;
}

// Unjoins the capture first, so that new listener calls no longer go to the thread, then stops it,
// clears the global pointer and destroys it last. The local t keeps the address that the clearing
// would lose. With no global thread only the first step happens.
void stopCaptureThread() {
  captureSlot()->shareWith(nullptr);
  KVXDesktopCaptureThread* t = KVXDesktopCaptureThread::s_globalCaptureThread;
  if (!t) return;
  t->stopDCT();
  KVXDesktopCaptureThread::setGlobalCaptureThread(nullptr);
  KVXDesktopCaptureThread::destroyInstance(t);
}

// The returned capture is borrowed; the process-wide object keeps its reference.
KVXDesktopCapture* setMonitors(const std::vector<Monitor>& monitors) {
  captureSlot()->setMonitors(monitors);
  return captureSlot()->capture();
}

} // namespace coredoubles

// ---- the definitions the stand-ins give ----

namespace tvrq {
namespace capture {
boost::shared_ptr<ScreenCapture> getScreenCapture() {
  return coredoubles::captureSlot();
}
} // namespace capture
} // namespace tvrq
