// What crosses between native code and the tray document's scripts: the
// application UI's operations as calls of `view.app`, events, preference
// changes, notification actions, translations, and the scripts' calls on
// their view, answered here or by the handlers the window owns.

#include "UI/windows/TrayWindow.h"

#include "KVXApplication.h"
#include "Log/Log.h"
#include "Mootline/Utils/ProxySettings.h"
#include "UI/handlers/UIUtil.h"
#include "UIValue/TextConvert.h"
#include "script-api-impl/ScriptAPI.h"

#include <glib.h>

#include <cstring>

namespace traywindow {
bool readsTrue(const sciter::value& v) {
  if (v.is_bool()) return v.get(false);
  return v.is_int() && v.get(0) != 0;
}
} // namespace traywindow

using traywindow::readsTrue;

namespace {

bool named(const char* name, unsigned argc, const char* want, unsigned wantArgc) {
  return argc == wantArgc && std::strcmp(name, want) == 0;
}

// The operations that only hand a mode to the scripts' activation.
void activate(tray_window& w, const char* mode) {
  w.call("view.app.activate", sciter::value(mode));
}

} // namespace

void tray_window::joinMeeting() {
  activate(*this, "join");
}
void tray_window::hostMeeting() {
  activate(*this, "host");
}
void tray_window::recordMeeting() {
  activate(*this, "studio");
}
void tray_window::leaveMeeting() {
  call("view.app.leaveMeeting");
}
void tray_window::videoDump() {
  call("view.app.videoDump");
}
void tray_window::stopConference() {
  call("view.app.endMeeting");
}
void tray_window::about() {
  activate(*this, "about");
}
void tray_window::showSplashScreen() {
  activate(*this, "splash");
}
void tray_window::showTeamChat() {
  activate(*this, "team_chat");
}

bool tray_window::isBusy() {
  // The engine and the scripts live on the GTK main thread; a caller on
  // another thread must ask there (the platform's state query posts it).
  g_assert(std::this_thread::get_id() == m_gtkThread);
  VXLOGS(Log::EVT, "Check isBusy, m_bLoaded=" << (m_bLoaded ? 1 : 0));
  if (!m_bLoaded) return true;
  return readsTrue(call("view.app.isBusy"));
}

bool tray_window::isInMeeting() {
  return readsTrue(call("view.app.isInMeeting"));
}

bool tray_window::exit(bool silent, bool withShortcut) {
  if (withShortcut) return readsTrue(call("view.app.exitWithShortcut"));
  return readsTrue(call("view.app.exit", sciter::value(silent)));
}

void tray_window::showPreferences(const std::string& page) {
  if (page.empty())
    activate(*this, "preferences");
  else if (page == "update")
    activate(*this, "preferences.update");
  else if (page == "general")
    activate(*this, "preferences.general");
  else if (page == "audio")
    activate(*this, "preferences.audio");
}

void tray_window::applyCommandLine(sciter::value& commandLine) {
  call("view.app.applyCommandLine", commandLine);
}
void tray_window::updatedRects(sciter::value& rects) {
  call("view.app.updatedRects", rects);
}
void tray_window::showTutorial() {
  call("view.app.windows.showWelcome");
}
void tray_window::viewWall() {
  call("view.app.openWall");
}
void tray_window::showCameraController() {
  call("view.app.windows.showCameraController");
}
void tray_window::systemSessionSuspended() {
  call("view.app.willSleepNotification");
}
void tray_window::systemSessionResumed() {
  call("view.app.willResumeNotification");
}
void tray_window::systemSessionLocked() {
  call("view.app.systemSessionLocked");
}
void tray_window::systemSessionUnlocked() {
  call("view.app.systemSessionUnlocked");
}
void tray_window::showDialPad() {
  call("view.app.windows.showDialPad");
}
void tray_window::showVideoStatistics() {
  call("view.app.windows.showVideoStatistics");
}
void tray_window::reportAProblem() {
  call("view.app.windows.showReportIssue");
}
bool tray_window::isModalWindowShown() {
  return readsTrue(call("view.app.windows.isModalWindowShown"));
}
sciter::value tray_window::getUQ() {
  return call("view.app.getSM");
}
void tray_window::notifyAppActivated(bool active) {
  call("view.app.notifyAppActivated", sciter::value(active));
}
void tray_window::notifyViewerSwitched(bool mainView) {
  call("view.app.notifyViewerSwitched", sciter::value(mainView));
}

