/*
 * Creates and places GTK windows from script parameters, picks window hints to suit the desktop
 * environment, and reports media variables. A script's map becomes a window_params;
 * gtk_create_frame makes a hidden window from it, loads the document, then reads the root
 * element's attributes to compute the final rectangle. Popups and already shown windows take their
 * own paths. The hint choices rest on one desktop description, which tests can replace. UIRect
 * edges are inclusive, so a width is right - left + 1, whereas GDK rectangles hold sizes.
 */
#include "UIEngine/WindowPlacement.h"

#include "Mootline/DesktopEnvironment.h"
#include "Mootline/ScreenInfo.h"
#include "UIEngine/EngineWindow.h"
#include "UIValue/TextConvert.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>

namespace html {

// Reads each key on its own: a missing or wrongly typed one leaves its field at the default or
// undefined, so that later code can tell "not stated" from 0. The caller's type stands unless the
// script gives an integer one.
window_params window_params::from_script(const sciter::value& p, GtkWidget* parent, int type) {
  window_params out;
  out.parent = parent;
  out.type = type;
  // Fractions are cut toward zero, so 10.9 gives 10.
  auto integer = [&p](const char* key) {
    const sciter::value v = p.get_item(key);
    if (v.is_int()) return v.get(0);
    if (v.is_float()) return static_cast<int>(v.get(0.0));
    return kUndefined;
  };
  const sciter::value url = p.get_item("url");
  if (url.is_string()) out.url = aux::w2utf(url.get_chars());
  const sciter::value caption = p.get_item("caption");
  if (caption.is_string()) out.caption = std::u16string(caption.get_chars());
  if (p.get_item("type").is_int()) out.type = p.get_item("type").get(type);
  out.x = integer("x");
  out.y = integer("y");
  out.width = integer("width");
  out.height = integer("height");
  out.alignment = integer("alignment");
  out.screen = integer("screen");
  out.client = p.get_item("client").get(false);
  out.parameters = p.get_item("parameters");
  return out;
}

} // namespace html

