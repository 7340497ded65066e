#pragma once

// What the window suites share around the document fixture: the ui
// folder's files, the documents registered with a suite's probe, the
// windows the registry still lists told closed afterwards, the video
// streams stopped, and the meeting document over the fake session behind
// the SDK facade's seam (own id 5) with the recording application UI.
// Header only: the core's and the bridge's test programs each take it with
// their own stand-ins.

#include "HandlerDoubles.h"
#include "KVXApplicationEvents.h"
#include "MeetingDoubles.h"
#include "UIFixture.h"

#include "UI/dom_behaviors/behavior_topmost.h"
#include "UI/handlers/UIUtil.h"
#include "UI/windows/OtherWindows.h"
#include "Util/Singleton.h"
#include "VideoLib/VideoCaptureManager.h"
#include "VideoLib/video-source.h"

#include <boost/shared_ptr.hpp>

#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>

namespace windowsuite {

// A file of the application's ui folder as it stands.
inline std::string uiFile(const char* path) {
  std::ifstream in(std::string(VX_UI_DIR) + "/" + path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Before the fixture's SetUp: the window behaviours linked, the handler
// doubles reset, the shared style and scripts and the document (with the
// suite's probe before its </body>) registered.
inline void addDocuments(const char* document, const char* probe) {
  windows::linkWindowBehaviours();
  windows::linkDomBehaviours();
  handlerdoubles::reset();
  for (const char* path :
       {"css/app.css", "css/meeting-tools.css", "tis/app/Localization.js", "js/UQ.js"})
    uifix::addDocument(path, uiFile(path));
  std::string doc = uiFile(document);
  doc.insert(doc.rfind("</body>"), probe);
  uifix::addDocument(document, doc);
}

// After a case: the named windows the registry still lists told closed
// (a case that failed half-way leaves them), the handler doubles reset.
inline void forgetWindows(std::initializer_list<const char*> names = {
                              "main_window", "test_connection_window", "meeting_viewer_window"}) {
  AppWindows& r = Util::Singleton<AppWindows>::instance();
  for (const char* name : names)
    if (r.findWindow(name)) r.notifyWindowClosed(name);
  handlerdoubles::reset();
}

// Every video stream stopped, the capture manager released.
inline void stopVideo() {
  for (unsigned id = 0; id <= video::video_stream::kSelf; ++id)
    if (video::video_stream* s = video::video_stream::instance(id, false)) s->stop();
  VideoLib::VideoCaptureManager::release();
}

// The meeting document's suites over the fake session: the suite's probe
// in meeting.html, own id 5 (the local attendee), the seam and the
// recording application UI from SetUp to TearDown. A suite adds to the
// session in arrange() before the seam takes it.
class MeetingDocumentTest : public uifix::UITest {
protected:
  explicit MeetingDocumentTest(const char* probe, bool withApp = true)
      : m_probe(probe), m_withApp(withApp) {}
  virtual void arrange(meetingdoubles::FakeSession&) {}
  // What a suite releases once its windows are gone, before the rest.
  virtual void afterWindows() {}
  void SetUp() override {
    addDocuments("meeting.html", m_probe);
    uifix::UITest::SetUp();
    if (IsSkipped()) return;
    wiring = KVXApplicationEvents::instance();
    session.reset(new meetingdoubles::FakeSession);
    session->clientId = 5;
    session->attendee(5).local = true;
    arrange(*session);
    scope.reset(new meetingdoubles::SessionScope(session));
    if (m_withApp) app.reset(new meetingdoubles::RecordingAppUI);
    VideoLib::VideoCaptureManager::release();
  }
  void TearDown() override {
    uifix::UITest::TearDown();
    afterWindows();
    stopVideo();
    app.reset();
    scope.reset();
    forgetWindows();
  }

  KVXApplicationEvents* wiring = nullptr;
  boost::shared_ptr<meetingdoubles::FakeSession> session;
  std::unique_ptr<meetingdoubles::SessionScope> scope;
  std::unique_ptr<meetingdoubles::RecordingAppUI> app;

private:
  const char* m_probe;
  bool m_withApp;
};

} // namespace windowsuite
