/*
 * Turns wheel, key, scrollbar and script input into scroll offsets, which the renderer keeps. A
 * move goes through scrollTo, which redraws and queues one "scroll" event per container on the
 * main loop; laidOut queues the same event for moves a layout made. Wheel, arrow and page keys
 * pass outwards through scrollChain when the inner container is at its end. A press on a thumb
 * starts a drag, held in m_dragging and m_grab until release.
 */
#include "UIEngine/Scroll.h"

#include "UIEngine/EngineWindow.h"
#include "UIEngine/Inputs.h"
#include "UIEngine/Renderer.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace sciter {
namespace engine {

namespace {
const int kLine = 40; // pixels an arrow key moves
} // namespace

Scrolling::Scrolling(EngineWindow& window) : m_window(window) {}

void Scrolling::reset() {
  // -1 means no drag, since 0 is the document's own uid.
  m_dragging = -1;
  m_lastPressed = 0;
}

// The nearest scroll container around n, from n itself when `self` is set, else from its parent. A
// null n goes straight to the document. The result is 64 bits wide so that -1 (nothing scrolls)
// stays apart from every uid.
int64_t Scrolling::containerOf(const DomNode* n, bool self) {
  ScrollMetrics m;
  for (const DomNode* p = self ? n : (n ? n->parent : nullptr); p; p = p->parent)
    if (p->type == DomNode::Element && p->uid && m_window.m_renderer->scrollMetrics(p->uid, m))
      return p->uid;
  return m_window.m_renderer->scrollMetrics(0, m) ? 0 : -1;
}

bool Scrolling::scrollTo(uint32_t uid, int top) {
  // No move, as at an end already, means no redraw and no event.
  if (!m_window.m_renderer->setScrollTop(uid, top)) return false;
  // Only the drawing changes: no layout.
  if (m_window.m_area) gtk_widget_queue_draw(m_window.m_area);
  m_window.replaceWindowed();
  tell(uid);
  return true;
}

void Scrolling::tell(uint32_t uid) {
  // m_telling holds the containers whose event is still queued, so several moves before the idle
  // call give one event, carrying the offset of the last.
  if (!m_telling.insert(uid).second) return;
  struct Ctx {
    unsigned window;
    uint32_t uid;
  };
  g_idle_add(
      [](gpointer p) -> gboolean {
        std::unique_ptr<Ctx> c(static_cast<Ctx*>(p));
        // The window may be gone by now, hence a serial and not a pointer.
        EngineWindow* w = EngineWindow::bySerial(c->window);
        if (!w) return G_SOURCE_REMOVE;
        // Erased before delivery, so that a handler that scrolls the container again queues a new
        // event.
        w->m_scrolling->m_telling.erase(c->uid);
        DomNode* n = c->uid ? w->byUid(c->uid) : w->root();
        if (!n || n->window != w) return G_SOURCE_REMOVE;
        ScrollMetrics m;
        w->m_renderer->scrollMetrics(c->uid, m);
        value data = value::make_map();
        data.set_item("scrollTop", value(m.top));
        UIEvent ev;
        ev.code = EventCustom;
        ev.name = "scroll";
        ev.data = &data;
        // Keeps the node alive should a handler remove it from the document.
        n->addRef();
        w->deliver(n, ev);
        n->release();
        return G_SOURCE_REMOVE;
      },
      new Ctx{m_window.serial(), uid});
}

// Scrolls the innermost container that can still move in the wanted direction. `by` is asked anew
// for each one, because a page or wheel step depends on its height.
bool Scrolling::scrollChain(DomNode* from, const std::function<int(const ScrollMetrics&)>& by) {
  bool self = true;
  for (DomNode* n = from;;) {
    const int64_t c = containerOf(n, self);
    if (c < 0) return false;
    ScrollMetrics m;
    m_window.m_renderer->scrollMetrics(static_cast<uint32_t>(c), m);
    const int delta = by(m);
    if (delta == 0) return false;
    // With a delta of -40, a container at top 10 takes the step and is clamped to 0; one already
    // at 0 leaves it to the next one out.
    if ((delta < 0 && m.top > 0) || (delta > 0 && m.top < m.maxTop()))
      return scrollTo(static_cast<uint32_t>(c), m.top + delta);
    if (c == 0) return false;
    n = m_window.byUid(static_cast<uint32_t>(c));
    // Without this the search would find the same container again and never end.
    self = false;
  }
}

bool Scrolling::wheel(DomNode* under, double dy) {
  m_window.flush();
  return scrollChain(under, [dy](const ScrollMetrics& m) {
    // GTK's step for a wheel notch over a page of this height.
    const double px = dy * std::pow(std::max(1, m.clientHeight), 2.0 / 3.0);
    // Rounds away from zero so that a small step still moves: at a clientHeight of 1000 a notch is
    // 100 pixels, and a dy of 0.004 gives 0.4, which becomes 1.
    return static_cast<int>(px < 0 ? std::floor(px) : std::ceil(px));
  });
}

bool Scrolling::press(int x, int y) {
  m_window.flush();
  std::vector<uint32_t> list = m_window.m_renderer->scrollers();
  // The innermost first: later ones in document order lie inside or over
  // the earlier ones.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    ScrollMetrics m;
    ScrollBar bar;
    if (!m_window.m_renderer->scrollMetrics(*it, m) || !scrollBarOf(m, bar)) continue;
    if (x < bar.x || x >= bar.x + bar.width || y < bar.y || y >= bar.y + bar.height) continue;
    if (y >= bar.thumbY && y < bar.thumbY + bar.thumbHeight) {
      m_dragging = *it;
      // Where on the thumb it was taken, so that it does not jump to the pointer: thumbY 30
      // pressed at 42 gives 12, and a drag to 60 puts the thumb's top at 48.
      m_grab = y - bar.thumbY;
    } else {
      // Nine tenths of the height, so some of the old content stays in view: 450 of 500 pixels.
      const int page = std::max(1, m.clientHeight * 9 / 10);
      scrollTo(*it, m.top + (y < bar.thumbY ? -page : page));
    }
    return true;
  }
  return false;
}

