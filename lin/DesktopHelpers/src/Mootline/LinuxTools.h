#pragma once

// Small Linux helpers: UTF-8 and wide text, window-manager requests on the
// UI's GTK windows (GTK main thread only), translation through the UI and a
// one-line description of the system.

#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

// One wide character per code point; malformed sequences are dropped.
std::wstring s2ws(const std::string& utf8);
// Surrogates and values above U+10FFFF are dropped.
std::string ws2s(const std::wstring& wide);

GtkWindow* linGetWindow(GtkWidget* widget);
void linSetTopmost(GtkWidget* widget, bool on);
void linBringToTop(GtkWidget* widget, bool force);
void linSetSticky(GtkWidget* widget, bool on);
void linEnableTaskbar(GtkWidget* widget, bool show);
// Takes effect on a later turn of the main loop.
void linSetTransient(GtkWidget* child, GtkWidget* parent);

namespace LinuxTools {

// The UI's translation while it is ready, else the text itself.
std::string getLocalizedString(const std::string& text);
// "Linux " and the first line of /etc/issue without its banner escapes, or
// the kernel's name and release.
std::string getOSString();
// The same from another file (tests).
std::string getOSString(const std::string& issuePath);

} // namespace LinuxTools
