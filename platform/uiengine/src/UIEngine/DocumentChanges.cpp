// Changes of parts of a window's document reach the layout engine part by
// part: a chat line appended is built, styled and laid out alone, not the
// whole document with it. Whatever the layout engine would build otherwise
// inside the whole document (what its HTML parser places differently in
// context, sheets, tables) takes the whole document again.

#include "UIEngine/EngineWindow.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace sciter {
namespace engine {
namespace {

bool isAny(const std::string& tag, std::initializer_list<const char*> tags) {
  for (const char* t : tags)
    if (tag == t) return true;
  return false;
}

bool isHeading(const std::string& tag) {
  return tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6';
}

// Start tags that end an open <p>.
bool closesParagraph(const std::string& tag) {
  return isHeading(tag) ||
         isAny(tag,
               {"address", "article", "aside",     "blockquote", "center",     "details", "dialog",
                "dir",     "div",     "dl",        "fieldset",   "figcaption", "figure",  "footer",
                "form",    "header",  "hgroup",    "main",       "menu",       "nav",     "ol",
                "p",       "section", "summary",   "ul",         "pre",        "listing", "li",
                "dd",      "dt",      "plaintext", "table",      "hr",         "xmp"});
}

// Whether the HTML parser builds the subtree under these ancestors as it
// builds it alone in a body: no ancestor that a tag inside it ends, or that
// parses its content in a way of its own; nothing that belongs to the head.
bool buildsAlone(const DomNode* parent, const DomNode* subtree) {
  std::unordered_set<std::string> tags;
  bool head = false;
  const_cast<DomNode*>(subtree)->walk([&](DomNode* n) {
    if (n->type != DomNode::Element) return true;
    tags.insert(n->tag);
    if (isAny(n->tag, {"html", "head", "body", "frameset", "frame", "style", "link", "title",
                       "base", "meta", "template", "noscript"}))
      head = true;
    return !head;
  });
  if (head) return false;
  auto has = [&](std::initializer_list<const char*> list) {
    for (const char* t : list)
      if (tags.count(t)) return true;
    return false;
  };
  bool heading = false, paragraphCloser = false;
  for (const std::string& t : tags) {
    heading = heading || isHeading(t);
    paragraphCloser = paragraphCloser || closesParagraph(t);
  }
  for (const DomNode* a = parent; a; a = a->parent) {
    if (a->type != DomNode::Element || isAny(a->tag, {"#document", "html", "body"})) continue;
    const std::string& t = a->tag;
    if (isAny(t, {"head",     "title",    "style",   "script",   "textarea", "select",   "option",
                  "optgroup", "datalist", "table",   "thead",    "tbody",    "tfoot",    "tr",
                  "td",       "th",       "caption", "colgroup", "col",      "template", "svg",
                  "math",     "noscript", "iframe",  "object",   "ruby",     "rb",       "rp",
                  "rt",       "rtc",      "xmp",     "plaintext"}))
      return false;
    if (t == "p" && paragraphCloser) return false;
    if (isHeading(t) && heading) return false;
    if ((t == "li" && has({"li"})) || ((t == "dd" || t == "dt") && has({"dd", "dt"})) ||
        (t == "a" && has({"a"})) || (t == "button" && has({"button"})) ||
        (t == "nobr" && has({"nobr"})) || (t == "form" && has({"form"})))
      return false;
  }
  return true;
}

// An element that can be built again by itself: in the body, with its
// ancestors leaving it as it is.
bool rebuildable(const DomNode* n) {
  if (!n || n->type != DomNode::Element || isAny(n->tag, {"#document", "html", "head", "body"}))
    return false;
  return buildsAlone(n->parent, n);
}

} // namespace

bool EngineWindow::partialChanges() const {
  return !m_dirty && m_doc && m_renderer && m_renderer->hasDocument() && m_waiting == 0;
}

void EngineWindow::changedPart() {
  m_changed = true;
  m_needLayout = true;
  // Places in the old text mean nothing in the new.
  m_selection->clear();
  // Laid out at the next frame, before it paints, which then draws only
  // what that changed: a clock's text drawn anew each second is not a
  // window drawn anew. Once a frame, however many changes come (a burst of
  // joins is not a layout each).
  if (m_area && !m_settleTick && !m_destroyed)
    m_settleTick = gtk_widget_add_tick_callback(
        m_area,
        [](GtkWidget*, GdkFrameClock*, gpointer self) -> gboolean {
          auto* w = static_cast<EngineWindow*>(self);
          w->m_settleTick = 0;
          w->flush();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  for (auto& p : m_popups)
    p->invalidate();
}

void EngineWindow::dropChanges() {
  for (DomNode* n : m_rebuildAt)
    n->release();
  m_rebuildAt.clear();
  m_rebuildSet.clear();
}

void EngineWindow::rebuildLater(DomNode* n) {
  if (!partialChanges()) {
    invalidate();
    return;
  }
  // Built again already with itself or an ancestor (whether it still can be
  // is asked again then): a list that gains a thousand rows before the next
  // frame is not walked a thousand times.
  for (const DomNode* a = n; a; a = a->parent)
    if (m_rebuildSet.count(a)) {
      changedPart();
      return;
    }
  if (!rebuildable(n)) {
    invalidate();
    return;
  }
  n->addRef();
  m_rebuildAt.push_back(n);
  m_rebuildSet.insert(n);
  changedPart();
}

void EngineWindow::changed(DomNode* n) {
  if (n && n->type == DomNode::Text) n = n->parent;
  // Outside the document nothing shows of it yet.
  if (!n || n->window != this) return;
  if (!partialChanges()) {
    invalidate();
    return;
  }
  // Sheets that match on the siblings before an element: those after it
  // restyle with it.
  if ((m_renderer->sheetReach() & Renderer::ReachSiblings) && n->parent) n = n->parent;
  rebuildLater(n);
}

void EngineWindow::entered(DomNode* child) {
  if (child->window != this) return; // into an element not in the document yet
  DomNode* parent = child->parent;
  if (!partialChanges() || !parent) {
    invalidate();
    return;
  }
  // Sheets that match on an element's siblings or its place among them:
  // the parent's children are styled again with it.
  if (m_renderer->sheetReach() || !buildsAlone(parent, child)) {
    rebuildLater(parent);
    return;
  }
  auto at = std::find(parent->children.begin(), parent->children.end(), child);
  if (at == parent->children.end()) {
    invalidate();
    return;
  }
  uint32_t before = 0;
  if (++at != parent->children.end()) {
    // Text is laid out word by word: a place among its words is not known.
    if ((*at)->type != DomNode::Element) {
      rebuildLater(parent);
      return;
    }
    before = (*at)->uid;
  }
  std::string html;
  serialize(child, html, [this](const DomNode* n) { return styleTextOf(n); });
  if (!m_renderer->insertElements(parent->uid, before, html)) {
    rebuildLater(parent);
    return;
  }
  changedPart();
}

void EngineWindow::leaving(DomNode* child) {
  if (child->window != this) return; // never laid out
  DomNode* parent = child->parent;
  if (!partialChanges() || !parent || child->type != DomNode::Element) {
    invalidate();
    return;
  }
  if (child->tag == "script") return; // never laid out
  if (m_renderer->sheetReach() & Renderer::ReachStructure) {
    // Built again once the child has left.
    rebuildLater(parent);
    return;
  }
  if (!rebuildable(child) || !m_renderer->removeElement(child->uid)) {
    rebuildLater(parent);
    return;
  }
  if (m_renderer->sheetReach() & Renderer::ReachSiblings) rebuildLater(parent);
  changedPart();
}

void EngineWindow::applyChanges() {
  std::vector<DomNode*> nodes;
  nodes.swap(m_rebuildAt);
  m_rebuildSet.clear();
  std::unordered_set<const DomNode*> pending(nodes.begin(), nodes.end()), done;
  for (DomNode* n : nodes) {
    if (m_dirty || n->window != this || !done.insert(n).second) continue;
    // One built again with an ancestor goes with it.
    bool inner = false;
    for (const DomNode* a = n->parent; a && !inner; a = a->parent)
      inner = pending.count(a) && a->window == this;
    if (inner) continue;
    std::string html;
    serialize(n, html, [this](const DomNode* s) { return styleTextOf(s); });
    if (!rebuildable(n) || !m_renderer->replaceElement(n->uid, html)) invalidate();
  }
  for (DomNode* n : nodes)
    n->release();
}

} // namespace engine
} // namespace sciter