// Remembers the container for key(), which uses it while nothing has the focus. 0 stands for the
// document or none.
void Scrolling::pressed(DomNode* under) {
  const int64_t c = containerOf(under, true);
  m_lastPressed = c > 0 ? static_cast<uint32_t>(c) : 0;
}

bool Scrolling::drag(int y) {
  if (m_dragging < 0) return false;
  ScrollMetrics m;
  ScrollBar bar;
  const uint32_t uid = static_cast<uint32_t>(m_dragging);
  // The content may have come to fit during the drag; with no bar left the drag ends, but this
  // move still counts as handled.
  if (!m_window.m_renderer->scrollMetrics(uid, m) || !scrollBarOf(m, bar)) {
    m_dragging = -1;
    return true;
  }
  scrollTo(uid, scrollTopForThumb(m, bar, y - m_grab));
  return true;
}

bool Scrolling::release() {
  if (m_dragging < 0) return false;
  m_dragging = -1;
  return true;
}

bool Scrolling::key(unsigned keyval, unsigned modifiers) {
  if (modifiers & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK)) return false;
  m_window.flush();
  DomNode* from = m_window.m_inputs->focused();
  // These controls keep the keys for themselves.
  if (from && (Inputs::isTextInput(from) || from->tag == "textarea" || from->tag == "select"))
    return false;
  if (!from && m_lastPressed) from = m_window.byUid(m_lastPressed);
  ScrollMetrics m;
  const int64_t c = containerOf(from, true);
  if (c < 0) return false;
  m_window.m_renderer->scrollMetrics(static_cast<uint32_t>(c), m);
  auto lines = [](int n) { return [n](const ScrollMetrics&) { return n * kLine; }; };
  auto pages = [](int n) {
    return [n](const ScrollMetrics& s) { return n * std::max(1, s.clientHeight * 9 / 10); };
  };
  switch (keyval) {
  case GDK_KEY_Up:
  case GDK_KEY_KP_Up:
    return scrollChain(from, lines(-1));
  case GDK_KEY_Down:
  case GDK_KEY_KP_Down:
    return scrollChain(from, lines(1));
  case GDK_KEY_Page_Up:
  case GDK_KEY_KP_Page_Up:
    return scrollChain(from, pages(-1));
  case GDK_KEY_Page_Down:
  case GDK_KEY_KP_Page_Down:
    return scrollChain(from, pages(1));
  case GDK_KEY_Home:
  case GDK_KEY_KP_Home:
    // Already being there counts as handled too. Home and End stay with the innermost container,
    // unlike the arrow and page keys.
    return scrollTo(static_cast<uint32_t>(c), 0) || m.top == 0;
  case GDK_KEY_End:
  case GDK_KEY_KP_End:
    return scrollTo(static_cast<uint32_t>(c), m.maxTop()) || m.top == m.maxTop();
  default:
    return false;
  }
}