namespace gtk {

namespace {

// Borrowed, not owned: while set it replaces the detected desktop, and it must outlive that use.
const DesktopEnvironment* g_testDesktop = nullptr;

bool gnomeWithoutMetacity(const DesktopEnvironment& d) {
  return d.type() == DesktopEnvironment::Gnome &&
         d.windowManager() != DesktopEnvironment::WindowManager::Metacity;
}

// Runs at each map of the popup. FALSE lets the signal go on to the next handler; TRUE would end
// it here, and deffered_transient_for, connected after this one, would not run.
gboolean deffered_keep_above(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_window_set_keep_above(GTK_WINDOW(widget), TRUE);
  return FALSE;
}

gboolean deffered_transient_for(GtkWidget* widget, GdkEvent*, gpointer parent) {
  // The view's window may have gone since the popup was made.
  if (parent && GTK_IS_WINDOW(parent))
    gtk_window_set_transient_for(GTK_WINDOW(widget), GTK_WINDOW(parent));
  return FALSE;
}

} // namespace

const DesktopEnvironment& desktop() {
  return g_testDesktop ? *g_testDesktop : DesktopEnvironment::instance();
}

void set_desktop_for_tests(const DesktopEnvironment* d) {
  g_testDesktop = d;
}

// The order of the tests decides: a dialog is a dialog on every desktop, and the listed desktops
// then get the normal hint even for popups and tools. A tool window is thus normal on KDE5 but a
// utility on Cinnamon.
int frame_type_hint(int windowType, const DesktopEnvironment& d) {
  if (windowType == gool::DIALOG_WINDOW) return HINT_DIALOG;
  const int t = d.type();
  if (gnomeWithoutMetacity(d) || t == DesktopEnvironment::KDE3 || t == DesktopEnvironment::KDE4 ||
      t == DesktopEnvironment::KDE5 || t == DesktopEnvironment::Pantheon)
    return HINT_NORMAL;
  if (windowType == gool::POPUP_WINDOW || windowType == gool::TOOL_WINDOW) return HINT_UTILITY;
  return HINT_NORMAL;
}

// Gnome is split by its window manager: with Metacity its popups are tooltips, with another one
// normal windows. Desktops in neither branch keep the defaults of popup_hints.
popup_hints popup_hints_for(const DesktopEnvironment& d) {
  popup_hints h;
  if ((d.type() == DesktopEnvironment::Gnome &&
       d.windowManager() == DesktopEnvironment::WindowManager::Metacity) ||
      d.type() == DesktopEnvironment::Cinnamon) {
    h.typeHint = HINT_TOOLTIP;
    h.deferred = true;
  } else if (gnomeWithoutMetacity(d) || d.type() == DesktopEnvironment::Pantheon) {
    h.typeHint = HINT_NORMAL;
    h.deferred = true;
    // A normal window may be given the focus when it appears, which a popup must not take from the
    // view.
    h.noFocusOnMap = true;
  }
  return h;
}

// Call it before the popup is mapped: GTK applies the type hint at mapping, and the deferred
// settings wait for the map event. A null viewWindow is allowed and leaves the popup without a
// transient parent.
void setup_popup_window(GtkWindow* popup, GtkWindow* viewWindow, int windowMode,
                        const DesktopEnvironment& d) {
  gtk_window_set_decorated(popup, FALSE);
  gtk_window_set_skip_taskbar_hint(popup, TRUE);
  gtk_window_set_skip_pager_hint(popup, TRUE);
  // Only in modes 3 and 4 may the popup take the keyboard focus; otherwise typing stays with the
  // window that had it.
  if (windowMode != 3 && windowMode != 4) gtk_window_set_accept_focus(popup, FALSE);
  const popup_hints h = popup_hints_for(d);
  gtk_window_set_type_hint(popup, static_cast<GdkWindowTypeHint>(h.typeHint));
  if (h.deferred) {
    g_signal_connect(popup, "map-event", G_CALLBACK(deffered_keep_above), nullptr);
    g_signal_connect(popup, "map-event", G_CALLBACK(deffered_transient_for), viewWindow);
  } else {
    gtk_window_set_keep_above(popup, TRUE);
    if (viewWindow) gtk_window_set_transient_for(popup, viewWindow);
  }
  if (h.noFocusOnMap) gtk_window_set_focus_on_map(popup, FALSE);
}

// A null or unrealized window has no frame to test and counts as visible, so that callers are not
// held back. With no monitor at all the answer is false.
bool is_window_visible_on_compiz(GtkWidget* window) {
  GdkWindow* gw = window ? gtk_widget_get_window(window) : nullptr;
  if (!gw) return true;
  GdkRectangle frame;
  gdk_window_get_frame_extents(gw, &frame);
  GdkDisplay* display = gdk_window_get_display(gw);
  const int n = gdk_display_get_n_monitors(display);
  // The union of the monitors, each in its own scale.
  bool any = false;
  // The first monitor is copied, not united with this empty rectangle, which would pull the origin
  // in: a lone monitor at x 1920 would yield an area starting at 0.
  GdkRectangle all{0, 0, 0, 0};
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(m));
    GdkRectangle s{g.x / scale, g.y / scale, g.width / scale, g.height / scale};
    if (!any)
      all = s;
    else
      gdk_rectangle_union(&all, &s, &all);
    any = true;
  }
  // One shared pixel is enough to count as visible.
  return any && gdk_rectangle_intersect(&frame, &all, nullptr);
}

// Fixes the window at exactly this rectangle, given with inclusive edges: left 10 and right 109
// make a width of 100.
void move_resize_window(GtkWidget* window, const UIRect& r) {
  if (!window || !GTK_IS_WINDOW(window)) return;
  const int width = r.right - r.left + 1, height = r.bottom - r.top + 1;
  GdkGeometry g{};
  g.min_width = g.max_width = width;
  g.min_height = g.max_height = height;
  // Set before the resize, because GTK holds a requested size within the current hints: the limits
  // of an earlier call would clamp the new size.
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &g,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  gtk_window_resize(GTK_WINDOW(window), width, height);
  gtk_window_move(GTK_WINDOW(window), r.left, r.top);
}

// Does nothing unless the widget belongs to an engine window or popup and its toplevel is shown.
void replace_window(GtkWidget* window, const UIRect& r) {
  if (!window || (!sciter::engine::EngineWindow::of(window) && !sciter::engine::Popup::of(window)))
    return;
  GtkWidget* top = gtk_widget_get_toplevel(window);
  if (!GTK_IS_WINDOW(top) || !gtk_widget_get_visible(top)) return;
  // A window parked off every monitor (another viewport) stays there.
  if (!is_window_visible_on_compiz(top)) return;
  move_resize_window(top, r);
}

