#include "Mootline/TrayIcons.h"

#include "Log/Log.h"
#include "Log/Logger.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

namespace trayicons {

namespace {

bool isFolder(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

std::string programPath() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::vector<std::string> folders(const std::string& program) {
  std::vector<std::string> out;
  const std::string bin = parentOf(program);
  if (!bin.empty()) {
    const std::string installed = parentOf(bin) + "/share/icons";
    if (isFolder(installed + "/hicolor")) out.push_back(installed);
  }
#ifdef VX_SOURCE_ICON_DIR
  // A program run from its build tree.
  if (isFolder(VX_SOURCE_ICON_DIR "/hicolor") &&
      std::find(out.begin(), out.end(), VX_SOURCE_ICON_DIR) == out.end())
    out.push_back(VX_SOURCE_ICON_DIR);
#endif
  return out;
}

std::vector<std::string> install(AppIndicator* indicator, const std::string& program) {
  static std::set<std::string> added;
  const std::vector<std::string> found = folders(program);
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  for (const std::string& dir : found)
    if (theme && added.insert(dir).second) gtk_icon_theme_append_search_path(theme, dir.c_str());
  if (found.empty())
    VXLOG(Log::WRN, "No icon folder of the program found: the tray shows the theme's pictures");
  else if (indicator)
    app_indicator_set_icon_theme_path(indicator, found.front().c_str());
  return found;
}

} // namespace trayicons
