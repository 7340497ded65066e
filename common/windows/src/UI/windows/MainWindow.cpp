/*
 * Answers the script calls the main window handles itself, tells the screen capture that window's
 * X11 id, and lets the document hold back a close. ownMethod and devicesCheck share one contract:
 * true with result filled, or false with result untouched, so the caller can pass the call on to
 * its next handler.
 */
#include "UI/windows/MainWindow.h"

#include "SDK/SdkAPI.h"
#include "UI/handlers/UIUtil.h"
#include "UIEngine/Engine.h"
#include "proxies/ScreenCaptureProxy.h"
#include "script-api-impl/ScriptAPI.h"

#include <cstring>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace mainwindow {

namespace {
// A call with arguments never matches, even under a known name, and so falls through to the later
// handlers.
bool is(const char* name, unsigned argc, const char* want) {
  return argc == 0 && std::strcmp(name, want) == 0;
}
} // namespace

void mainWindowShown() {
  boost::shared_ptr<tvrq::capture::ScreenCapture> capture = SdkAPI::instance()->screenCapture();
  AppWindows& windows = Util::Singleton<AppWindows>::instance();
  GtkWidget* window = windows.findWindow("presence_conference_window");
  if (!window) window = windows.findWindow("test_connection_window");
  if (!window) window = windows.findWindow("main_window");
  // The capture keeps the window out of what is shared by its X11 id.
  long id = 0;
  GtkWidget* top = window ? gtk_widget_get_toplevel(window) : nullptr;
  // A widget not yet realized has no GdkWindow to take an id from; id then stays 0.
  if (top && gtk_widget_get_window(top))
    id = static_cast<long>(GDK_WINDOW_XID(gtk_widget_get_window(top)));
  // Without the SDK's screen capture (SDK not started) there is nobody to tell.
  if (capture) capture->setMainWindow(id);
}

bool ownMethod(const char* name, unsigned argc, sciter::value& result) {
  if (is(name, argc, "native"))
    result = script_api();
  else if (is(name, argc, "testStandalone"))
    result = UIUtil::UITestStandalone();
  else if (is(name, argc, "activateApp"))
    result = sciter::value(true);
  else if (is(name, argc, "cancelPopup"))
    result = CCommonUI::UICancelPopup();
  else if (is(name, argc, "mainWindowShown")) {
    mainWindowShown();
    result = sciter::value(true);
  } else
    return false;
  return true;
}

namespace {
gboolean onCloseRequest(GtkWidget* top, GdkEvent*, gpointer) {
  sciter::value result;
  // The document's answer; none (no such function, no document) lets the
  // window close.
  if (!SciterCall(top, "meeting.closeRequested", 0, nullptr, &result)) return FALSE;
  // TRUE stops GTK's default destroy. Only a boolean true does so: a string "true" or a number
  // still closes the window.
  return result.is_bool() && result.get(false) ? TRUE : FALSE;
}
} // namespace

void guardClose(GtkWidget* window) {
  GtkWidget* top = gtk_widget_get_toplevel(window);
  // gtk_widget_get_toplevel returns the topmost ancestor even when that is no window, hence the
  // type check. The mark stops a second connection, which would ask the document again after a
  // false answer.
  if (!top || !GTK_IS_WINDOW(top) || g_object_get_data(G_OBJECT(top), "vx-close-guard")) return;
  g_object_set_data(G_OBJECT(top), "vx-close-guard", top);
  g_signal_connect(top, "delete-event", G_CALLBACK(onCloseRequest), nullptr);
}

bool devicesCheck(const char* name, unsigned argc, sciter::value& result) {
  if (!is(name, argc, "devicesCheck")) return false;
  result = devicesCheck_api();
  return true;
}

} // namespace mainwindow

std::u16string mediaSourceToString(unsigned camera) {
  if (camera == 0) return u"remote:camera";
  std::u16string out = u"remote:camera:";
  // Decimal digits are ASCII, so widening each char is exact: camera 12 gives "remote:camera:12".
  for (char c : std::to_string(camera))
    out.push_back(static_cast<char16_t>(c));
  return out;
}