// Settles the size first, since both the alignment and the final clamp need it, then the position.
// The extents run left, top, right, bottom. The result has inclusive edges.
UIRect place_frame(const html::window_params& p, int docMinWidth, int docMinHeight,
                   const int extents[4], const UIRect& reference, const UIRect& screenArea,
                   const UIRect* parentRect) {
  using html::window_params;
  const int refWidth = reference.right - reference.left + 1;
  const int refHeight = reference.bottom - reference.top + 1;
  int width = window_params::number(p.width);
  // A stated client size excludes the frame, so the frame is added: 400 with borders of 5 becomes
  // 410. A size that is not stated gets no such addition.
  if (p.client && window_params::defined(p.width)) width += extents[0] + extents[2];
  // A width below 1 falls back to the document's minimum, then to half the reference width, at
  // most 640: an area 1000 wide gives 500, one 1920 wide gives 640. The height does likewise with
  // a cap of 480.
  if (width < 1) width = docMinWidth;
  if (width < 1) width = std::min(refWidth / 2, 640);
  int height = window_params::number(p.height);
  if (p.client && window_params::defined(p.height)) height += extents[1] + extents[3];
  if (height < 1) height = docMinHeight;
  if (height < 1) height = std::min(refHeight / 2, 480);

  int x = window_params::number(p.x), y = window_params::number(p.y);
  const int a = window_params::number(p.alignment);
  // An alignment of 0 or beyond 9 either way leaves the stated x and y in force.
  if (a != 0 && a >= -9 && a <= 9) {
    // Anchor points as on a numeric keypad: 7 8 9 top, 4 5 6 middle, 1 2 3
    // bottom; positive against the screen's work area, negative against the
    // parent window.
    const UIRect area = a > 0 || !parentRect ? screenArea : *parentRect;
    const int k = a > 0 ? a : -a;
    const int areaW = area.right - area.left + 1, areaH = area.bottom - area.top + 1;
    // For 9, col is 8 % 3 = 2 and row is 2 - 8 / 3 = 0, the top right; for 2 they are 1 and 2, the
    // bottom centre. In an area from 0 to 1919, a window 800 wide aligned to 9 gets x = 1120.
    const int col = (k - 1) % 3, row = 2 - (k - 1) / 3;
    x = area.left + (col == 0 ? 0 : col == 1 ? (areaW - width) / 2 : areaW - width);
    y = area.top + (row == 0 ? 0 : row == 1 ? (areaH - height) / 2 : areaH - height);
  }
  // Kept inside the reference area (its top-left corner wins when too big).
  x = std::max(reference.left, std::min(x, reference.right + 1 - width));
  // With an area from 0 to 1919 and a width of 800, x = 1500 is drawn back to 1120. A width of
  // 2000 gives -80 in the inner step, which the outer one raises to 0; y works the same way.
  y = std::max(reference.top, std::min(y, reference.bottom + 1 - height));
  return UIRect{x, y, x + width - 1, y + height - 1};
}

} // namespace gtk

namespace {

using sciter::engine::DomNode;
using sciter::engine::EngineWindow;

// The work area of the monitor that shows the window (the primary monitor
// for a window not placed yet).
UIRect monitorWorkArea(GtkWidget* window) {
  GdkScreen* screen = gdk_screen_get_default();
  GdkDisplay* display = gdk_screen_get_display(screen);
  int monitor = 0;
  GdkWindow* gw = window ? gtk_widget_get_window(window) : nullptr;
  GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(display, gw)
                     : gdk_display_get_primary_monitor(display);
  // The work area call takes a monitor number, so the GDK object is turned into its index. Without
  // a match, as when no primary monitor is set, number 0 stays.
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    if (gdk_display_get_monitor(display, i) == m) monitor = i;
  GdkRectangle r{0, 0, 0, 0};
  qzv::qzv_screen_get_monitor_workarea(screen, monitor, &r);
  return UIRect{r.x, r.y, r.x + r.width - 1, r.y + r.height - 1};
}

// The whole monitor, panels included, unlike the work area above. Falls back to the first monitor
// when none is primary, and to 800 by 600 when there is none.
UIRect primaryGeometry() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  if (!m) m = gdk_display_get_monitor(display, 0);
  GdkRectangle r{0, 0, 800, 600};
  if (m) gdk_monitor_get_geometry(m, &r);
  return UIRect{r.x, r.y, r.x + r.width - 1, r.y + r.height - 1};
}

// Takes "300" and "300px"; other endings, as in "30em" or "300 px", give the fallback, as does a
// missing or empty attribute.
int intAttr(const DomNode* root, const char* name, int fallback) {
  const std::string* v = root ? root->attr(name) : nullptr;
  if (!v || v->empty()) return fallback;
  char* end = nullptr;
  const long n = std::strtol(v->c_str(), &end, 10);
  return end && (*end == 0 || std::string(end) == "px") ? static_cast<int>(n) : fallback;
}

