#pragma once

// Scrolling a window's document: elements with overflow auto or scroll (and
// the document itself while it is taller than its window) scroll their
// content vertically.
//
// - The wheel (steps and smooth deltas, after the scripts' "wheel"
//   listeners, which may take it) goes to the innermost scroll container
//   under the pointer that can still move that way, then to its ancestors,
//   then to the document. A step moves the content by clientHeight^(2/3)
//   pixels, as GTK's own scrolled windows do.
// - A scrollbar is drawn over the right edge of a container whose content
//   is taller than it: dragging its thumb moves the content, a click on its
//   track above or below the thumb moves it by a page.
// - Up and Down (40 pixels), Page Up and Page Down (nine tenths of a page),
//   Home and End scroll the container that has the focus or holds the
//   focused element (else the one clicked into last, else the document),
//   when the document's "keydown" listeners left the key; a focused text
//   input, textarea or select keeps its keys.
// - An element given the focus (Tab, a click, a script) is scrolled into
//   sight, no further than it takes.
// - A container at the end of its content stays there when the content
//   grows (a chat, a log); one scrolled up stays where it is. The document
//   itself does so only once scrolled to its end.
// - Scripts: element.scrollTop (read and write), scrollHeight, clientHeight
//   and scrollIntoView(alignToTop = true); the document's are those of
//   document.documentElement. A "scroll" event (data: { scrollTop }) goes to
//   the container (the root element for the document) after it moved, at
//   most one waiting at a time.
//
// A scroll changes no layout: the content is drawn and hit-tested moved by
// its offset. GTK main thread, owned by its EngineWindow.

#include "UIEngine/Dom.h"
#include "UIValue/Value.h"

#include <cstdint>
#include <functional>
#include <set>

namespace sciter {
namespace engine {

class EngineWindow;
struct ScrollMetrics;

class Scrolling {
public:
  explicit Scrolling(EngineWindow& window);
  Scrolling(const Scrolling&) = delete;
  Scrolling& operator=(const Scrolling&) = delete;

  // The wheel over the node (null: over nothing) by dy steps (negative:
  // up); true when something moved.
  bool wheel(DomNode* under, double dy);
  // A primary-button press: on a scrollbar it starts dragging the thumb or
  // pages from the track, and is taken (true). Else the node under it
  // becomes the container keys scroll when nothing has the focus.
  bool press(int x, int y);
  void pressed(DomNode* under);
  // The pointer moved with the button down, or the button went up: true
  // while a thumb is being dragged (the pointer is the drag's).
  bool drag(int y);
  bool release();
  // A key the document left (down only); true when it scrolled.
  bool key(unsigned keyval, unsigned modifiers);
  // Scrolls every container around the node (and the document) to show
  // it: its top at their top, its bottom at their bottom, or (Nearest, as
  // for an element given the focus) only as far as it takes.
  enum Align { Top, Bottom, Nearest };
  void intoView(DomNode* node, Align align);
  // A layout kept containers at their end or clamped them: they tell.
  void laidOut();
  // The document went.
  void reset();

  // __ui.scrollTop, setScrollTop, scrollHeight, clientHeight, scrollIntoView.
  void installNatives(value& ui);

private:
  // The uid of the scroll container the element is or lies in (0 for the
  // document), or -1 for none.
  int64_t containerOf(const DomNode* n, bool self);
  // Moves a container; true when it moved.
  bool scrollTo(uint32_t uid, int top);
  // From the container at or around the node outwards, the first that can
  // move by its delta (by its metrics) takes it.
  bool scrollChain(DomNode* from, const std::function<int(const ScrollMetrics&)>& by);
  void tell(uint32_t uid);
  uint32_t uidOfScript(const value& v) const;

  EngineWindow& m_window;
  int64_t m_dragging = -1; // the container whose thumb is dragged
  int m_grab = 0;          // where on the thumb it was grabbed
  uint32_t m_lastPressed = 0;
  std::set<uint32_t> m_telling; // scroll events on their way
};

} // namespace engine
} // namespace sciter
