#pragma once

// Element popups: an element of a view's document shown in a window of its
// own (a menu, a tooltip, a detached panel), placed against an anchor
// element. The element stays in its document (its events bubble through its
// ancestors there, its scripts and behaviours are the view's) and is left
// out of the view's own drawing while it shows in its popup. GTK main thread.

#include "UIEngine/Dom.h"
#include "UIEngine/Engine.h"
#include "UIEngine/Renderer.h"

#include <functional>
#include <memory>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace sciter {
namespace engine {

class EngineWindow;

// Element window modes.
enum : int {
  // Dismissed by a click in its view outside it and its anchor, or Escape;
  // takes no focus.
  ELEMENT_WINDOW_POPUP = 1,
  // Stays until closed; takes no focus (notes, tool tips the scripts close).
  ELEMENT_WINDOW_PINNED = 2,
  // As ELEMENT_WINDOW_POPUP, but takes the keyboard focus.
  ELEMENT_WINDOW_POPUP_FOCUS = 3,
  // Stays until closed and takes the focus: a panel torn off its view.
  ELEMENT_WINDOW_DETACHED = 4,
};
inline bool popupAutoDismissed(int mode) {
  return mode != ELEMENT_WINDOW_PINNED && mode != ELEMENT_WINDOW_DETACHED;
}

// Where a popup of that size goes against the anchor's screen rectangle
// (inclusive), by a keypad digit: 2 below and 8 above (left edges aligned),
// 4 left and 6 right (top edges aligned), 1, 3, 7, 9 off the anchor's
// corners, 5 centred on it. A popup that does not fit on its side of the
// anchor inside the work area goes to the other side when it fits there;
// it is then kept inside the work area. Another digit counts as 2.
UIRect place_popup(const UIRect& anchor, int width, int height, int placement,
                   const UIRect& workArea);

// The popup's screen rectangle (inclusive) for its view, element and anchor.
using PopupPlacement = std::function<UIRect(EngineWindow& view, DomNode* root, DomNode* anchor)>;

class Popup final : public RendererHost {
public:
  Popup(EngineWindow& view, DomNode* root, DomNode* anchor, int type, int mode);
  ~Popup() override;
  Popup(const Popup&) = delete;
  Popup& operator=(const Popup&) = delete;

  // The popup whose GTK window (or a widget in it) this is, or null.
  static Popup* of(GtkWidget* widget);

  GtkWidget* hwnd() const { return m_window; }
  EngineWindow& view() const { return m_view; }
  DomNode* root() const { return m_root; }
  DomNode* anchor() const { return m_anchor; }
  int type() const { return m_type; }
  int mode() const { return m_mode; }
  void setAnchor(DomNode* anchor, PopupPlacement place);
  // Runs the placement function.
  UIRect place();
  // Pins the window to the rectangle and presents it.
  void showAt(const UIRect& rect);
  // Placed again and moved there while it shows on a monitor.
  void replace();
  // The element as laid out for the popup: its size (at least 1 x 1).
  void measure(int& width, int& height);
  // The element's box in the popup's window; false when it has none.
  bool box(uint32_t uid, int& x, int& y, int& width, int& height);
  // The view's document changed: drawn again, and placed again when its
  // size changed.
  void invalidate();
  // The popup's window is going (its owner drops it).
  bool gone() const { return m_gone; }

  // RendererHost
  cairo_surface_t* image(const std::string& url) override;
  void setCaption(const std::string&) override {}
  void screenSize(int& width, int& height) override;

  // Called by GTK.
  void onDraw(cairo_t* cr);
  // A press (down) or release of a button at the point of the popup.
  void onButton(int x, int y, bool down);
  bool onKey(unsigned keyval, bool down);
  void onConfigured(int width, int height);
  void onDestroyed();

private:
  void rebuild();
  void refresh();

  EngineWindow& m_view;
  DomNode* m_root;   // one reference
  DomNode* m_anchor; // one reference, may be null
  int m_type;
  int m_mode;
  PopupPlacement m_place;
  GtkWidget* m_window = nullptr;
  GtkWidget* m_area = nullptr;
  std::unique_ptr<Renderer> m_renderer;
  bool m_dirty = true;
  bool m_transparent = false;
  int m_width = 1, m_height = 1; // the laid-out size
  uint32_t m_pressUid = 0;
  int m_offsetX = 0, m_offsetY = 0;          // the element's place in the popup's document
  int m_placedWidth = 0, m_placedHeight = 0; // the window's size as last placed
  unsigned m_refreshSource = 0;
  bool m_gone = false;
};

} // namespace engine
} // namespace sciter