// The frame type the document asks for on its root element ("window-frame":
// default 0, transparent 1, solid 2, solid-with-shadow 3, extended 4).
int frameType(const DomNode* root) {
  const std::string* v = root ? root->attr("window-frame") : nullptr;
  if (!v) return 0;
  // The position in this list is the number returned, so the order matters. Names must match
  // exactly; an unknown one counts as default.
  static const char* names[] = {"default", "transparent", "solid", "solid-with-shadow", "extended"};
  for (int i = 0; i < 5; ++i)
    if (*v == names[i]) return i;
  return 0;
}

// The resizable setting ("window-resizable"): 1 yes, 0 no, 255 none stated.
int resizable(const DomNode* root) {
  const std::string* v = root ? root->attr("window-resizable") : nullptr;
  if (!v) return 255;
  // Any other text means yes, even an empty one.
  return *v == "false" || *v == "no" || *v == "0" ? 0 : 1;
}

// Looks only at direct children of the root and of its head, so a title element deeper in the
// document is not mistaken for the window's. The first one found wins.
const DomNode* titleOf(const DomNode* root) {
  if (!root) return nullptr;
  for (const DomNode* head : root->children)
    if (head->type == DomNode::Element && head->tag == "head")
      for (const DomNode* t : head->children)
        if (t->type == DomNode::Element && t->tag == "title") return t;
  return nullptr;
}

} // namespace

