#pragma once

// Where the tray pictures and the application icon are found: the icon
// folder of an installed copy (beside the program, ../share/icons) and the
// one of the source tree a build was made from. Each existing one is added
// to GTK's icon theme (the indicator's fallback status icon and the windows
// look there) and the first is handed to the indicator for the tray host.

#include <string>
#include <vector>

typedef struct _AppIndicator AppIndicator;

namespace trayicons {

// The icon folders (each holding hicolor/<N>x<N>/apps/...) that exist,
// the installed copy's first.
std::vector<std::string> folders(const std::string& programPath);

// Adds `folders` to the default icon theme once each and gives the first
// to the indicator; returns what was added.
std::vector<std::string> install(AppIndicator* indicator, const std::string& programPath);

// The running program's path (/proc/self/exe), or empty.
std::string programPath();

} // namespace trayicons
