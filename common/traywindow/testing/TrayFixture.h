#pragma once

// The tray window's document fixture on the engine's private display: the
// tray window host and its window over a recording tray document (every
// application UI call recorded as JSON, a few answered as the test asks),
// and the application's own tray document with the windows it opens, read
// from the source tree. Shared by the tray programs: the one over the
// handlers' stand-ins and the one over the real soft-phone handler.

#include "CoreDoubles.h"
#include "HandlerDoubles.h"
#include "KVXApplication.h"
#include "UIFixture.h"

#include "CommandLine/CommandLine.h"
#include "Log/Levels.h"
#include "Log/Logger.h"
#include "UI/windows/OtherWindows.h"
#include "UI/windows/TrayWindow.h"
#include "UIValue/TextConvert.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace traytest {

using sciter::value;

// Every function the application UI calls, recording its name and arguments
// as JSON; a few answer what `T.answers` holds.
inline const char* const kRecordingTray = R"(<html><head><script>
var DOC = 'archive';
var T = { calls: [], answers: {}, main: null };
function rec(name) {
  return function () {
    T.calls.push(name + JSON.stringify(Array.prototype.slice.call(arguments)));
    return T.answers[name];
  };
}
var app = {
  main: function (config, cmdline) {
    T.main = { reload: cmdline.reload === undefined ? 'undefined' : cmdline.reload,
               more: config.oneMoreSession === undefined ? 'absent' : config.oneMoreSession,
               module: cmdline.RESTART_APP_MODULE, ui: cmdline.ui === undefined ? '' : cmdline.ui,
               folders: config.URL && typeof config.URL.DOWNLOADED_DIR };
    T.calls.push('main');
    if (T.answers.mainThrows) throw new Error('main refuses');
  },
  windows: {}, locale: rec('locale')
};
var names = ['activate', 'leaveMeeting', 'videoDump', 'endMeeting', 'isBusy', 'isInMeeting',
  'exitWithShortcut', 'exit', 'applyCommandLine', 'updatedRects', 'openWall',
  'willSleepNotification', 'willResumeNotification', 'systemSessionLocked',
  'systemSessionUnlocked', 'getSM', 'notifyAppActivated', 'notifyViewerSwitched', 'sendEvent',
  'sendEventSync', 'handleAction', 'showNotification'];
for (var i = 0; i < names.length; ++i) app[names[i]] = rec(names[i]);
var wnames = ['showWelcome', 'showCameraController', 'showDialPad', 'showVideoStatistics',
  'showReportIssue', 'isModalWindowShown'];
for (var j = 0; j < wnames.length; ++j) app.windows[wnames[j]] = rec('windows.' + wnames[j]);
view.app = app;
var Localization = { TR: function (k) { T.calls.push('TR' + JSON.stringify([k])); return 'T:' + k; } };
var Util = { getSSBlurPattern: function () {
  T.calls.push('getSSBlurPattern');
  var img = view.imageData('pattern.png');
  return { bgImageData: img.data, bgImageWidth: img.width, bgImageHeight: img.height,
           textImageData: img.data, textImageWidth: img.width, textImageHeight: img.height };
} };
function take() { var c = T.calls; T.calls = []; return c.join('|'); }
function answer(name, v) { T.answers[name] = v; return true; }
function mainSeen() { return JSON.stringify(T.main); }
function docName() { return DOC; }
function callView(name, argc) {
  try { var r = argc ? view[name]('p') : view[name]();
        return typeof r === 'object' && r !== null ? 'object' : String(r); }
  catch (e) { return 'unhandled'; }
}
var ready = true;
</script></head><body></body></html>)";

// A 2x1 PNG (opaque red and green).
inline const unsigned char kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
    0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x7b,
    0x40, 0xe8, 0xdd, 0x00, 0x00, 0x00, 0x0f, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
    0xcf, 0xc0, 0xc0, 0xf0, 0x9f, 0x01, 0x00, 0x07, 0xff, 0x01, 0xff, 0x01, 0x7f, 0x89, 0xa7,
    0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

inline std::string text(const value& v) {
  return v.is_string() ? aux::w2utf(std::u16string(v.get_chars())) : uifix::json(v);
}

