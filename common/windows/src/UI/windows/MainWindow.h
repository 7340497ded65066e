#pragma once

// The meeting window's behaviour: it owns one of each meeting handler, each
// built with this window as its host, and answers the scripts' calls on the
// root element: its own few methods, then the handlers in a fixed order.
// GTK main thread.

#include "Mootline/Posting.h"
#include "UI/handlers/MeetingHandlers.h"
#include "UI/windows/window_behavior_base.h"

#include <string>

namespace mainwindow {
// Tells the SDK's screen capture which window is the application's main
// window: the presence conference window, else the connection test
// window, else the main window (the X11 id of the one found, 0 for none).
void mainWindowShown();
// The window's own methods (all without arguments); false for other names.
bool ownMethod(const char* name, unsigned argc, sciter::value& result);
// "devicesCheck" (without arguments); false for other names.
bool devicesCheck(const char* name, unsigned argc, sciter::value& result);
// The title bar's close button asks the document first: while its
// `meeting.closeRequested()` answers true the window stays (the document
// asks whether to leave); a document without it closes as before. Once a
// window; the handler holds nothing of the behaviour.
void guardClose(GtkWidget* window);
} // namespace mainwindow

// The name of a remote camera for the scripts' video events:
// "remote:camera" for camera 0, "remote:camera:N" otherwise.
std::u16string mediaSourceToString(unsigned camera);

template <class MainWindowId> class main_window : public window_behavior_base<HostWindowTraits> {
public:
  main_window()
      : m_session(this), m_voip(this), m_screenSharing(this), m_attendee(this), m_chat(this),
        m_video(this), m_devices(this), m_attendeeList(this), m_preferences(this),
        m_devicesCheck(this), m_rooms(), m_cache(this) {}

  void attached(HELEMENT he) override {
    window_behavior_base<HostWindowTraits>::attached(he);
    if (GtkWidget* window = hostWindow()) mainwindow::guardClose(window);
    m_video.attached();
    m_devices.attached();
  }

  void detached(HELEMENT he) override {
    m_devices.detached();
    m_video.detached();
    m_screenSharing.detached();
    m_preferences.detached();
    if (GtkWidget* window = hostWindow()) os::mark_wnd_as_destroyed(window);
    window_behavior_base<HostWindowTraits>::detached(he); // deletes this
  }

  bool on_script_call(HELEMENT he, const char* name, unsigned argc, const sciter::value* argv,
                      sciter::value& result) override {
    if (mainwindow::ownMethod(name, argc, result)) return true;
    if (m_attendeeList.on_script_call(he, name, argc, argv, result) ||
        m_session.on_script_call(he, name, argc, argv, result) ||
        m_attendee.on_script_call(he, name, argc, argv, result) ||
        m_voip.on_script_call(he, name, argc, argv, result) ||
        m_screenSharing.on_script_call(he, name, argc, argv, result) ||
        m_chat.on_script_call(he, name, argc, argv, result) ||
        m_video.on_script_call(he, name, argc, argv, result) ||
        m_devices.on_script_call(he, name, argc, argv, result) ||
        m_preferences.on_script_call(he, name, argc, argv, result))
      return true;
    if (mainwindow::devicesCheck(name, argc, result)) return true;
    if (argc == 0 && std::string(name) == "roomsStartList") {
      result = m_rooms.UIRoomsStartList();
      return true;
    }
    return m_cache.on_script_call(he, name, argc, argv, result);
  }

private:
  // Built in this order, destroyed in the reverse one.
  CSessionUI m_session;
  CVoIPUI m_voip;
  CScreenSharingUI m_screenSharing;
  CAttendeeUI m_attendee;
  CChatUI m_chat;
  CVideoUI m_video;
  CDevicesUI m_devices;
  CAttendeeListUI m_attendeeList;
  CPreferencesUI m_preferences;
  CDevicesCheckUI m_devicesCheck;
  CRoomsUI m_rooms;
  FileStorage::CacheManager m_cache;
};

struct MainWindowId {};
