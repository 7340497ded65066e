#pragma once

// The preferences window's and the meeting viewer's behaviours; the
// connection-test window's has its own header.

#include "UI/handlers/MeetingHandlers.h"
#include "UI/windows/TestConnectionWindow.h"
#include "UI/windows/window_behavior_base.h"

class preferences_window : public window_behavior_base<HostWindowTraits> {
public:
  preferences_window();
  void attached(HELEMENT he) override;
  void detached(HELEMENT he) override;
  bool on_script_call(HELEMENT he, const char* name, unsigned argc, const sciter::value* argv,
                      sciter::value& result) override;

private:
  CPreferencesUI m_preferences;
  CDevicesUI m_devices;
  CVoIPUI m_voip;
  CDevicesCheckUI m_devicesCheck;
};

namespace windows {
// Known to the registry while attached; handles no script call.
class meeting_viewer_window : public window_behavior_base<HostWindowTraits> {};
} // namespace windows

namespace windows {
// Makes sure the window behaviours are linked in (and so registered); the
// program calls it once.
void linkWindowBehaviours();
} // namespace windows