// Returns null when no engine window came out of the creation. Showing is held back while the
// document loads, because its root element decides the frame, the minimum size and the resizing.
// Without a root element the window keeps the initial rectangle and the caption from the
// parameters.
GtkWidget* gtk_create_frame(const html::window_params& params) {
  const DesktopEnvironment& d = gtk::desktop();
  GtkWidget* parentTop = params.parent ? gtk_widget_get_toplevel(params.parent) : nullptr;
  // With a parent other than for frames the window is transient for it.
  GtkWidget* transientFor = params.type != gool::FRAME_WINDOW ? parentTop : nullptr;
  const bool popup = params.type == gool::POPUP_WINDOW;

  // The initial rectangle, then the window (hidden, with an alpha visual so
  // that a transparent document can be shown).
  UIRect initial{0, 0, 799, 599};
  // Used only when both sizes are stated and positive; x = 100 with a width of 300 spans 100 to
  // 399.
  if (html::window_params::defined(params.width) && html::window_params::defined(params.height) &&
      params.width > 0 && params.height > 0) {
    const int x = html::window_params::number(params.x), y = html::window_params::number(params.y);
    initial = UIRect{x, y, x + params.width - 1, y + params.height - 1};
  }
  GtkWidget* hwnd =
      SciterCreateWindow(WindowAlpha | WindowTitlebar, nullptr, nullptr, nullptr, transientFor);
  EngineWindow* w = EngineWindow::of(hwnd);
  if (!w) return nullptr;
  // Opaque until the document asks for the transparent frame type below.
  w->setTransparent(false);
  GtkWindow* win = GTK_WINDOW(hwnd);
  if (popup) {
    gtk_window_set_decorated(win, FALSE);
    gtk_window_set_skip_taskbar_hint(win, TRUE);
  }
  gtk_window_set_type_hint(win,
                           static_cast<GdkWindowTypeHint>(gtk::frame_type_hint(params.type, d)));
  if (popup) gtk_window_set_keep_above(win, TRUE);
  // Set before loadUrl, so that the parameters and the opener are in place while the document
  // loads.
  w->setParameters(params.parameters);
  w->setOpener(params.parent);

  int extents[4] = {0, 0, 0, 0};
  // Creates the GDK window without showing it; the extents queries below need one.
  gtk_widget_realize(hwnd);
  if (params.client) {
    // The frame's extents are known once the window manager framed a window:
    // until then none are assumed.
    GdkWindow* gw = gtk_widget_get_window(hwnd);
    GdkRectangle frame, inner;
    gdk_window_get_frame_extents(gw, &frame);
    gdk_window_get_geometry(gw, &inner.x, &inner.y, &inner.width, &inner.height);
    // Both sides and the bottom are taken as equally thick, and the top gets the rest. A frame of
    // 410 by 335 around 400 by 300 gives 5 at the sides and bottom and 335 - 300 - 5 = 30 at the
    // top.
    extents[0] = extents[2] = std::max(0, (frame.width - inner.width) / 2);
    extents[3] = extents[0];
    extents[1] = std::max(0, frame.height - inner.height - extents[3]);
    // Grows outward, so that the client area keeps the stated position and size.
    initial.left -= extents[0], initial.top -= extents[1];
    initial.right += extents[2], initial.bottom += extents[3];
  }
  gtk_window_move(win, initial.left, initial.top);
  gtk_window_set_default_size(win, initial.right - initial.left + 1,
                              initial.bottom - initial.top + 1);
  gtk_window_resize(win, initial.right - initial.left + 1, initial.bottom - initial.top + 1);

  w->deferShow(true);
  w->loadUrl(params.url);

  std::u16string caption = params.caption;
  const DomNode* root = w->root();
  if (root) {
    // The document's title replaces the caption from the parameters, even when it is empty.
    if (const DomNode* t = titleOf(root)) {
      const std::string text = t->textContent();
      caption = aux::utf2w(text.c_str(), text.size());
    }
    const int frame = frameType(root);
    if (frame == 1) w->setTransparent(true);
    if (frame != 0) gtk_window_set_decorated(win, FALSE);

    // With a parent, the work area of the parent's monitor bounds the window; without one, the
    // whole primary monitor does.
    UIRect reference = parentTop ? monitorWorkArea(parentTop) : primaryGeometry();
    UIRect screenArea = reference;
    if (html::window_params::defined(params.screen)) {
      html::screen_info info;
      // A screen number that is not found falls back to screen 0.
      if (!html::get_screen_info(params.screen, info)) html::get_screen_info(0, info);
      screenArea = UIRect{info.workLeft, info.workTop, info.workRight, info.workBottom};
    }
    UIRect parentRect;
    bool haveParent = false;
    // A parent not yet realized has no frame to align with; place_frame then uses the screen area
    // for negative alignments too.
    if (parentTop && gtk_widget_get_window(parentTop)) {
      GdkRectangle f;
      gdk_window_get_frame_extents(gtk_widget_get_window(parentTop), &f);
      parentRect = UIRect{f.x, f.y, f.x + f.width - 1, f.y + f.height - 1};
      haveParent = true;
    }
    const UIRect placed = gtk::place_frame(
        params, intAttr(root, "window-min-width", 0), intAttr(root, "window-min-height", 0),
        extents, reference, screenArea, haveParent ? &parentRect : nullptr);
    gtk_window_move(win, placed.left, placed.top);
    // A window that is not resizable takes its default size.
    gtk_window_set_default_size(win, placed.right - placed.left + 1,
                                placed.bottom - placed.top + 1);
    gtk_window_resize(win, placed.right - placed.left + 1, placed.bottom - placed.top + 1);
    const int r = resizable(root);
    // When the document states nothing, only frame windows can be resized.
    gtk_window_set_resizable(win, r == 255 ? params.type == gool::FRAME_WINDOW : r != 0);
  }
  const std::string title = aux::w2utf(caption);
  gtk_window_set_title(win, title.c_str());
  w->deferShow(false);
  // The final place is set by now, so the window does not jump. When deferredShow() gives 0 it is
  // returned still hidden.
  if (w->deferredShow() != 0) gtk_widget_show(hwnd);
  return hwnd;
}

