/*
 * Shows an element of a view's document in a GTK window of its own, by serializing it with the
 * document's styles and bare ancestors into a separate document for a second renderer. Showing
 * goes from showPopup through creation, measuring and placement to presenting the window; input
 * travels back as element uids that the view resolves to its own nodes. The view owns the popups
 * in m_popups, while GTK callbacks hold plain pointers to them. Event listeners may close or show
 * popups at any delivery, so the code takes references to nodes and looks popups up again
 * afterwards. A popup ends through closePopup, or through popupGone when GTK destroys the window
 * first.
 */
#include "UIEngine/Popup.h"

#include "Mootline/ScreenInfo.h"
#include "UIEngine/EngineWindow.h"
#include "UIEngine/WindowPlacement.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <unordered_map>

namespace sciter {
namespace engine {

namespace {

// Keyed by the top-level window. The constructor adds the entry and the destructor removes it, so
// a found pointer refers to a live popup.
std::unordered_map<GtkWidget*, Popup*>& popups() {
  static std::unordered_map<GtkWidget*, Popup*> r;
  return r;
}

gboolean popupDraw(GtkWidget*, cairo_t* cr, gpointer self) {
  static_cast<Popup*>(self)->onDraw(cr);
  return TRUE;
}
// GDK sends extra double and triple press events besides the plain ones; they are swallowed here
// so that each physical press is handled once.
gboolean popupButton(GtkWidget*, GdkEventButton* e, gpointer self) {
  if (e->type == GDK_BUTTON_PRESS || e->type == GDK_BUTTON_RELEASE)
    static_cast<Popup*>(self)->onButton(static_cast<int>(e->x), static_cast<int>(e->y),
                                        e->type == GDK_BUTTON_PRESS);
  return TRUE;
}
gboolean popupKey(GtkWidget*, GdkEventKey* e, gpointer self) {
  return static_cast<Popup*>(self)->onKey(e->keyval, e->type == GDK_KEY_PRESS);
}
// FALSE lets GTK's own handling of the new size go on.
gboolean popupConfigure(GtkWidget*, GdkEventConfigure* e, gpointer self) {
  static_cast<Popup*>(self)->onConfigured(e->width, e->height);
  return FALSE;
}
void popupDestroy(GtkWidget*, gpointer self) {
  static_cast<Popup*>(self)->onDestroyed();
}

// A node counts as containing itself, and a null `n` is contained in nothing. Callers rely on
// both.
bool contains(const DomNode* ancestor, const DomNode* n) {
  for (; n; n = n->parent)
    if (n == ancestor) return true;
  return false;
}

std::string uidSelector(const DomNode* n) {
  return std::string("[") + UidAttr + "=\"" + std::to_string(n->uid) + "\"]";
}

// The work area of the monitor that holds the point.
UIRect workAreaAt(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  GdkScreen* screen = gdk_display_get_default_screen(display);
  GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
  // The work area is asked for by monitor index, so the monitor found is matched against the
  // display's list; index 0 stands when none matches.
  int monitor = 0;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    if (gdk_display_get_monitor(display, i) == m) monitor = i;
  GdkRectangle r{0, 0, 0, 0};
  qzv::qzv_screen_get_monitor_workarea(screen, monitor, &r);
  // UIRect edges are inclusive: a work area 1920 wide starting at 0 ends at 1919.
  return UIRect{r.x, r.y, r.x + r.width - 1, r.y + r.height - 1};
}

} // namespace

UIRect place_popup(const UIRect& a, int width, int height, int placement, const UIRect& area) {
  if (placement < 1 || placement > 9) placement = 2;
  width = std::max(1, width), height = std::max(1, height);
  // Digit 9 gives column 2 and row 0 (right, above); digit 2 gives column 1 and row 2 (middle,
  // below).
  const int col = (placement - 1) % 3;     // 0 left, 1 middle, 2 right
  const int row = 2 - (placement - 1) / 3; // 0 above, 1 middle, 2 below
  const int anchorW = a.right - a.left + 1, anchorH = a.bottom - a.top + 1;
  auto fitsX = [&](int x) { return x >= area.left && x + width - 1 <= area.right; };
  auto fitsY = [&](int y) { return y >= area.top && y + height - 1 <= area.bottom; };
  int x = a.left, y = a.top;
  if (placement == 5) {
    x = a.left + (anchorW - width) / 2;
    y = a.top + (anchorH - height) / 2;
  } else {
    const bool corner = col != 1 && row != 1;
    // Across: beside the anchor for the side and corner digits, else
    // aligned with its left edge.
    if (col == 0 && (corner || row == 1)) {
      // For an anchor spanning 100 to 199 and a popup 150 wide, x is -50. With a work area
      // starting at 0 that does not fit, so the popup flips to x = 200 if there is room. When
      // neither side fits, the first choice stays and is clamped at the end.
      x = a.left - width;
      if (!fitsX(x) && fitsX(a.right + 1)) x = a.right + 1;
    } else if (col == 2 && (corner || row == 1)) {
      x = a.right + 1;
      if (!fitsX(x) && fitsX(a.left - width)) x = a.left - width;
    }
    // Down: above or below the anchor, else aligned with its top edge.
    if (row == 0) {
      y = a.top - height;
      if (!fitsY(y) && fitsY(a.bottom + 1)) y = a.bottom + 1;
    } else if (row == 2) {
      // With the anchor from 980 to 1000, a height of 200 and a work area ending at 1079, y = 1001
      // would reach 1200, so the popup flips above to y = 780.
      y = a.bottom + 1;
      if (!fitsY(y) && fitsY(a.top - height)) y = a.top - height;
    }
  }
  // Inside the work area (its top-left corner wins when too big).
  x = std::max(area.left, std::min(x, area.right + 1 - width));
  // In a work area from 0 to 1079, a height of 200 at y = 950 is pulled up to 880. A height of
  // 1200 gives -120, which the outer max turns into 0.
  y = std::max(area.top, std::min(y, area.bottom + 1 - height));
  return UIRect{x, y, x + width - 1, y + height - 1};
}

// --- the popup --------------------------------------------------------------

Popup::Popup(EngineWindow& view, DomNode* root, DomNode* anchor, int type, int mode)
    : m_view(view), m_root(root), m_anchor(anchor), m_type(type), m_mode(mode) {
  // These references keep both nodes alive for the popup's lifetime, even if they leave the
  // document meanwhile; the destructor gives them back.
  m_root->addRef();
  if (m_anchor) m_anchor->addRef();
  m_renderer = createRenderer(*this);
  // The document must be loaded before the window is made: the background colour read from it
  // decides the window's visual, which GTK wants set before the window is realized.
  rebuild();
  // A transparent element gets a window it can show through.
  const std::string background = m_renderer->style(m_root->uid, "background-color");
  m_transparent = background == "transparent";

  m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Keeps the window object valid after GTK has destroyed it, since the destructor still uses the
  // pointer as a map key and for the final unref.
  g_object_ref_sink(m_window);
  GtkWindow* win = GTK_WINDOW(m_window);
  GtkWidget* viewTop = gtk_widget_get_toplevel(view.hwnd());
  gtk::setup_popup_window(win, GTK_IS_WINDOW(viewTop) ? GTK_WINDOW(viewTop) : nullptr, mode,
                          gtk::desktop());
  g_signal_connect(m_window, "configure-event", G_CALLBACK(popupConfigure), this);
  if (m_transparent) {
    GdkScreen* screen = gtk_widget_get_screen(m_window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(m_window, rgba);
    gtk_widget_set_app_paintable(m_window, TRUE);
  }
  gtk_container_set_border_width(GTK_CONTAINER(m_window), 0);
  m_area = gtk_drawing_area_new();
  // A drawing area does not receive button events unless they are asked for.
  gtk_widget_add_events(m_area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  gtk_container_add(GTK_CONTAINER(m_window), m_area);
  g_signal_connect(m_area, "draw", G_CALLBACK(popupDraw), this);
  g_signal_connect(m_area, "button-press-event", G_CALLBACK(popupButton), this);
  g_signal_connect(m_area, "button-release-event", G_CALLBACK(popupButton), this);
  g_signal_connect(m_window, "key-press-event", G_CALLBACK(popupKey), this);
  g_signal_connect(m_window, "key-release-event", G_CALLBACK(popupKey), this);
  g_signal_connect(m_window, "destroy", G_CALLBACK(popupDestroy), this);
  gtk_widget_show(m_area);
  // The window is registered but not yet presented; showAt does that once a rectangle is known.
  popups()[m_window] = this;
}

Popup::~Popup() {
  popups().erase(m_window);
  // A pending idle callback holds a plain pointer to this popup and must not outlive it.
  if (m_refreshSource) g_source_remove(m_refreshSource);
  if (!m_gone) {
    // Set before destroying, so that the "destroy" signal raised by the next call finds
    // onDestroyed with nothing to do and the view is not told again.
    m_gone = true;
    gtk_widget_destroy(m_window);
  }
  g_object_unref(m_window);
  if (m_anchor) m_anchor->release();
  m_root->release();
}

Popup* Popup::of(GtkWidget* widget) {
  if (!widget) return nullptr;
  auto it = popups().find(widget);
  // Child widgets such as the drawing area are not in the map and are found through their
  // top-level window.
  if (it == popups().end()) it = popups().find(gtk_widget_get_toplevel(widget));
  return it == popups().end() ? nullptr : it->second;
}

void Popup::setAnchor(DomNode* anchor, PopupPlacement place) {
  // The new anchor is referenced before the old one is released, because both can be the same
  // node, as when createPopupWindow sets the anchor the constructor already took.
  if (anchor) anchor->addRef();
  if (m_anchor) m_anchor->release();
  m_anchor = anchor;
  m_place = std::move(place);
}

UIRect Popup::place() {
  // The function from showPopup calls measure itself, so placing may also rebuild and lay out the
  // element. Without a function the popup keeps its measured size at the screen's origin.
  if (m_place) return m_place(m_view, m_root, m_anchor);
  int w, h;
  measure(w, h);
  return UIRect{0, 0, w - 1, h - 1};
}

void Popup::showAt(const UIRect& rect) {
  // Remembered so that the idle callback of invalidate can tell whether a later layout changed the
  // size.
  m_placedWidth = rect.right - rect.left + 1, m_placedHeight = rect.bottom - rect.top + 1;
  gtk::move_resize_window(m_window, rect);
  gtk_window_present(GTK_WINDOW(m_window));
}

void Popup::replace() {
  const UIRect rect = place();
  m_placedWidth = rect.right - rect.left + 1, m_placedHeight = rect.bottom - rect.top + 1;
  gtk::replace_window(m_window, rect);
}

void Popup::rebuild() {
  m_renderer->setDocument(m_view.popupDocument(m_root), m_view.m_url);
  m_dirty = false;
}

// Lays the element out twice. A box that comes to 180 x 90 in the work area is laid out again at
// 180 x 90, and its position in that second layout becomes the offset that drawing, hit tests and
// box lookups share.
void Popup::measure(int& width, int& height) {
  if (m_dirty) rebuild();
  // Laid out as wide as a monitor's work area would allow, the element
  // takes the width it needs; the popup is laid out again at that width.
  int areaW = 0, areaH = 0;
  screenSize(areaW, areaH);
  m_renderer->layout(std::max(1, areaW), std::max(1, areaH));
  // The element's border box: its padding and border are the popup's too
  // (its content box alone cut them off, and the rest scrolled).
  TextBox b;
  if (!m_renderer->textBox(m_root->uid, b)) b.borderWidth = b.borderHeight = 0;
  // An element without a box ends as 1 x 1, because a window cannot be empty.
  m_width = std::max(1, b.borderWidth), m_height = std::max(1, b.borderHeight);
  m_renderer->layout(m_width, m_height);
  if (m_renderer->textBox(m_root->uid, b)) m_offsetX = b.borderX, m_offsetY = b.borderY;
  width = m_width, height = m_height;
}

bool Popup::box(uint32_t uid, int& x, int& y, int& width, int& height) {
  if (m_dirty) refresh();
  if (!m_renderer->box(uid, x, y, width, height)) return false;
  // The renderer answers in the popup document's coordinates; subtracting the offset gives
  // positions in the window.
  x -= m_offsetX, y -= m_offsetY;
  return true;
}

// Marks the content stale and asks for a draw. Several calls before the loop is idle share one
// callback, since a non-zero m_refreshSource means one is already waiting.
void Popup::invalidate() {
  if (m_gone) return;
  m_dirty = true;
  gtk_widget_queue_draw(m_area);
  // Placed again (its size may have changed) once the current work is done.
  if (!m_refreshSource)
    m_refreshSource = g_idle_add(
        [](gpointer p) -> gboolean {
          auto* self = static_cast<Popup*>(p);
          // Cleared first, so that an invalidate during the refresh can schedule another callback,
          // and the destructor does not remove a source that is already finishing.
          self->m_refreshSource = 0;
          self->refresh();
          // A draw may have laid it out already: compared with its window.
          if (self->m_width != self->m_placedWidth || self->m_height != self->m_placedHeight)
            self->replace();
          return G_SOURCE_REMOVE;
        },
        this);
}

void Popup::refresh() {
  // The sizes are also kept in m_width and m_height, so the local copies can be dropped.
  int w, h;
  measure(w, h);
}

cairo_surface_t* Popup::image(const std::string& url) {
  return m_view.image(url);
}

void Popup::screenSize(int& width, int& height) {
  int x = 0, y = 0;
  // Goes by the top-left corner of the view's window, because the popup may have no position yet
  // when it is measured.
  gtk_window_get_position(GTK_WINDOW(gtk_widget_get_toplevel(m_view.hwnd())), &x, &y);
  const UIRect area = workAreaAt(x, y);
  width = area.right - area.left + 1, height = area.bottom - area.top + 1;
}

void Popup::onDraw(cairo_t* cr) {
  if (m_dirty) refresh();
  cairo_save(cr);
  // SOURCE replaces the pixels instead of blending, so a fully transparent colour really clears
  // the window. The restore below brings back the previous operator for the renderer.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (m_transparent)
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
  else
    cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_restore(cr);
  double x1, y1, x2, y2;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  cairo_translate(cr, -m_offsetX, -m_offsetY);
  // The clip is in window coordinates and is shifted into the document's. Adding 1 to the
  // truncated size covers fractions: a clip from 10 to 50.5 asks for 41 pixels.
  m_renderer->draw(cr, static_cast<int>(x1) + m_offsetX, static_cast<int>(y1) + m_offsetY,
                   static_cast<int>(x2 - x1) + 1, static_cast<int>(y2 - y1) + 1);
}

void Popup::onButton(int x, int y, bool down) {
  if (m_dirty) refresh();
  DomNode* n = m_view.byUid(m_renderer->elementAt(x + m_offsetX, y + m_offsetY));
  // The press closes the popups off its chain; the click is the release,
  // over the element pressed or inside it (an item, as menus do).
  if (down) {
    // Stored as a uid, not a pointer, because the element may be gone by the time of the release;
    // 0 means nothing was pressed.
    m_pressUid = n ? n->uid : 0;
    if (n) m_view.dismissPopupsFor(n);
    return;
  }
  const uint32_t pressed = m_pressUid;
  // Cleared before anything else, so a second release without a press makes no click.
  m_pressUid = 0;
  DomNode* p = pressed ? m_view.byUid(pressed) : nullptr;
  if (!n || !p || !contains(p, n)) return;
  EngineWindow& view = m_view;
  // The click goes to the element pressed, even when the release lands on one of its descendants.
  n = p;
  // A listener may close this popup during the delivery, so the node gets its own reference, and
  // from there on nothing is read from `this`.
  n->addRef();
  value data = value::make_map();
  data.set_item("x", value(x));
  data.set_item("y", value(y));
  UIEvent ev;
  ev.code = EventCustom;
  ev.name = "click";
  ev.data = &data;
  view.deliver(n, ev);
  n->release();
}

bool Popup::onKey(unsigned keyval, bool down) {
  // The press and the release of Escape are both consumed here. In pinned and detached popups the
  // key goes on to the view like other keys.
  if (keyval == GDK_KEY_Escape && popupAutoDismissed(m_mode)) {
    if (down) m_view.closePopup(m_root, true); // deletes this
    return true;
  }
  return m_view.onKey(keyval, down);
}

// The window's size does not feed the layout, which follows the element's own box; a change of
// size needs no more than a redraw.
void Popup::onConfigured(int width, int height) {
  (void)width, (void)height;
  gtk_widget_queue_draw(m_area);
}

// Reached when the window is destroyed from outside. In the popup's own destructor m_gone is
// already set, so the first line returns.
void Popup::onDestroyed() {
  if (m_gone) return;
  m_gone = true;
  // Nothing of it runs again: it is freed from the loop.
  if (m_refreshSource) g_source_remove(m_refreshSource);
  m_refreshSource = 0;
  m_view.popupGone(this);
}

// --- the view's side ----------------------------------------------------------

std::string EngineWindow::popupDocument(const DomNode* root) {
  // Collects the ancestors from the root's parent up to, but not including, the document node,
  // then reverses them to have the outermost first.
  std::vector<const DomNode*> path;
  for (const DomNode* p = root->parent; p && p != m_doc; p = p->parent)
    path.push_back(p);
  std::reverse(path.begin(), path.end());
  auto styleText = [this](const DomNode* n) { return styleTextOf(n); };
  std::string head = "<head>";
  // Sheets are gathered from the whole document, since they may sit outside the ancestors. Those
  // inside the root are skipped because serializing the root writes them anyway.
  m_doc->walk([&](DomNode* n) {
    if (n->type == DomNode::Element && (n->tag == "style" || n->tag == "link") &&
        !contains(root, n))
      serialize(n, head, styleText);
    return true;
  });
  // The element's ancestors stay for its selectors and inherited values,
  // as bare wrappers; the element takes the width it needs.
  head += "<style>";
  // Builds one selector list from the ancestors' uids; the rule after it is !important so that it
  // wins over ordinary declarations in the document's own sheets.
  for (size_t i = 0; i < path.size(); ++i)
    head += (i ? ", " : "") + uidSelector(path[i]);
  if (!path.empty())
    head += " { display: block !important; position: static !important; float: none !important;"
            " margin: 0 !important; padding: 0 !important; border-style: none !important;"
            " width: auto !important; height: auto !important; min-width: 0 !important;"
            " min-height: 0 !important; background-color: transparent !important;"
            " background-image: none !important; }\n";
  // As an inline-block the root shrinks to its content instead of filling the line, which is what
  // lets measure find its natural width.
  head += uidSelector(root) + " { display: inline-block !important; position: static !important;"
                              " float: none !important; margin: 0 !important; }</style></head>";

  std::string out;
  bool headDone = false;
  for (const DomNode* p : path) {
    out += '<';
    out += p->tag;
    out += ' ';
    out += UidAttr;
    // The uids are written out again so that boxes and hits in this copy can be traced back to the
    // view's nodes.
    out += "=\"" + std::to_string(p->uid) + '"';
    for (auto& a : p->attrs) {
      out += ' ' + a.first + "=\"";
      escapeAttr(out, a.second);
      out += '"';
    }
    out += '>';
    // The head goes right after the outermost opening tag: for a root in html and body, the order
    // is html, head, body, root.
    if (!headDone) {
      out += head;
      headDone = true;
    }
  }
  if (!headDone) out += "<html>" + head + "<body>";
  serialize(root, out, styleText);
  for (auto it = path.rbegin(); it != path.rend(); ++it)
    out += "</" + (*it)->tag + '>';
  if (path.empty()) out += "</body></html>";
  return out;
}

Popup* EngineWindow::createPopupWindow(DomNode* root, DomNode* anchor, int type,
                                       PopupPlacement place, int mode) {
  auto owned = std::make_unique<Popup>(*this, root, anchor, type, mode);
  Popup* p = owned.get();
  p->setAnchor(anchor, std::move(place));
  // Must come before place(), because the placement function finds the popup through popupOf(root)
  // to measure it.
  m_popups.push_back(std::move(owned));
  invalidate(); // the element leaves the view's own drawing
  const UIRect rect = p->place();
  // Placing runs code of the view that may close the popup; the pointer is compared, not followed,
  // until it is known to be the current one.
  if (popupOf(root) != p) return nullptr;
  p->showAt(rect);
  return p;
}

Popup* EngineWindow::popupOf(const DomNode* root) const {
  for (auto& p : m_popups)
    if (p->root() == root) return p.get();
  return nullptr;
}

// Finds the innermost popup around the node. When popup B's root lies inside popup A's, a node in
// B is contained in both, and B is chosen in whatever order they are stored.
Popup* EngineWindow::popupShowing(const DomNode* n) const {
  Popup* best = nullptr;
  for (auto& p : m_popups)
    if (contains(p->root(), n) && (!best || contains(best->root(), p->root()))) best = p.get();
  return best;
}

// Gives a node's inclusive rectangle on the screen, or that of the view's whole drawing area for a
// null node. A node shown in a popup is measured in the popup's window, as the view leaves it out
// of its own drawing.
bool EngineWindow::screenRect(DomNode* n, UIRect& r) {
  int x = 0, y = 0, w = 0, h = 0;
  GtkWidget* area = m_area;
  if (!n) {
    w = gtk_widget_get_allocated_width(m_area);
    h = gtk_widget_get_allocated_height(m_area);
  } else if (Popup* p = popupShowing(n)) {
    if (!p->box(n->uid, x, y, w, h)) return false;
    area = gtk_bin_get_child(GTK_BIN(p->hwnd()));
  } else {
    flush();
    if (!m_renderer->box(n->uid, x, y, w, h)) return false;
  }
  GdkWindow* gw = area ? gtk_widget_get_window(area) : nullptr;
  // An unrealized widget has no GDK window and so no place on the screen.
  if (!gw) return false;
  int ox = 0, oy = 0;
  gdk_window_get_origin(gw, &ox, &oy);
  // An empty box still takes one pixel: origin 100, x 20 and width 0 give a left and right edge of
  // 120.
  r = UIRect{ox + x, oy + y, ox + x + std::max(1, w) - 1, oy + y + std::max(1, h) - 1};
  return true;
}

bool EngineWindow::showPopup(DomNode* root, DomNode* anchor, int placement, int mode) {
  if (!root || root->window != this || root->type != DomNode::Element || !root->parent ||
      root == this->root() || root->tag == "body" || root->tag == "head") {
    output(OutputDom, 1, "DOM: this element cannot be shown as a popup");
    return false;
  }
  for (const DomNode* p = root; p; p = p->parent)
    if (p->tag == "head") {
      output(OutputDom, 1, "DOM: this element cannot be shown as a popup");
      return false;
    }
  // An anchor inside the root would move with the popup it is meant to place. A null anchor is
  // allowed and stands for the view's area.
  if (anchor && (anchor->window != this || contains(root, anchor))) {
    output(OutputDom, 1, "DOM: a popup's anchor must be an element of its view outside it");
    return false;
  }
  if (mode < ELEMENT_WINDOW_POPUP || mode > ELEMENT_WINDOW_DETACHED) mode = ELEMENT_WINDOW_POPUP;
  // Captures nothing but the digit and looks the popup up when called, so it can be stored in the
  // popup and run again later without holding stale pointers.
  PopupPlacement place = [placement](EngineWindow& view, DomNode* element, DomNode* at) {
    Popup* p = view.popupOf(element);
    int w = 1, h = 1;
    if (p) p->measure(w, h);
    UIRect a;
    // Falls back from the anchor's rectangle to the view's, then to a single pixel at the screen's
    // origin.
    if (!view.screenRect(at, a) && !view.screenRect(nullptr, a)) a = UIRect{0, 0, 0, 0};
    // The anchor's centre picks the monitor, so an anchor across two monitors uses the one holding
    // its middle.
    const UIRect area = workAreaAt((a.left + a.right) / 2, (a.top + a.bottom) / 2);
    return place_popup(a, w, h, placement, area);
  };
  Popup* p = popupOf(root);
  // The mode is fixed when the window is created, so another mode needs a new popup. The old one
  // closes without a dismissal event.
  if (p && p->mode() != mode) {
    closePopup(root, false);
    p = nullptr;
  }
  if (p) {
    // Shown already: placed anew against the (new) anchor.
    p->setAnchor(anchor, std::move(place));
    const UIRect rect = p->place();
    if (popupOf(root) != p) return false;
    p->showAt(rect);
  } else if (!createPopupWindow(root, anchor, gool::POPUP_WINDOW, std::move(place), mode)) {
    return false;
  }
  UIEvent ready;
  ready.code = POPUP_READY;
  ready.name = "popupready";
  deliverPopupEvent(root, ready);
  // A listener of the ready event may have closed the popup, in which case it must not be
  // announced as shown.
  if (!popupOf(root)) return false;
  m_inputs->popupShown(root);
  return popupOf(root) != nullptr;
}

void EngineWindow::deliverPopupEvent(DomNode* root, const UIEvent& ev) {
  // Listeners that show or close popups from inside these events (a ready
  // popup shown again, closed and shown again by the next one) would nest
  // without end.
  constexpr int kMaxDepth = 8;
  // At a depth of 8 the event is reported and dropped, which ends the recursion; the count falls
  // again as each delivery returns.
  if (m_popupEventDepth >= kMaxDepth) {
    output(OutputDom, 1,
           std::string("DOM: ") + ev.name + " not delivered: popup events nested too deep");
    return;
  }
  ++m_popupEventDepth;
  deliver(root, ev);
  --m_popupEventDepth;
}

bool EngineWindow::closePopup(DomNode* root, bool notify) {
  auto it = std::find_if(m_popups.begin(), m_popups.end(),
                         [root](const std::unique_ptr<Popup>& p) { return p->root() == root; });
  if (it == m_popups.end()) return false;
  // Taken out of the list before anything else runs, so a nested call for the same root finds
  // nothing and returns false. This also ends the recursion when two popups are anchored inside
  // each other.
  std::unique_ptr<Popup> gone = std::move(*it);
  m_popups.erase(it);
  // Destroying the popup releases its own reference to the root, which is still needed for the
  // event below.
  root->addRef();
  // Popups anchored inside this one go too: their anchors stop showing.
  std::vector<DomNode*> inner;
  // The roots are gathered with references first, because closing changes m_popups and would break
  // a loop over it.
  for (auto& p : m_popups)
    if (p->anchor() && contains(root, p->anchor())) {
      p->root()->addRef();
      inner.push_back(p->root());
    }
  for (DomNode* n : inner) {
    closePopup(n, notify);
    n->release();
  }
  gone.reset();
  invalidate(); // back in the view's drawing
  m_inputs->popupClosed(root);
  // A root that no longer belongs to this view gets no event.
  if (notify && root->window == this) {
    UIEvent ev;
    ev.code = POPUP_DISMISSED;
    ev.name = "popupdismissed";
    deliverPopupEvent(root, ev);
  }
  root->release();
  return true;
}

void EngineWindow::closePopupsIn(DomNode* subtree) {
  // Covers popups whose root or whose anchor lies in the subtree, and closes them without
  // dismissal events.
  std::vector<DomNode*> roots;
  for (auto& p : m_popups)
    if (contains(subtree, p->root()) || (p->anchor() && contains(subtree, p->anchor()))) {
      p->root()->addRef();
      roots.push_back(p->root());
    }
  for (DomNode* n : roots) {
    closePopup(n, false);
    n->release();
  }
}

void EngineWindow::popupGone(Popup* gone) {
  auto it = std::find_if(m_popups.begin(), m_popups.end(),
                         [gone](const std::unique_ptr<Popup>& p) { return p.get() == gone; });
  if (it == m_popups.end()) return;
  // Ownership is given up without deleting: the call comes from onDestroyed, which still runs on
  // this object inside GTK's signal. The idle callback below deletes it later.
  Popup* p = it->release();
  m_popups.erase(it);
  invalidate();
  m_inputs->popupClosed(p->root());
  // Inside its window's destruction: told and freed from the loop.
  UIEvent ev;
  ev.code = POPUP_DISMISSED;
  ev.name = "popupdismissed";
  SciterPostEvent(p->root(), ev);
  g_idle_add(
      [](gpointer self) -> gboolean {
        delete static_cast<Popup*>(self);
        return G_SOURCE_REMOVE;
      },
      p);
}

void EngineWindow::dismissPopupsFor(DomNode* target) {
  // The popup clicked in, and the popups it is (transitively) opened from.
  std::vector<Popup*> chain;
  // With a submenu anchored to an item of a menu popup, a click in the submenu puts both on the
  // chain and both stay. The find stops the walk if anchors form a circle. A null target leaves
  // the chain empty.
  for (Popup* q = target ? popupShowing(target) : nullptr;
       q && std::find(chain.begin(), chain.end(), q) == chain.end();
       q = q->anchor() ? popupShowing(q->anchor()) : nullptr)
    chain.push_back(q);
  std::vector<DomNode*> roots;
  for (auto& p : m_popups) {
    if (!popupAutoDismissed(p->mode())) continue;
    if (std::find(chain.begin(), chain.end(), p.get()) != chain.end()) continue;
    // A click on its anchor is the anchor's to handle (it may toggle it).
    if (target && p->anchor() && contains(p->anchor(), target)) continue;
    // Listeners told of one dismissal may close others, so roots are held by reference; closePopup
    // returns false for one already closed.
    p->root()->addRef();
    roots.push_back(p->root());
  }
  for (DomNode* n : roots) {
    closePopup(n, true);
    n->release();
  }
}

bool EngineWindow::dismissNewestPopup() {
  // New popups are appended, so walking backwards meets the newest first; pinned and detached ones
  // are passed over.
  for (auto it = m_popups.rbegin(); it != m_popups.rend(); ++it)
    if (popupAutoDismissed((*it)->mode())) return closePopup((*it)->root(), true);
  return false;
}

void EngineWindow::replaceWindowed() {
  // Placing one popup may close others, so the loop runs over a copy and checks that each pointer
  // is still in m_popups before following it.
  std::vector<Popup*> list;
  for (auto& p : m_popups)
    list.push_back(p.get());
  for (Popup* p : list) {
    if (std::none_of(m_popups.begin(), m_popups.end(),
                     [p](const std::unique_ptr<Popup>& q) { return q.get() == p; }))
      continue;
    p->replace();
  }
}

void EngineWindow::installPopupNatives(value& ui) {
  // The functions capture this plain pointer, so they must not be called once the view is gone.
  EngineWindow* self = this;
  auto fn = [](auto f) { return value::make_function(std::move(f)); };
  auto arg = [](unsigned argc, const value* argv, unsigned i) {
    return i < argc ? argv[i] : value();
  };
  auto node = [self](const value& v) { return self->byUid(static_cast<uint32_t>(v.get(0))); };
  // popup(id, anchorId, placement, mode)
  ui.set_item("popup", fn([self, arg, node](unsigned c, const value* v) {
                DomNode* root = node(arg(c, v, 0));
                // An id that resolves to no element gives a null anchor, and the popup is then
                // placed against the view's area.
                DomNode* anchor = node(arg(c, v, 1));
                if (!root) return value(false);
                return value(self->showPopup(root, anchor, arg(c, v, 2).get(2),
                                             arg(c, v, 3).get(ELEMENT_WINDOW_POPUP)));
              }));
  ui.set_item("closePopup", fn([self, arg, node](unsigned c, const value* v) {
                DomNode* root = node(arg(c, v, 0));
                return value(root && self->closePopup(root, true));
              }));
  ui.set_item("popupShown", fn([self, arg, node](unsigned c, const value* v) {
                DomNode* root = node(arg(c, v, 0));
                return value(root && self->popupOf(root) != nullptr);
              }));
}

} // namespace engine
} // namespace sciter
