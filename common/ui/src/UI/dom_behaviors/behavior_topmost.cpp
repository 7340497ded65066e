/*
 * Applies stacking, workspace and taskbar settings to an element's window when a handler is
 * attached, and lets scripts change the stacking later. Handlers resolve the window with
 * elementWindow; the stacking ones pass it to setWindowLevel, which finds the preferences and main
 * windows in the shared registry. Handlers with script calls store the window on attach and act on
 * that stored window from then on.
 */
#include "UI/dom_behaviors/behavior_topmost.h"

#include "Log/Log.h"
#include "Mootline/LinuxTools.h"
#include "UI/dom_behaviors/behavior_layered.h"
#include "UI/handlers/UIUtil.h"

#include <cstring>

namespace windows {

namespace {

AppWindows& registry() {
  return Util::Singleton<AppWindows>::instance();
}

bool named(const char* name, unsigned argc, const char* want, unsigned wantArgc) {
  return argc == wantArgc && std::strcmp(name, want) == 0;
}

// A script integer or boolean other than 0.
bool on(const sciter::value& v) {
  return (v.is_int() || v.is_bool()) && v.get(0) != 0;
}

} // namespace

// Holds the element only for the query: once Sciter_UseElement has succeeded, both outcomes reach
// Sciter_UnuseElement, so the count stays balanced. A failed query gives null, whatever it left in
// window.
GtkWidget* elementWindow(HELEMENT he, bool root) {
  if (!he || Sciter_UseElement(he) != ElementOk) return nullptr;
  GtkWidget* window = nullptr;
  if (SciterGetElementHwnd(he, &window, root) != ElementOk) window = nullptr;
  Sciter_UnuseElement(he);
  return window;
}

// level is read only when topmost is false, and only 1 has an effect there; calls passing true
// with 0 or 2 behave alike.
void setWindowLevel(GtkWidget* window, bool topmost, int level, bool transient) {
  if (topmost) {
    linSetTopmost(window, true);
    if (transient) {
      // The preferences window cannot be its own parent, so when it is the one being raised the
      // main window is taken.
      GtkWidget* parent = registry().findWindow("preferences_window");
      if (!parent || parent == window) parent = registry().findWindow("main_window");
      linSetTransient(window, parent);
    }
    return;
  }
  if (transient) linSetTransient(window, nullptr);
  if (!window) return;
  linSetTopmost(window, false);
  if (level == 1) {
    GtkWidget* main = registry().findWindow("main_window");
    if (main != window) linSetTopmost(main, true);
  }
}

bool inspectable::subscription(HELEMENT, unsigned& groups) {
  groups = sciter::HANDLE_KEY;
  return true;
}

void topmost_window::attached(HELEMENT he) {
  setWindowLevel(elementWindow(he), true, 2, true);
}

void dashboard_window::attached(HELEMENT he) {
  m_window = elementWindow(he);
  setWindowLevel(m_window, true, 0, false);
}

bool dashboard_window::on_script_call(HELEMENT, const char* name, unsigned argc,
                                      const sciter::value*, sciter::value& result) {
  if (named(name, argc, "restoreWindowLevel", 0)) {
    setWindowLevel(m_window, true, 0, false);
    result = sciter::value();
    return true;
  }
  if (named(name, argc, "isShownOverFullScreenApp", 0)) {
    result = sciter::value(false);
    return true;
  }
  return false;
}

void topmost_aware_window_instance::attached(HELEMENT he) {
  m_window = elementWindow(he);
  VXLOGS(Log::EVT, "topmost_aware_window_instance attached el = "
                       << static_cast<void*>(he) << " window = " << static_cast<void*>(m_window));
}

void topmost_aware_window_instance::detached(HELEMENT he) {
  VXLOGS(Log::EVT, "topmost_aware_window_instance detached el = "
                       << static_cast<void*>(he) << " window = " << static_cast<void*>(m_window));
  m_window = nullptr;
  // The factory made this object with new for one element, so it frees itself here; no member may
  // be touched afterwards.
  delete this;
}

bool topmost_aware_window_instance::on_script_call(HELEMENT, const char* name, unsigned argc,
                                                   const sciter::value* argv,
                                                   sciter::value& result) {
  if (named(name, argc, "setTopmost", 1))
    setWindowLevel(m_window, on(argv[0]), 2, false);
  else if (named(name, argc, "setTopmostBelowToolbar", 1))
    setWindowLevel(m_window, on(argv[0]), 1, false);
  else if (named(name, argc, "setTopmostLocked", 1))
    setWindowLevel(m_window, on(argv[0]), 2, true);
  else if (named(name, argc, "bringToTop", 0)) {
    // The second call takes topmost off this window again and, at level 1, puts it on the main
    // window unless this is the main window.
    setWindowLevel(m_window, true, 2, false);
    setWindowLevel(m_window, false, 1, false);
    VXLOGS(Log::EVT,
           "topmost_aware_window_instance bringToTop window = " << static_cast<void*>(m_window));
  } else if (named(name, argc, "bringToTopNoTopmost", 0))
    linBringToTop(m_window, false);
  else if (!named(name, argc, "bringToTopModal", 0))
    return false;
  result = sciter::value(true);
  return true;
}

void sticky_window_instance::attached(HELEMENT he) {
  m_element = he;
  std::string tag;
  if (he)
    SciterGetElementTypeCB(
        he,
        [](const char* text, unsigned length, void* out) {
          static_cast<std::string*>(out)->assign(text, length);
        },
        &tag);
  // Only a handler on the html root changes the window at attach; on another element, or when no
  // tag was obtained, it just waits for popups.
  if (tag == "html") linSetSticky(elementWindow(he), true);
}

void sticky_window_instance::detached(HELEMENT) {
  delete this;
}

bool sticky_window_instance::on_event(HELEMENT he, HELEMENT, unsigned code, uintptr_t) {
  // Events reach behaviours as they bubble up from their target.
  if (code != POPUP_READY) return false;
  linSetSticky(elementWindow(he, false), true);
  return true;
}

// These objects serve as factories. The inspectable, topmost, modal and dashboard ones also return
// themselves as the handler, so their state is shared by the elements using them; the other two
// allocate a handler per element.
inspectable inspectable_instance;
topmost_window topmost;
topmost_aware_window topmost_aware;
modal_window modal_window_instance;
dashboard_window dashboard_window_instance;
sticky_window sticky_window_instance_factory;

// Referring to layered_instance makes the linker keep its object file when that comes from a
// static library, so that its constructor runs.
void linkDomBehaviours() {
  // The layered behaviour lives in a unit of its own.
  static sciter::layered* const layered = &sciter::layered_instance;
  (void)layered;
}

} // namespace windows

void taskbar_window::attached(HELEMENT he) {
  m_element = he;
  linEnableTaskbar(windows::elementWindow(he), true);
}

taskbar_window taskbar_window_instance;