namespace sciter {
namespace engine {

namespace {
// The engine's version words as it reports them.
constexpr int kEngineVersionMajor = 4;
constexpr int kEngineVersionMinor = 0;
} // namespace

// Builds a snapshot: after a resize or a change of monitor it has to be called again. Without a
// realized window, the width and height are those of the monitor's work area.
value init_media_vars(GtkWidget* window) {
  GdkScreen* screen = window ? gtk_widget_get_screen(window) : gdk_screen_get_default();
  GdkDisplay* display = gdk_screen_get_display(screen);
  const UIRect area = monitorWorkArea(window);
  const int areaW = area.right - area.left + 1, areaH = area.bottom - area.top + 1;
  int width = areaW, height = areaH;
  if (window && gtk_widget_get_window(window)) {
    width = gtk_widget_get_allocated_width(window);
    height = gtk_widget_get_allocated_height(window);
  }
  value v = value::make_map();
  auto px = [](int n) { return value(n); };
  v.set_item("width", px(width));
  v.set_item("height", px(height));
  v.set_item("min-width", px(0));
  v.set_item("min-height", px(0));
  v.set_item("max-width", px(areaW));
  v.set_item("max-height", px(areaH));
  v.set_item("aspect-ratio", value(height ? double(width) / height : 0.0));
  v.set_item("monitors", value(gdk_display_get_n_monitors(display)));
  v.set_item("device-width", px(areaW));
  v.set_item("device-height", px(areaH));
  v.set_item("device-aspect-ratio", value(areaH ? double(areaW) / areaH : 0.0));
  // A square work area is neither portrait nor landscape, as both comparisons are strict.
  v.set_item("orientation-portrait", value(areaH > areaW));
  v.set_item("orientation-landscape", value(areaH < areaW));
  v.set_item("color", value(0));
  // The best visual depth of the screen (GDK's own query is deprecated).
  int depth = 0;
  GList* visuals = gdk_screen_list_visuals(screen);
  for (GList* l = visuals; l; l = l->next)
    depth = std::max(depth, gdk_visual_get_depth(static_cast<GdkVisual*>(l->data)));
  // Frees the list only; the visuals belong to GDK.
  g_list_free(visuals);
  v.set_item("color-index", value(depth));
  // Pixels per inch from the monitor's physical size (96 when unknown).
  int ppiX = 96, ppiY = 96;
  GdkWindow* gw = window ? gtk_widget_get_window(window) : nullptr;
  GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(display, gw)
                     : gdk_display_get_primary_monitor(display);
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  if (m) {
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    const int mmW = gdk_monitor_get_width_mm(m), mmH = gdk_monitor_get_height_mm(m);
    // An inch is 25.4 mm, kept in whole numbers by scaling both sides by ten: 1920 pixels over 508
    // mm give 487680 / 5080 = 96. A size of 0 mm would divide by zero, so it keeps the default.
    if (mmW > 0) ppiX = static_cast<int>(g.width * 254 / (mmW * 10));
    if (mmH > 0) ppiY = static_cast<int>(g.height * 254 / (mmH * 10));
  }
  // The plain name is set only when both axes agree; 96 and 98 yield just a minimum of 96 and a
  // maximum of 98.
  auto resolution = [&v](const char* name, const char* lo, const char* hi, int a, int b) {
    if (a == b) v.set_item(name, value(a));
    v.set_item(lo, value(std::min(a, b)));
    v.set_item(hi, value(std::max(a, b)));
  };
  resolution("resolution", "min-resolution", "max-resolution", ppiX, ppiY);
  // Per centimetre and cut to whole numbers: 96 per inch gives 9600 / 254 = 37.
  resolution("resolution-dpcm", "min-resolution-dpcm", "max-resolution-dpcm", ppiX * 100 / 254,
             ppiY * 100 / 254);
  for (const char* off : {"high-contrast", "contrast-screen", "has-pen",
                          "has-horizontal-mouse-wheel", "screen-reader", "slow-machine"})
    v.set_item(off, value(false));
  v.set_item("has-mouse", value(true));
  v.set_item("has-mouse-wheel", value(true));
  v.set_item("engine", value(u"sciter"));
  v.set_item("engine-version-minor", value(kEngineVersionMinor));
  v.set_item("engine-version-major", value(kEngineVersionMajor));
  v.set_item("sciter", value(4));
  v.set_item("os", value(u"Linux"));
  v.set_item("platform", value(u"Linux"));
  v.set_item("old-themes", value(true));
  v.set_item("new-themes", value(false));
  // Needs both a visual with alpha and a running compositor; either one alone shows no
  // transparency.
  v.set_item("composition-supported", value(gdk_screen_get_rgba_visual(screen) != nullptr &&
                                            gdk_screen_is_composited(screen)));
  EngineWindow* ew = EngineWindow::of(window);
  // A widget that is no engine window counts as opaque.
  const bool transparent = ew && ew->transparent();
  v.set_item("on-glass", value(transparent));
  v.set_item("ui-blurbehind", value(transparent));
  v.set_item("graphics-layer", value(1));
  v.set_item("ui-ambience", value(u"light"));
  const DesktopEnvironment& d = gtk::desktop();
  v.set_item("desktop-environment", value(aux::utf2w(DesktopEnvironment::name(d.type()))));
  v.set_item("window-manager",
             value(aux::utf2w(DesktopEnvironment::WindowManager::name(d.windowManager()))));
  v.set_item("display-server",
             value(aux::utf2w(DesktopEnvironment::DisplayServer::name(d.displayServer()))));
  v.set_item("os-vendor", value(u"GNU"));
  return v;
}

} // namespace engine
} // namespace sciter
