#pragma once

// The platform operations the UI scripts' natives reach: the system's
// languages, keyboard shortcuts, the pointer and modifier keys, the tray's
// badge and log-in state, file icons, and the platform unit's own script
// functions.

#include "UIValue/Value.h"

#include <cstdint>

namespace os {

// The system's language and user locale as script strings.
sciter::value osLanguage();
sciter::value osUserLocale();

} // namespace os

#include <string>

typedef struct _GtkWidget GtkWidget;

struct tagPOINT {
  int x;
  int y;
};

namespace os {

// The program path the process was started by (UTF-8), stored by the
// platform start; the restart native runs the program again under it.
extern std::string argv0;

// The tray icon: 0 no meeting, 1 in a meeting, 2 in a meeting with the
// user's own media active; other values are ignored.
enum IconMode : int { IconNone = 0, IconIdle = 1, IconActive = 2 };
void setTrayIcon(IconMode mode);

// Forwards to the application core: whether the clipboard is shared with
// the other side of a screen-sharing session.
void setClipboardSharingActive(bool active);

// Operations without work on this platform (fixed answers).
bool cancelPopup();
void showDrawingToolsMenu(tagPOINT where, GtkWidget* parent);
void setClickThruOnOff(bool on, const std::u16string& name);
int LoadMixerState();
void showVideoStatisticsDialog();
sciter::value ctrlPressed();
std::string getCharacterFromVK(int virtualKey);

} // namespace os

#include <string>
#include <vector>

namespace os {

// The keyboard shortcuts of the tray window's shortcut manager.
int registerHotKey(const std::string& name, unsigned keyCode, const std::string& keyCharacter,
                   const std::string& modifiers, int id, bool isGlobal);
int removeHotKey(int id, bool isGlobal);
bool isSafeHotKey(unsigned keyCode, const std::string& modifiers);
// Whether a shortcut of that id is registered and in force.
bool isHotKeyActive(int id);
void startKeyEventsTracking();
void setShortcutsConfigurationInProgress(bool inProgress);
void setNativeUIEnabled(bool enabled);

void setCursorLocation(int x, int y);
// The modifier keys held now: 2 shift, 4 control, 8 alt.
int modifiersState();
bool isApplicationActive();
// The tray's count of unread messages, from the map member `counter`.
void setApplicationIcon(const sciter::value& badge);
void notifyUserLoggedIn(bool loggedIn);
// The running session is the soft phone's call, not a meeting (the tray's
// menu words follow).
void notifyPhoneCall(bool inCall);
// The PNG image (128 pixels) of the icon of the file's content type; false
// when none could be made.
bool getFileIcon(const std::string& path, std::vector<uint8_t>& png);

} // namespace os

typedef struct _GdkScreen GdkScreen;

namespace os {

// Brings the platform layer up around the UI (GTK main thread, once): locale,
// logging, notifications, TLS, the command line's final parse, the crash
// handler, the engine application's resources and version, the tray, the
// SIGTERM handling and the monitor-change handler. `args` are the program's
// arguments, its path first. False when the process is to end: help asked,
// no home folder, no notification centre, no tray.
bool onAppStarted(const std::vector<std::u16string>& args);
// Takes it down again after the main loop and the core have stopped.
bool onAppFinished();
// GDK's "monitors-changed": screen sharing reads the display layout again
// (nothing while the SDK has no meeting client).
void onMonitorsChanged(GdkScreen* screen);

} // namespace os

// The platform unit's own script functions.
sciter::value sapi_activateApplication();
sciter::value sapi_showDrawingTools(sciter::value value);
sciter::value sapi_launchUpdate(sciter::value params);
sciter::value sapi_appBusy(sciter::value params);
sciter::value sapi_restartApp(sciter::value params);
