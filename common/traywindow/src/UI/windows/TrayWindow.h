#pragma once

// The tray window: the one engine window native code creates. It is never
// shown; its document ("this://app/TrayWindow.html") builds the script
// application `view.app`, which opens every visible window. The window is
// the native side of that application: the application UI (IAppUI) that the
// tray menu and the platform call, the host of the script handlers it owns,
// the notification centre's action handler and the script notification
// output's host. The host makes one tray window per run of the UI loop and
// carries reload requests from one to the next. GTK main thread only.
//
// Where the members are defined:
//   TrayWindow.cpp  its life (main), resource loading, audio session, blur pattern
//   TrayBridge.cpp  the application UI's operations, events and the scripts' calls

#include "NotificationCenter/KVXNotificationCenter.h"
#include "UI/HostTraits.h"
#include "UI/IAppUI.h"
#include "UI/SciterHostProvider.h"
#include "UI/UserInterfaceHostImpl.h"
#include "UI/handlers/MeetingHandlers.h"
#include "UI/handlers/PresenceUI.h"
#include "UI/handlers/ServiceUI.h"
#include "UI/handlers/SoftPhoneUI.h"
#include "UI/handlers/WebAPIProxy.h"
#include "UI/http/HTTPRequest.h"
#include "UI/http/SciterHTTPRequest.h"
#include "UIEngine/Window.h"
#include "UIValue/Value.h"
#include "preferences.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <thread>

class SciterNotificationOutput;
class tray_window;

class tray_window_host {
public:
  tray_window_host() = default;
  // Clears the reload record and the saved arguments.
  virtual ~tray_window_host();

  // Creates, loads and starts one tray window; the returned window carries
  // one reference for the caller (release() it after the GTK main loop has
  // returned). Null when the start failed (logged at FLT): the document did
  // not load, left no `view.app`, or its `main` threw; the window is then
  // destroyed already.
  tray_window* create_tray_window(const sciter::value& reloadArguments);
  // Copies the reload record's arguments into the saved arguments.
  void updateReload();

  // Set once by the UI loop; each new tray window becomes its host.
  SciterNotificationOutput* m_notificationOutput = nullptr;
  // The window of the running UI loop (set by the UI loop).
  tray_window* m_trayWindow = nullptr;
  sciter::value m_reloadArguments;
  // The UI loop's flags.
  bool m_updated = false;
  bool m_firstIteration = true;

private:
  tray_window_host(const tray_window_host&) = delete;
  tray_window_host& operator=(const tray_window_host&) = delete;
};

class tray_window : public sciter::window,
                    public UserInterfaceHostImpl<tray_window, TrayWindowTraits>,
                    public SciterHostProvider,
                    public IKVXNotificationActionHandler,
                    public IAppUI,
                    public AppPreferences::PropertyChangeListener {
public:
  tray_window();
  ~tray_window() override;

  // Prepares the folders and the meeting client's ring-tone folder, then
  // calls the script `main(config, cmdline)`; a script error throws
  // std::runtime_error.
  void main(const sciter::value& config, const sciter::value& cmdline);
  // Hands the scripts' blur patterns to the screen capture, once a process.
  void setupSSBlurPattern();

  GtkWidget* hostWindow() const { return get_hwnd(); }
  bool loaded() const { return m_bLoaded; }
  // The output whose host this window is; withdrawn from it at destruction.
  void setNotificationOutput(SciterNotificationOutput* output) { m_notificationOutput = output; }

  // SciterHostProvider
  void scriptCall(const std::string& function, sciter::value argument) override;
  // IKVXNotificationActionHandler
  void handleAction(const std::string& action, const std::string& params) override;
  // AppPreferences::PropertyChangeListener (registered for "*")
  void onPropertyChanged(const std::u16string& path, const sciter::value& value) override;
  // The engine's view-level script calls: the window's own, then the presence,
  // service, web-API and soft-phone handlers.
  bool on_script_call(HELEMENT he, const char* name, unsigned argc, const sciter::value* argv,
                      sciter::value& result) override;
  // "http…" resources go to the engine request container, the rest to the
  // archive.
  unsigned on_load_data(SCN_LOAD_DATA* request) override;

  // IAppUI
  void joinMeeting() override;
  void hostMeeting() override;
  void recordMeeting() override;
  void leaveMeeting() override;
  void videoDump() override;
  void stopConference() override;
  void about() override;
  void showSplashScreen() override;
  void showTeamChat() override;
  // GTK main thread only, like every other operation (asserted).
  bool isBusy() override;
  bool isInMeeting() override;
  bool exit(bool silent, bool withShortcut) override;
  void showPreferences(const std::string& page) override;
  void applyCommandLine(sciter::value& commandLine) override;
  void updatedRects(sciter::value& rects) override;
  void showTutorial() override;
  void viewWall() override;
  void showCameraController() override;
  void systemSessionSuspended() override;
  void systemSessionResumed() override;
  void systemSessionLocked() override;
  void systemSessionUnlocked() override;
  void showDialPad() override;
  void showVideoStatistics() override;
  void reportAProblem() override;
  bool isModalWindowShown() override;
  // The main window's script object ("view.app.getSM"), or undefined.
  sciter::value getUQ() override;
  void notifyAppActivated(bool active) override;
  void notifyViewerSwitched(bool mainView) override;
  boost::shared_ptr<AudioSession> getAudioSession() override;
  std::string getLocalizedString(const std::string& key) override;
  std::u16string getLocalizedString(const std::u16string& key) override;
  void sendEvent(const std::u16string& name, const sciter::value& data) override;
  UILocale getLocale() override;

private:
  friend class tray_window_host;
  sciter::value translate(const sciter::value& key);

  // Destroyed in the reverse order.
  sciter::value m_translate;
  CSessionUI m_session;
  CServiceUI m_service;
  CPresenceUI m_presence;
  CSoftPhoneUI m_softPhone;
  WebAPIProxy m_webApi;
  common::HTTPRequestContainer m_scriptRequests;
  SciterHTTPRequestContainer m_engineRequests;
  boost::shared_ptr<AudioSession> m_audioSession;
  bool m_bLoaded = false;
  SciterNotificationOutput* m_notificationOutput = nullptr;
  // The GTK main thread, which made the window.
  std::thread::id m_gtkThread = std::this_thread::get_id();
};

namespace traywindow {
// A script result read as a flag: an integer (a boolean true is one) other
// than 0.
bool readsTrue(const sciter::value& v);
} // namespace traywindow