class TrayTest : public uifix::UITest {
protected:
  static void SetUpTestSuite() {
    uifix::addDocument("TrayWindow.html", kRecordingTray);
    std::string other = kRecordingTray;
    other.replace(other.find("'archive'"), 9, "'other'");
    uifix::addDocument("other/Tray.html", other);
    uifix::addDocument("NoApp.html",
                       "<html><body><script>var ready = true;</script></body></html>");
    uifix::addDocument("pattern.png",
                       std::string(reinterpret_cast<const char*>(kPng), sizeof kPng));
  }
  void SetUp() override {
    uifix::UITest::SetUp();
    if (IsSkipped()) return;
    uifix::addDocument("TrayWindow.html", trayDocument());
    ASSERT_TRUE(uifix::openArchive());
    static const bool logging = (Log::Logger::instance()->init(Log::WRN, nullptr), true);
    (void)logging;
    kvx::KVXApplicationManager::release();
    coredoubles::resetAnswers();
    handlerdoubles::reset();
    CommandLine::inst()->ui.clear();
    if (sciter::application::argv().empty()) sciter::application::argv().push_back(u"/opt/qzv/qzv");
  }
  void TearDown() override {
    closeTray();
    m_host.reset();
    uifix::UITest::TearDown();
    kvx::KVXApplicationManager::release();
  }

  virtual std::string trayDocument() const { return kRecordingTray; }

  tray_window* start(const value& reload = value()) {
    m_tray = m_host->create_tray_window(reload);
    return m_tray;
  }
  // Destroys the window the way the engine does at the end of a run and
  // drops the UI loop's reference; waits until the window is gone.
  void closeTray() {
    if (!m_tray) return;
    bool gone = false;
    m_tray->add_ref();
    GtkWidget* hwnd = m_tray->get_hwnd();
    m_tray->destroy();
    EXPECT_TRUE(uitest::waitFor([&] { return m_tray->get_hwnd() == nullptr; }));
    (void)hwnd;
    m_tray->release(); // the UI loop's
    gone = m_tray->release() == 0;
    EXPECT_TRUE(gone);
    m_tray = nullptr;
  }
  std::string script(const char* fn, const value& arg = value()) {
    value result, copy = arg;
    SciterCall(m_tray->get_hwnd(), fn, arg.is_undefined() ? 0 : 1, &copy, &result);
    return text(result);
  }
  std::string take() { return script("take"); }
  void answer(const char* name, const value& v) {
    value args[2] = {value(name), v}, result;
    SciterCall(m_tray->get_hwnd(), "answer", 2, args, &result);
  }

  std::unique_ptr<tray_window_host> m_host{new tray_window_host};
  tray_window* m_tray = nullptr;
};

// The application's own tray document and the windows it opens, read from
// the source tree.
inline std::string uiSource(const std::string& path) {
  std::ifstream in(std::string(VX_UI_DIR) + "/" + path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class TrayWindowHostDocument : public TrayTest {
protected:
  static void SetUpTestSuite() {
    TrayTest::SetUpTestSuite();
    windows::linkWindowBehaviours();
    for (const char* path :
         {"home.html", "preferences.html", "css/app.css", "tis/app/Localization.js",
          "tis/app/TrayApp.js", "tis/app/PreferencesServices.js", "tis/app/TeamChatRelay.js",
          "tis/app/Preferences.master.json", "images/ss_blur_pattern/background.jpg",
          "images/ss_blur_pattern/text.png"})
      uifix::addDocument(path, uiSource(path));
  }
  std::string trayDocument() const override { return uiSource("TrayWindow.html"); }
  void TearDown() override {
    // The windows the application opened go with it, as at its exit.
    if (m_tray && m_tray->get_hwnd())
      for (const char* name : {"home", "preferences", "meeting"}) {
        value arg(name), result;
        SciterCall(m_tray->get_hwnd(), "view.app.closeWindow", 1, &arg, &result);
      }
    TrayTest::TearDown();
  }
  value eval(const char16_t* expr) {
    value v;
    SciterEval(m_tray->get_hwnd(), expr, std::char_traits<char16_t>::length(expr), &v);
    return v;
  }
};

} // namespace traytest
