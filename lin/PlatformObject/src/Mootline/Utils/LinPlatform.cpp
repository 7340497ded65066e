#include "Mootline/Utils/LinPlatform.h"

#include "CommandLine/CommandLine.h"
#include "Events/Subscriber.h"
#include "Log/Log.h"
#include "Mootline/Devices.h"
#include "Mootline/Posting.h"
#include "Mootline/ScriptTables.h"
#include "SDK/SdkAPI.h"
#include "UI/IAppUI.h"
#include "Utils/ThreadAnnotations.h"

#include <boost/thread/lock_guard.hpp>

// Last: its macros clash with the names above.
#include <X11/Xlib.h>

namespace {

// Runs on the GTK main thread: parses a handed-over line there (the scripts
// read the parser on that thread) and applies it, or activates the UI by the
// state of that moment.
void applyHandedOver(const std::string& commandLine) {
  if (!commandLine.empty()) {
    Singleton<CommandLine>::inst(false)->parse_cmdline(commandLine);
    sciter::value parsed = os::get_parsed_command_line();
    IAppUI::instance()->applyCommandLine(parsed);
    return;
  }
  LinPlatform* platform = Singleton<LinPlatform>::inst(true);
  if (!platform) return;
  switch (platform->obtainAppState()) {
  case LinPlatform::Idle:
    IAppUI::instance()->showSplashScreen();
    break;
  case LinPlatform::InSession:
    IAppUI::instance()->notifyAppActivated(true);
    break;
  default:
    break;
  }
}

} // namespace

LinPlatform::LinPlatform()
    : _sessionSubscription(new CSubscriber<CSessionNotifications, false>(this)) {}

LinPlatform::~LinPlatform() {
  // Nothing may call into this object while its parts go: the subscription
  // first, then the monitor thread, then the D-Bus thread.
  _sessionSubscription.reset();
  stopMonitor();
  DBusPlatform::stop();
}

void LinPlatform::start(const std::string& appName) {
  Utils::LockGuard<Utils::Mutex> startStop(_startStopLock);
  {
    Utils::LockGuard<Utils::Mutex> display(_displayLock);
    if (!_display) _display = XOpenDisplay(nullptr);
    if (!_display) {
      VXLOG(Log::FLT, "Can't open display");
      return;
    }
  }
  DBusPlatform::start(appName);
}

void LinPlatform::stop() {
  Utils::LockGuard<Utils::Mutex> startStop(_startStopLock);
  DBusPlatform::stop();
  Utils::LockGuard<Utils::Mutex> display(_displayLock);
  if (_display) XCloseDisplay(_display);
  _display = nullptr;
}

bool LinPlatform::isNumlockPressed() {
  Utils::LockGuard<Utils::Mutex> display(_displayLock);
  if (!_display) {
    VXLOG(Log::FLT, "X11 display is not initialized yet");
    return false;
  }
  XKeyboardState state;
  XGetKeyboardControl(_display, &state);
  return (state.led_mask & 2) != 0;
}

int LinPlatform::obtainAppState() {
  if (IAppUI::instance()->isBusy()) return Busy;
  return _inSession ? InSession : Idle;
}

void LinPlatform::onInvoke(const std::string& commandLine) {
  os::post_to_main_thread([commandLine] { applyHandedOver(commandLine); });
}

void LinPlatform::onPrepareForShutdown(bool) {}

void LinPlatform::onPrepareForSleep(bool start) {
  if (!start) return;
  if (boost::shared_ptr<tvrq::meeting::MeetingSession> session = SdkAPI::session())
    session->close();
}

void LinPlatform::onDevicesChanged() {
  os::devices()->notifyObservers(0);
}

void LinPlatform::OnSessionStarted() {
  _inSession = true;
  changePowerSave(true);
}

void LinPlatform::sessionOver() {
  changePowerSave(false);
  _inSession = false;
}

void LinPlatform::OnSessionEnded() {
  sessionOver();
}

void LinPlatform::OnSessionTerminated() {
  sessionOver();
}

void LinPlatform::OnSessionTerminateNotificationReceived(const std::string&) {
  sessionOver();
}

void LinPlatform::OnSessionDropped() {
  sessionOver();
}
