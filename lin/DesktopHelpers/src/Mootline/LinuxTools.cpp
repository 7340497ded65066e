/*
 * Carries out window-manager requests for GTK widgets, looks up translations and describes the
 * system in one line. The window functions first resolve their widget through linGetWindow and do
 * nothing when it yields no window. linSetTransient is the exception in timing: it queues a
 * request that an idle callback applies later.
 */
#include "Mootline/LinuxTools.h"

#include "UI/IAppUI.h"
#include "UIValue/TextConvert.h"

#include <gtk/gtk.h>
#include <sys/utsname.h>

#include <cctype>
#include <fstream>
#include <regex>

// Last: its macros clash with the names above.
#include <gdk/gdkx.h>

namespace {

// A banner line longer than this is cut: it comes from a file anyone with
// root may have written.
const size_t kMaxIssueLine = 4096;

} // namespace

// gtk_widget_get_toplevel returns the topmost ancestor, which for a widget outside any window is
// no GtkWindow, hence the second type check.
GtkWindow* linGetWindow(GtkWidget* widget) {
  if (!widget || !GTK_IS_WIDGET(widget)) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  return top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

void linSetTopmost(GtkWidget* widget, bool on) {
  GtkWindow* window = linGetWindow(widget);
  if (!window || gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_DIALOG) return;
  gtk_window_set_keep_above(window, on);
}

void linBringToTop(GtkWidget* widget, bool force) {
  GtkWindow* window = linGetWindow(widget);
  if (!window) return;
  GdkWindow* gdk = gtk_widget_get_window(widget);
  // There is no GdkWindow until the widget is realized, and so nothing to raise.
  if (!gdk) return;
  // Focus and tiling bits (GTK 3.22 on) would make "exactly iconified" never
  // match: only the classic state bits count.
  const int classic = GDK_WINDOW_STATE_WITHDRAWN | GDK_WINDOW_STATE_ICONIFIED |
                      GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_STICKY |
                      GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ABOVE | GDK_WINDOW_STATE_BELOW;
  // The comparison below is with exactly one bit: a window that is only iconified stays down
  // without force, while one both iconified and maximized is restored.
  const int state = gdk_window_get_state(gdk) & classic;
  if (!force && (state == GDK_WINDOW_STATE_WITHDRAWN || state == GDK_WINDOW_STATE_ICONIFIED ||
                 state == GDK_WINDOW_STATE_FULLSCREEN))
    return;
  gtk_window_deiconify(window);
  GdkDisplay* display = gdk_window_get_display(gdk);
  // XRaiseWindow needs an X11 window id, which other GDK backends don't have.
  if (!GDK_IS_X11_DISPLAY(display)) return;
  XRaiseWindow(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(gdk));
}

void linSetSticky(GtkWidget* widget, bool on) {
  GtkWindow* window = linGetWindow(widget);
  if (!window) return;
  if (on)
    gtk_window_stick(window);
  else
    gtk_window_unstick(window);
}

void linEnableTaskbar(GtkWidget* widget, bool show) {
  GtkWindow* window = linGetWindow(widget);
  if (!window) return;
  gtk_window_set_skip_pager_hint(window, !show);
  gtk_window_set_skip_taskbar_hint(window, !show);
}

namespace {

struct TransientRequest {
  GtkWidget* child;
  GtkWidget* parent;
};

// Runs once on the main loop and owns the request. It must return G_SOURCE_REMOVE, since another
// run would use the deleted request. A null parent clears the transient relation.
gboolean applyTransient(gpointer data) {
  TransientRequest* request = static_cast<TransientRequest*>(data);
  if (GtkWindow* child = linGetWindow(request->child)) {
    gtk_window_set_transient_for(child, linGetWindow(request->parent));
    linBringToTop(request->child, true);
  }
  delete request;
  return G_SOURCE_REMOVE;
}

} // namespace

void linSetTransient(GtkWidget* child, GtkWidget* parent) {
  g_idle_add(&applyTransient, new TransientRequest{child, parent});
}

namespace LinuxTools {

// An instance alone isn't enough: while the UI starts or shuts down its status isn't Ready and the
// text comes back untranslated.
std::string getLocalizedString(const std::string& text) {
  if (IAppUI::c_xInstance && IAppUI::c_xStatus.status() == UIStatus::Ready)
    return IAppUI::c_xInstance->getLocalizedString(text);
  return text;
}

std::string getOSString(const std::string& issuePath) {
  std::string s = "Linux";
  std::ifstream issue(issuePath);
  std::string line;
  bool fromIssue = false;
  if (issue) {
    std::getline(issue, line);
    // Cut before the regex runs, so that its input stays bounded.
    if (line.size() > kMaxIssueLine) line.resize(kMaxIssueLine);
    if (!line.empty()) {
      // Takes out a backslash with one of these letters: "Debian GNU/Linux 12 \n \l" keeps only
      // its spaces at the end, which the trimming below removes. Other pairs, such as "\q", stay.
      static const std::regex escapes("\\\\[bdslmnortuUv]");
      s = std::regex_replace(line, escapes, "");
      fromIssue = true;
    }
  }
  if (!fromIssue) {
    utsname name;
    if (uname(&name) == 0) s = std::string(name.sysname) + " " + name.release;
  }
  size_t begin = 0, end = s.size();
  // The cast is needed because isspace is undefined for negative char values.
  while (begin < end && std::isspace(static_cast<unsigned char>(s[begin])))
    ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(s[end - 1])))
    --end;
  return "Linux " + s.substr(begin, end - begin);
}

std::string getOSString() {
  return getOSString("/etc/issue");
}

} // namespace LinuxTools
