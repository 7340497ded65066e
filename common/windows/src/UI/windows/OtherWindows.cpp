#include "UI/windows/OtherWindows.h"

#include "UI/IAppUI.h"
#include "UI/handlers/UIUtil.h"
#include "UI/windows/MainWindow.h"
#include "UI/windows/behavior_window_factory.h"
#include "UIValue/TextConvert.h"
#include "VideoLib/behavior-ucc-video.h"
#include "script-api-impl/Devices.h"
#include "script-api-impl/ScriptAPI.h"

#include <gtk/gtk.h>

#include <cstring>

preferences_window::preferences_window()
    : m_preferences(this), m_devices(this), m_voip(this), m_devicesCheck(this) {}

void preferences_window::attached(HELEMENT he) {
  window_behavior_base<HostWindowTraits>::attached(he);
  m_devices.attached();
}

void preferences_window::detached(HELEMENT he) {
  m_devices.detached();
  // Its camera preview ends with the window, and so do the speaker and
  // microphone checks it started (a microphone check runs until stopped,
  // and the window may go by its frame's close without its scripts).
  m_preferences.detached();
  sapi_devicesCheck_stopDevicesCheck();
  window_behavior_base<HostWindowTraits>::detached(he); // deletes this
}

bool preferences_window::on_script_call(HELEMENT he, const char* name, unsigned argc,
                                        const sciter::value* argv, sciter::value& result) {
  if (argc == 0 && std::strcmp(name, "testStandalone") == 0) {
    result = sciter::value(true);
    return true;
  }
  // The shortcuts page records keys: the tray's hot keys hold still
  // meanwhile, and the keys are stored by their universal codes.
  if (argc == 0 && std::strcmp(name, "shortcuts") == 0) {
    result = shortcuts_api();
    return true;
  }
  if (m_preferences.on_script_call(he, name, argc, argv, result) ||
      m_devices.on_script_call(he, name, argc, argv, result) ||
      m_voip.on_script_call(he, name, argc, argv, result))
    return true;
  return mainwindow::devicesCheck(name, argc, result);
}

namespace windows {

// Registered before main runs, in this order; the engine finds them by name.
behavior_window_factory<main_window<MainWindowId>> x_main_window_factory("main_window");
behavior_window_factory<test_connection_window>
    x_test_connection_window_factory("test_connection_window");
behavior_window_factory<meeting_viewer_window>
    x_meeting_viewer_window_factory("meeting_viewer_window");
behavior_window_factory<preferences_window> x_preferences_window_factory("preferences_window");
behavior_window_factory<phone_window> x_phone_window_factory("phone_window");
behavior_window_factory<incoming_call_window>
    x_incoming_call_window_factory("incoming_call_window");
behavior_window_factory<teamchat_window> x_teamchat_window_factory("teamchat_window");

namespace {
// The text onto the desktop's clipboard (the one Ctrl+V pastes).
bool copyToClipboard(const char* name, unsigned argc, const sciter::value* argv,
                     sciter::value& result) {
  if (argc != 1 || std::strcmp(name, "copyToClipboard") != 0) return false;
  const std::string text = aux::w2utf(argv[0].to_string());
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                         static_cast<gint>(text.size()));
  result = sciter::value(true);
  return true;
}
} // namespace

bool phone_window::on_script_call(HELEMENT he, const char* name, unsigned argc,
                                  const sciter::value* argv, sciter::value& result) {
  if (copyToClipboard(name, argc, argv, result)) return true;
  if (argc == 0 && std::strcmp(name, "audioDevicesReady") == 0) {
    // Without a meeting session the phone's handler cannot say; the
    // process's audio session can, from the devices it lists.
    IAppUI* ui = IAppUI::instance();
    boost::shared_ptr<AudioSession> audio = ui ? ui->getAudioSession() : nullptr;
    result = sciter::value(audio && audio->HasAudioAndRecDevices());
    return true;
  }
  return m_voip.on_script_call(he, name, argc, argv, result);
}

bool teamchat_window::on_script_call(HELEMENT he, const char* name, unsigned argc,
                                     const sciter::value* argv, sciter::value& result) {
  (void)he;
  return copyToClipboard(name, argc, argv, result);
}

void incoming_call_window::attached(HELEMENT he) {
  window_behavior_base<HostWindowTraits>::attached(he);
  GtkWidget* w = hostWindow();
  if (!w || !GTK_IS_WINDOW(w)) return;
  // The document is attached before its window is shown: these hold from
  // the first map on.
  gtk_window_set_keep_above(GTK_WINDOW(w), TRUE);
  gtk_window_set_focus_on_map(GTK_WINDOW(w), FALSE);
  gtk_window_set_urgency_hint(GTK_WINDOW(w), TRUE);
}

void linkWindowBehaviours() {}

} // namespace windows

namespace sciter {
ucc_video_factory ucc_video_factory_instance;
} // namespace sciter
