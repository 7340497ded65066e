// The platform operations of the UI on Linux: most have nothing to do here
// and answer a fixed value; the others read the keyboard state, draw file
// icons from the icon theme, restart the program and start update
// installers.

#include "Mootline/Mootline.h"
#include "Mootline/UpdateLauncher.h"

#include "Log/Log.h"
#include "UIValue/TextConvert.h"

#include <gtk/gtk.h>

#include <unistd.h>

namespace os {

std::string argv0;

sciter::value osLanguage() {
  return sciter::value(u"en");
}

sciter::value osUserLocale() {
  return sciter::value(u"en");
}

void showDrawingToolsMenu(tagPOINT, GtkWidget*) {}
void setClickThruOnOff(bool, const std::u16string&) {}
int LoadMixerState() {
  return 0;
}
void showVideoStatisticsDialog() {}

void setCursorLocation(int x, int y) {
  VXLOGS(Log::EVT, "setCursorLocation at " << x << "," << y);
}

sciter::value ctrlPressed() {
  return sciter::value(false);
}

void startKeyEventsTracking() {}
void setShortcutsConfigurationInProgress(bool) {}
bool isSafeHotKey(unsigned, const std::string&) {
  return false;
}
std::string getCharacterFromVK(int) {
  return std::string();
}
void setNativeUIEnabled(bool) {}
bool isApplicationActive() {
  return true;
}

int modifiersState() {
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  if (!keymap) return 0;
  const guint state = gdk_keymap_get_modifier_state(keymap);
  int bits = 0;
  if (state & GDK_SHIFT_MASK) bits |= 2;
  if (state & GDK_CONTROL_MASK) bits |= 4;
  if (state & GDK_MOD1_MASK) bits |= 8;
  return bits;
}

bool getFileIcon(const std::string& path, std::vector<uint8_t>& png) {
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
  if (!type || uncertain) {
    g_free(type);
    return false;
  }
  GIcon* icon = g_content_type_get_icon(type);
  g_free(type);
  if (!icon) return false;
  gchar* buffer = nullptr;
  gsize size = 0;
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  // No generic-fallback flag: GTK refuses it for an icon of names (a
  // runtime check fails), and the content type's icon already lists its
  // generic names after the specific one.
  GtkIconInfo* info =
      theme ? gtk_icon_theme_lookup_by_gicon(theme, icon, 128, GtkIconLookupFlags(0)) : nullptr;
  if (info) {
    GdkPixbuf* pixbuf = gtk_icon_info_load_icon(info, nullptr);
    if (pixbuf) {
      if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr)) {
        g_free(buffer);
        buffer = nullptr;
        size = 0;
      }
      g_object_unref(pixbuf);
    }
    g_object_unref(info);
  }
  g_object_unref(icon);
  const bool made = buffer && size > 0;
  if (made)
    png.assign(reinterpret_cast<uint8_t*>(buffer), reinterpret_cast<uint8_t*>(buffer) + size);
  g_free(buffer);
  return made;
}

} // namespace os

sciter::value sapi_activateApplication() {
  return sciter::value();
}

sciter::value sapi_showDrawingTools(sciter::value) {
  return sciter::value();
}

sciter::value sapi_restartApp(sciter::value) {
  if (os::argv0.empty()) return sciter::value(false);
  VXLOG(Log::INF, "Restarting application...");
  // The running program's own file: argv0 may be a bare name found through
  // PATH, which exec without a search could not start. It stays the new
  // run's only argument.
  ::execl("/proc/self/exe", os::argv0.c_str(), static_cast<char*>(nullptr));
  VXLOGS(Log::WRN, "Restart failed: " << errno);
  return sciter::value(false);
}

sciter::value sapi_launchUpdate(sciter::value params) {
  update::Installer installer;
  installer.path = json::to_string(params.get_item("installer_path"));
  installer.signature = json::to_string(params.get_item("signature"));
  installer.onSuccess = json::to_string(params.get_item("on_success"));
  installer.cmdLine = json::to_string(params.get_item("cmd_line"));
  installer.version = json::to_string(params.get_item("version"));
  return sciter::value(update::launch(installer, update::pinnedKey(), update::runningVersion()));
}
