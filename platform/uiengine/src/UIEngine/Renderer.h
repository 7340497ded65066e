#pragma once

// The layout and drawing side behind the engine's windows: a document given
// as HTML (elements tagged with their uid) is laid out and drawn with cairo.
// Elements are named by uid; 0 is none.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace sciter {
namespace engine {

class RendererHost {
public:
  virtual ~RendererHost() = default;
  // An image for the URL (absolute), or null while it is not (yet) there;
  // the host asks for a new layout when it arrives. Owned by the host.
  virtual cairo_surface_t* image(const std::string& url) = 0;
  // The window's title, from the document's <title>.
  virtual void setCaption(const std::string& caption) = 0;
  // The size of the screen, for device media features.
  virtual void screenSize(int& width, int& height) = 0;
  // Paints the element's foreground (a video picture) into its content box,
  // over its background and under its children; false when it has none.
  // Leaves the context's state as it found it (it is not saved around).
  // cut: a clip of an ancestor (a scroll container's) cuts into the box.
  virtual bool drawForeground(uint32_t uid, cairo_t* cr, int x, int y, int width, int height,
                              bool cut) {
    (void)uid, (void)cr, (void)x, (void)y, (void)width, (void)height, (void)cut;
    return false;
  }
};

// What an element that draws its own text (an input) needs: its content
// and border boxes in the viewport, its font as a Pango font description
// and its text colour (0xAARRGGBB).
struct TextBox {
  int x = 0, y = 0, width = 0, height = 0;
  int borderX = 0, borderY = 0, borderWidth = 0, borderHeight = 0;
  // What of it shows: the part inside the scroll containers around it.
  int clipX = -(1 << 20), clipY = -(1 << 20), clipWidth = 1 << 21, clipHeight = 1 << 21;
  std::string font;
  uint32_t color = 0xFF000000u;
};

// A scroll container as last laid out: an element with overflow auto or
// scroll, or (uid 0) the document itself in its viewport. Its padding box
// in the viewport, how far its content is scrolled (scrollTop) and the
// heights scripts know as scrollHeight and clientHeight.
struct ScrollMetrics {
  int x = 0, y = 0, width = 0, height = 0;
  int top = 0;
  int scrollHeight = 0, clientHeight = 0;
  int maxTop() const { return scrollHeight > clientHeight ? scrollHeight - clientHeight : 0; }
};

// The scrollbar drawn over the right edge of a container whose content is
// taller than it: its track and thumb in the viewport. False when the
// content fits (no bar).
struct ScrollBar {
  int x = 0, y = 0, width = 0, height = 0; // the track
  int thumbY = 0, thumbHeight = 0;
};
bool scrollBarOf(const ScrollMetrics& m, ScrollBar& out);
// The scrollTop that puts the thumb's top at thumbY.
int scrollTopForThumb(const ScrollMetrics& m, const ScrollBar& bar, int thumbY);

// A piece of the document's text as laid out (litehtml lays out a word or
// a blank each): its box in the viewport, the element it belongs to, the
// nearest enclosing block (lines of one block copy as one line), its font
// as a Pango font description. Text of controls (buttons, inputs) is left
// out.
struct TextRun {
  uint32_t owner = 0, block = 0;
  int x = 0, y = 0, width = 0, height = 0;
  std::string text; // a blank for white space
  std::string font;
  bool space = false;
};

class Renderer {
public:
  virtual ~Renderer() = default;
  // Replaces the document.
  virtual void setDocument(const std::string& html, const std::string& baseUrl) = 0;
  virtual bool hasDocument() const = 0;
  // Lays the document out for the viewport.
  virtual void layout(int width, int height) = 0;
  virtual void draw(cairo_t* cr, int x, int y, int width, int height) = 0;
  // For the next draw only: what lies inside the box, up to the foreground
  // of element `uid` (an opaque picture that covers the box), is not
  // painted. uid 0: none.
  virtual void setCover(uint32_t uid, int x, int y, int width, int height) {
    (void)uid, (void)x, (void)y, (void)width, (void)height;
  }
  // Matches a selector below (and excluding) the scope element, or in the
  // whole document for scope 0. valid: false when the selector does not
  // parse.
  virtual std::vector<uint32_t> select(uint32_t scope, const std::string& selector, bool all,
                                       bool& valid) = 0;
  // The element's computed value of a property ("" when it has none).
  virtual std::string style(uint32_t uid, const std::string& property) = 0;
  // The element's border box in the viewport; false when it has none.
  virtual bool box(uint32_t uid, int& x, int& y, int& width, int& height) = 0;
  // The element's text box as last laid out; false when it has none.
  virtual bool textBox(uint32_t uid, TextBox& out) = 0;
  // The deepest element at the point, 0 for none.
  virtual uint32_t elementAt(int x, int y) = 0;
  // Scrolling. Offsets are kept by uid across documents and layouts (a
  // container at its end stays there when its content grows, one scrolled
  // up stays where it is) and change nothing but the drawing: a scroll
  // needs no layout. Elements' boxes, hit tests and drawing follow them.
  // False when the element is no scroll container (uid 0: the document
  // scrolls only while taller than its viewport).
  virtual bool scrollMetrics(uint32_t uid, ScrollMetrics& out) {
    (void)uid, (void)out;
    return false;
  }
  // Moves the content (clamped); true when it moved.
  virtual bool setScrollTop(uint32_t uid, int top) {
    (void)uid, (void)top;
    return false;
  }
  // The scroll containers as last laid out, in document order (the
  // document, 0, first when it scrolls).
  virtual std::vector<uint32_t> scrollers() { return {}; }
  // Those that a layout moved (kept at their end, or clamped) since the
  // last call.
  virtual std::vector<uint32_t> takeMoved() { return {}; }
  // The pointer is over the element (0: none): its and its ancestors'
  // :hover styles apply. True when that changed a style (lay out and draw
  // again). A new document starts with nothing hovered.
  virtual bool hover(uint32_t uid) {
    (void)uid;
    return false;
  }
  // The main button is held down on the element (0: released): :active.
  virtual bool press(uint32_t uid) {
    (void)uid;
    return false;
  }
  // The element's CSS cursor as last styled ("" for auto or none).
  virtual std::string cursor(uint32_t uid) {
    (void)uid;
    return std::string();
  }
  // The smallest window the document's root element allows (its
  // min-width and min-height in absolute units); false when it sets none.
  virtual bool minimumSize(int& width, int& height) {
    width = height = 0;
    return false;
  }
  // A part of the document changed, given as its HTML (elements tagged
  // with their uid, as setDocument takes them): only it is built and
  // styled again, and the next layout lays out again only what it moved.
  // False when that cannot be done alone (the layout engine would build it
  // otherwise inside the whole document): setDocument then takes all.
  // The element of that uid, with its subtree, is replaced.
  virtual bool replaceElement(uint32_t uid, const std::string& html) {
    (void)uid, (void)html;
    return false;
  }
  // Elements go into the parent before the child `before` (0: at its end).
  virtual bool insertElements(uint32_t parent, uint32_t before, const std::string& html) {
    (void)parent, (void)before, (void)html;
    return false;
  }
  // The element leaves the document with its subtree.
  virtual bool removeElement(uint32_t uid) {
    (void)uid;
    return false;
  }
  // What the document's style sheets match on beyond an element and its
  // ancestors: its siblings before it (ReachSiblings: + and ~), or its place
  // among them (ReachStructure: :first-child, :nth-child(), ...).
  enum { ReachSiblings = 1, ReachStructure = 2 };
  virtual unsigned sheetReach() { return ReachSiblings | ReachStructure; }
  // The document's text runs in document order, as last laid out.
  virtual std::vector<TextRun> textRuns() { return {}; }
  // What the layouts since the last call changed in the drawing: the old
  // and new boxes of what came, went, was built again or moved (scroll
  // offsets included), in the viewport. False when that is not known (a
  // new document or viewport, styles of states restyled in place): all of
  // it may have changed.
  struct Area {
    int x = 0, y = 0, width = 0, height = 0;
  };
  virtual bool takeDamage(std::vector<Area>& out) {
    out.clear();
    return false;
  }
  // The absolute form of a URL relative to the document.
  virtual std::string resolve(const std::string& url) const = 0;
};

std::unique_ptr<Renderer> createRenderer(RendererHost& host);

// The absolute form of `url` relative to `base`.
std::string resolveUrl(const std::string& base, const std::string& url);

} // namespace engine
} // namespace sciter
