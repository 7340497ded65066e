#pragma once

// The engine's GTK back end where it depends on the desktop: window-manager
// hints of top-level and popup windows per desktop environment, the size and
// place of a new top-level window, moving a window only while it shows on a
// monitor, and the media variables every view starts with. GTK main thread.

#include "UIEngine/Engine.h"
#include "UIValue/Value.h"

#include <string>

class DesktopEnvironment;
typedef struct _GtkWindow GtkWindow;

namespace gool {
// Window types of view.window and view.dialog.
enum WINDOW_TYPE {
  POPUP_WINDOW = 2,
  TOOL_WINDOW = 3,
  CHILD_WINDOW = 4,
  FRAME_WINDOW = 5,
  DIALOG_WINDOW = 6
};
} // namespace gool

namespace html {

// What a script passes to view.window and view.dialog. An integer that
// reads as undefined (absent, or one of the two lowest 32-bit values) is
// kept as kUndefined and reads as 0 wherever a number is needed.
struct window_params {
  static constexpr int kUndefined = -2147483647 - 1;
  static bool defined(int v) { return v != kUndefined && v != kUndefined + 1; }
  static int number(int v) { return defined(v) ? v : 0; }

  GtkWidget* parent = nullptr;
  int type = gool::FRAME_WINDOW;
  std::string url;
  std::u16string caption;
  int x = kUndefined, y = kUndefined, width = kUndefined, height = kUndefined;
  int alignment = kUndefined;
  int screen = kUndefined;
  bool client = false;
  sciter::value parameters; // handed to the new view (view.parameters)

  // From a script's parameter object.
  static window_params from_script(const sciter::value& params, GtkWidget* parent, int type);
};

} // namespace html

namespace gtk {

// GDK type hints (GdkWindowTypeHint values).
enum : int { HINT_NORMAL = 0, HINT_DIALOG = 1, HINT_UTILITY = 5, HINT_TOOLTIP = 10 };

// The type hint of a top-level window of that type on that desktop.
int frame_type_hint(int windowType, const DesktopEnvironment& desktop);

// How popup windows are set up on a desktop.
struct popup_hints {
  int typeHint = HINT_TOOLTIP;
  bool deferred = false; // keep-above and transient set on each map, not at once
  bool noFocusOnMap = false;
};
popup_hints popup_hints_for(const DesktopEnvironment& desktop);

// Sets up a new popup GTK window (undecorated, not in taskbar or pager, no
// focus unless the element window mode is 3 or 4) with the desktop's hints,
// transient for the view's window.
void setup_popup_window(GtkWindow* popup, GtkWindow* viewWindow, int windowMode,
                        const DesktopEnvironment& desktop);

// The desktop the back end decides by (the process's, unless a test set
// another; null restores it).
const DesktopEnvironment& desktop();
void set_desktop_for_tests(const DesktopEnvironment* desktop);

// Whether the window's frame overlaps any monitor (each monitor's geometry
// divided by its scale); a window without a GDK window counts as visible.
bool is_window_visible_on_compiz(GtkWidget* window);
// Pins the window to the inclusive rectangle: minimum and maximum size both
// the rectangle's, resized and moved.
void move_resize_window(GtkWidget* window, const UIRect& rect);
// Moves an engine window only while it is visible and shows on a monitor.
void replace_window(GtkWidget* window, const UIRect& rect);

// The rectangle of a new top-level window: from the parameters, the
// document's minimum size (below 1 for none), the frame extents (left, top,
// right, bottom) that "client" adds, the reference area the window is kept
// inside, the area positive alignments refer to and the parent's rectangle
// that negative ones refer to (null: none). Inclusive rectangles.
UIRect place_frame(const html::window_params& params, int docMinWidth, int docMinHeight,
                   const int extents[4], const UIRect& reference, const UIRect& screenArea,
                   const UIRect* parentRect);

} // namespace gtk

// Creates a top-level engine window for the parameters, loads its document
// and sizes, places and shows it; null when no window could be made.
GtkWidget* gtk_create_frame(const html::window_params& params);

namespace sciter {
namespace engine {
// The media variables a view starts with (width, monitors, resolution,
// platform, desktop environment, window manager, display server...).
value init_media_vars(GtkWidget* window);
} // namespace engine
} // namespace sciter