void Scrolling::intoView(DomNode* n, Align align) {
  if (!n || n->window != &m_window) return;
  m_window.flush();
  // Works from the innermost container outwards. The element's box is read again each round,
  // because the scroll before has moved it.
  for (DomNode* from = n;;) {
    const int64_t c = containerOf(from, false);
    if (c < 0) return;
    TextBox b;
    ScrollMetrics m;
    if (!m_window.m_renderer->textBox(n->uid, b) ||
        !m_window.m_renderer->scrollMetrics(static_cast<uint32_t>(c), m))
      return;
    const int toTop = b.borderY - m.y, toBottom = b.borderY + b.borderHeight - (m.y + m.height);
    int delta = align == Top ? toTop : toBottom;
    // Moves only as far as needed, and never pushes the top edge out above. In a container at 0 of
    // height 100, an element at 80 of height 50 has toTop 80 and toBottom 30, so it moves 30; with
    // height 150 toBottom is 130 and it moves 80.
    if (align == Nearest) delta = toTop < 0 ? toTop : toBottom > 0 ? std::min(toBottom, toTop) : 0;
    if (delta) scrollTo(static_cast<uint32_t>(c), m.top + delta);
    if (c == 0) return;
    from = m_window.byUid(static_cast<uint32_t>(c));
  }
}

// To be called after a layout, as takeMoved() reports each of its moves once.
void Scrolling::laidOut() {
  std::vector<uint32_t> moved = m_window.m_renderer->takeMoved();
  for (uint32_t uid : moved)
    tell(uid);
  if (!moved.empty()) m_window.replaceWindowed();
}

uint32_t Scrolling::uidOfScript(const value& v) const {
  const uint32_t uid = static_cast<uint32_t>(v.get(0));
  // The root element's scrolling is the document's.
  DomNode* r = m_window.root();
  return r && r->uid == uid ? 0 : uid;
}

void Scrolling::installNatives(value& ui) {
  Scrolling* self = this;
  auto fn = [](auto f) { return value::make_function(std::move(f)); };
  auto arg = [](unsigned argc, const value* argv, unsigned i) {
    return i < argc ? argv[i] : value();
  };
  // Answers a metric of a laid-out element: a container's own, or (for
  // other elements) its padding box's, which nothing scrolls.
  auto metric = [self, arg](int ScrollMetrics::*field) {
    return [self, arg, field](unsigned c, const value* v) {
      self->m_window.flush();
      ScrollMetrics m;
      const uint32_t uid = self->uidOfScript(arg(c, v, 0));
      // An element that is gone reads as 0.
      if (uid && !self->m_window.byUid(uid)) return value(0);
      self->m_window.m_renderer->scrollMetrics(uid, m);
      return value(m.*field);
    };
  };
  ui.set_item("scrollTop", fn(metric(&ScrollMetrics::top)));
  ui.set_item("scrollHeight", fn(metric(&ScrollMetrics::scrollHeight)));
  ui.set_item("clientHeight", fn(metric(&ScrollMetrics::clientHeight)));
  ui.set_item("setScrollTop", fn([self, arg](unsigned c, const value* v) {
                self->m_window.flush();
                const uint32_t uid = self->uidOfScript(arg(c, v, 0));
                const double top = arg(c, v, 1).get(0.0);
                // NaN and infinities are ignored, and the rest is limited before the cast, as a
                // double outside the range of int has no defined conversion.
                if (std::isfinite(top))
                  self->scrollTo(uid, static_cast<int>(std::max(-1e9, std::min(1e9, top))));
                return value();
              }));
  ui.set_item("scrollIntoView", fn([self, arg](unsigned c, const value* v) {
                DomNode* n = self->m_window.byUid(static_cast<uint32_t>(arg(c, v, 0).get(0)));
                const value align = arg(c, v, 1);
                // A missing or true argument aligns to the top, false to the bottom.
                self->intoView(n, align.is_undefined() || align.get(true) ? Top : Bottom);
                return value();
              }));
}

} // namespace engine
} // namespace sciter