sciter::value tray_window::translate(const sciter::value& key) {
  uihost::lookUp(get_hwnd(), u"Localization.TR", m_translate);
  if (!m_translate.is_function()) return sciter::value();
  try {
    return m_translate.call(1, &key);
  } catch (const std::exception& e) {
    VXLOGS(Log::FLT, "Script call failed: " << e.what());
    return sciter::value();
  }
}

std::string tray_window::getLocalizedString(const std::string& key) {
  sciter::value text = translate(sciter::value(aux::utf2w_n(key.data(), key.size())));
  return text.is_undefined() ? std::string() : aux::w2utf(text.to_string());
}

std::u16string tray_window::getLocalizedString(const std::u16string& key) {
  sciter::value text = translate(sciter::value(key));
  return text.is_undefined() ? std::u16string() : text.to_string();
}

void tray_window::sendEvent(const std::u16string& name, const sciter::value& data) {
  SendEvent(name, data);
}

UILocale tray_window::getLocale() {
  sciter::value answer = call("view.app.locale");
  UILocale locale;
  sciter::value code = answer.has_keys() ? answer.get_item("code") : sciter::value();
  if (!code.is_undefined()) locale.code = aux::w2utf(code.to_string());
  locale.rtl = answer.has_keys() && readsTrue(answer.get_item("rtl"));
  return locale;
}

void tray_window::scriptCall(const std::string& function, sciter::value argument) {
  call(function.c_str(), argument);
}

void tray_window::handleAction(const std::string& action, const std::string& params) {
  sciter::value object = sciter::value::make_map();
  object.set_item("name", sciter::value(aux::utf2w_n(action.data(), action.size())));
  object.set_item("params", sciter::value(aux::utf2w_n(params.data(), params.size())));
  call("view.app.handleAction", object);
}

void tray_window::onPropertyChanged(const std::u16string& path, const sciter::value& value) {
  static const char16_t* const kRaised[] = {u"connection",        u"personal_number",
                                            u"identity",          u"general",
                                            u"presence.settings", u"phone.enable_ui"};
  if (path == u"connection") {
    // The proxy the user's choice now makes effective (the manual proxy, none,
    // or the environment's), not only what the environment names.
    ProxySettings* settings = ProxySettings::instance();
    settings->Load();
    kvx::KVXApplicationManager::instance()->application()->setProxy(settings->EffectiveProxy());
  }
  for (const char16_t* raised : kRaised) {
    if (path != raised) continue;
    sciter::value data = sciter::value::make_map();
    data.set_item("name", sciter::value(path));
    data.set_item("value", value);
    SendEvent(u"preferences.property_changed", data);
    return;
  }
}

bool tray_window::on_script_call(HELEMENT he, const char* name, unsigned argc,
                                 const sciter::value* argv, sciter::value& result) {
  if (named(name, argc, "native", 0)) {
    result = script_api();
    return true;
  }
  if (named(name, argc, "shortcuts", 0)) {
    result = shortcuts_api();
    return true;
  }
  if (named(name, argc, "testStandalone", 0)) {
    // Hosted: the tray document runs inside the application.
    result = sciter::value(false);
    return true;
  }
  if (named(name, argc, "httpRequest", 1)) {
    result = m_scriptRequests.UIHttpRequest(argv[0]);
    return true;
  }
  if (named(name, argc, "httpWaitForAll", 1)) {
    result = m_scriptRequests.UIHttpWaitForAll(argv[0]);
    return true;
  }
  if (named(name, argc, "httpCancelWaitForAll", 0)) {
    result = m_scriptRequests.UIHttpCancelWaitForAll();
    return true;
  }
  return m_presence.on_script_call(he, name, argc, argv, result) ||
         m_service.on_script_call(he, name, argc, argv, result) ||
         m_webApi.on_script_call(he, name, argc, argv, result) ||
         m_softPhone.on_script_call(he, name, argc, argv, result);
}
