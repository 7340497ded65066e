#include "UI/windows/OtherWindows.h"

#include "UI/windows/MainWindow.h"
#include "UI/windows/behavior_window_factory.h"
#include "VideoLib/behavior-ucc-video.h"
#include "script-api-impl/ScriptAPI.h"

#include <cstring>

preferences_window::preferences_window()
    : m_preferences(this), m_devices(this), m_voip(this), m_devicesCheck(this) {}

void preferences_window::attached(HELEMENT he) {
  window_behavior_base<HostWindowTraits>::attached(he);
  m_devices.attached();
}

void preferences_window::detached(HELEMENT he) {
  m_devices.detached();
  // Its camera preview ends with the window.
  m_preferences.detached();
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

void linkWindowBehaviours() {}

} // namespace windows

namespace sciter {
ucc_video_factory ucc_video_factory_instance;
} // namespace sciter
