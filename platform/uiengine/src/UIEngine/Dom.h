#pragma once

// The document's own tree. The layer keeps it as the truth: scripts change
// it, and the layout engine's document is rebuilt from its serialisation
// (style sheets inline, scripts left out), each element tagged with its uid
// so that laid-out elements map back to nodes.

#include "UIEngine/Engine.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sciter {
class event_handler;
namespace engine {

class EngineWindow;

struct DomNode {
  enum Type { Element, Text };
  explicit DomNode(Type t) : type(t) {}
  DomNode(const DomNode&) = delete;
  DomNode& operator=(const DomNode&) = delete;

  void addRef() { refs.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  const std::string* attr(const std::string& name) const;
  // Sets (or, with null, removes) an attribute; false when that changes
  // nothing (the same value, or removing one that is not there).
  bool setAttr(const std::string& name, const std::string* v);
  void append(DomNode* child); // takes a reference
  void insert(size_t at, DomNode* child);
  // Leaves the parent (which drops its reference).
  void detach();
  // The text of the subtree.
  std::string textContent() const;
  // Replaces the children by one text node.
  void setText(const std::string& text);
  // Whether the children are exactly one text node holding `text`.
  bool isText(const std::string& text) const {
    return children.size() == 1 && children[0]->type == Text && children[0]->text == text;
  }
  // Pre-order walk; stops when fn returns false.
  template <class F> bool walk(F&& fn) {
    if (!fn(this)) return false;
    for (DomNode* c : children)
      if (!c->walk(fn)) return false;
    return true;
  }

  std::atomic<int> refs{1};
  Type type;
  uint32_t uid = 0;
  std::string tag; // lower case
  std::vector<std::pair<std::string, std::string>> attrs;
  std::string text;
  DomNode* parent = nullptr;
  std::vector<DomNode*> children; // each holds a reference
  // Set while the node belongs to a live window's document (GTK thread).
  EngineWindow* window = nullptr;
  // Behaviour handlers, in attach order; attached once.
  std::vector<event_handler*> handlers;
  bool behaviorsDone = false;

private:
  ~DomNode();
};

// Counts the edits that can change which element an id finds: elements
// put into or taken out of a tree, id attributes set or removed. Equal
// counts: every lookup by id answers as it did.
unsigned idEdits();

// Parses HTML into a document node (html, head and body always exist).
DomNode* parseHtml(const char* html, size_t length);
// A new element.
DomNode* makeElement(const std::string& tag);

// Writes the subtree as HTML for the layout engine. styleText(node) gives the
// sheet text to write for a style or stylesheet link element ("" to leave it
// out); scripts are left out.
template <class F> void serialize(const DomNode* node, std::string& out, F&& styleText);
// Both write U+FFFD for NUL and the C0 controls other than tab, CR and LF.
void escapeText(std::string& out, const std::string& text);
void escapeAttr(std::string& out, const std::string& text);
bool isVoidElement(const std::string& tag);
// The uid attribute written on each element.
extern const char* const UidAttr;

template <class F> void serialize(const DomNode* node, std::string& out, F&& styleText) {
  if (node->type == DomNode::Text) {
    escapeText(out, node->text);
    return;
  }
  if (node->tag == "#document") {
    for (const DomNode* c : node->children)
      serialize(c, out, styleText);
    return;
  }
  if (node->tag == "script") return;
  if (node->tag == "style" || node->tag == "link") {
    std::string css = styleText(node);
    if (css.empty()) return;
    // A sheet cannot end its own element.
    std::string safe;
    for (size_t i = 0; i < css.size(); ++i) {
      if (css[i] == '<' && i + 1 < css.size() && css[i + 1] == '/') {
        safe += "<\\/";
        ++i;
      } else {
        safe += css[i];
      }
    }
    out += "<style>";
    out += safe;
    out += "</style>";
    return;
  }
  out += '<';
  out += node->tag;
  out += ' ';
  out += UidAttr;
  out += "=\"";
  out += std::to_string(node->uid);
  out += '"';
  for (auto& a : node->attrs) {
    out += ' ';
    out += a.first;
    out += "=\"";
    escapeAttr(out, a.second);
    out += '"';
  }
  out += '>';
  if (isVoidElement(node->tag)) return;
  // A textarea's text is drawn by the engine's inputs, never laid out.
  if (node->tag != "textarea")
    for (const DomNode* c : node->children)
      serialize(c, out, styleText);
  out += "</";
  out += node->tag;
  out += '>';
}

} // namespace engine
} // namespace sciter
