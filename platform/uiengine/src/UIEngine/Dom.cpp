#include "UIEngine/Dom.h"

#include <gumbo.h>

#include <algorithm>
#include <atomic>
#include <cctype>

namespace sciter {
namespace engine {

const char* const UidAttr = "data-uid-";

namespace {
std::atomic<unsigned> g_idEdits{0};
void idEdited() {
  g_idEdits.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

unsigned idEdits() {
  return g_idEdits.load(std::memory_order_relaxed);
}

DomNode::~DomNode() {
  for (DomNode* c : children) {
    // A child that someone else still references outlives this node, so its parent pointer is
    // cleared before the reference is dropped.
    c->parent = nullptr;
    c->release();
  }
}

// The pointer refers into attrs, so it holds only until the attributes next change.
const std::string* DomNode::attr(const std::string& name) const {
  for (auto& a : attrs)
    if (a.first == name) return &a.second;
  return nullptr;
}

bool DomNode::setAttr(const std::string& name, const std::string* v) {
  for (auto it = attrs.begin(); it != attrs.end(); ++it) {
    if (it->first == name) {
      if (v) {
        if (it->second == *v) return false;
        it->second = *v;
      } else {
        attrs.erase(it);
      }
      if (name == "id") idEdited();
      return true;
    }
  }
  if (!v) return false;
  attrs.emplace_back(name, *v);
  if (name == "id") idEdited();
  return true;
}

void DomNode::append(DomNode* child) {
  // The size is read before insert detaches the child. For a child already among three here, 3 is
  // passed and insert clamps it to 2.
  insert(children.size(), child);
}

void DomNode::insert(size_t at, DomNode* child) {
  child->addRef();
  child->detach();
  child->parent = this;
  children.insert(children.begin() + static_cast<long>(std::min(at, children.size())), child);
  if (child->type == Element) idEdited();
}

void DomNode::detach() {
  if (!parent) return;
  auto& sib = parent->children;
  auto it = std::find(sib.begin(), sib.end(), this);
  parent = nullptr;
  if (type == Element) idEdited();
  if (it != sib.end()) {
    sib.erase(it);
    release();
  }
}

std::string DomNode::textContent() const {
  if (type == Text) return text;
  std::string out;
  for (const DomNode* c : children)
    out += c->textContent();
  return out;
}

void DomNode::setText(const std::string& t) {
  while (!children.empty())
    children.back()->detach();
  DomNode* n = new DomNode(Text);
  n->text = t;
  append(n);
  // The new node starts with one reference and append adds the parent's; dropping the first leaves
  // the parent as sole owner.
  n->release();
}

DomNode* makeElement(const std::string& tag) {
  DomNode* n = new DomNode(DomNode::Element);
  n->tag = tag;
  std::transform(n->tag.begin(), n->tag.end(), n->tag.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return n;
}

namespace {

// Names that are written back as they are: anything else in a tag or
// attribute name could end the tag or start another attribute when the tree
// is written out for the layout engine.
bool plainName(const std::string& n) {
  if (n.empty() || !std::isalpha(static_cast<unsigned char>(n[0]))) return false;
  for (char c : n)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != ':' &&
        c != '.')
      return false;
  return true;
}

std::string tagName(const GumboElement& e) {
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  GumboStringPiece piece = e.original_tag;
  // Narrows the piece from the whole source tag to its name, so <X-Foo a="1"> gives X-Foo, lowered
  // below to x-foo.
  gumbo_tag_from_original_text(&piece);
  std::string name(piece.data ? piece.data : "", piece.length);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return plainName(name) ? name : "span";
}

void build(DomNode* into, const GumboVector& kids) {
  for (unsigned i = 0; i < kids.length; ++i) {
    auto* g = static_cast<const GumboNode*>(kids.data[i]);
    if (g->type == GUMBO_NODE_ELEMENT || g->type == GUMBO_NODE_TEMPLATE) {
      DomNode* n = makeElement(tagName(g->v.element));
      for (unsigned a = 0; a < g->v.element.attributes.length; ++a) {
        auto* attr = static_cast<const GumboAttribute*>(g->v.element.attributes.data[a]);
        std::string name = attr->name;
        // serialize writes its own uid attribute on each element, so one from the source would
        // appear twice and could carry a wrong uid.
        if (name == UidAttr || !plainName(name)) continue;
        n->attrs.emplace_back(std::move(name), attr->value);
      }
      build(n, g->v.element.children);
      into->append(n);
      // Comments and other node types match neither branch and are dropped.
      n->release();
    } else if (g->type == GUMBO_NODE_TEXT || g->type == GUMBO_NODE_WHITESPACE ||
               g->type == GUMBO_NODE_CDATA) {
      DomNode* n = new DomNode(DomNode::Text);
      n->text = g->v.text.text;
      into->append(n);
      n->release();
    }
  }
}

} // namespace

// The caller owns the one reference on the returned node. Without parser output the document has
// no children.
DomNode* parseHtml(const char* html, size_t length) {
  GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html, length);
  DomNode* doc = makeElement("#document");
  if (out) {
    build(doc, out->document->v.document.children);
    gumbo_destroy_output(&kGumboDefaultOptions, out);
  }
  return doc;
}

namespace {

// NUL would end the document the layout engine reads, and the other C0
// controls (but tab, CR and LF) have no place in a document: text from
// peers may hold any of them. Each byte stands alone in UTF-8, so it is
// replaced without looking at its neighbours.
bool replacedControl(std::string& out, char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  // The unsigned byte keeps UTF-8 bytes from 0x80 up out of the control range; as a signed char
  // they would be negative and be replaced.
  if (b >= 0x20 || b == '\t' || b == '\r' || b == '\n') return false;
  out += "\xEF\xBF\xBD"; // U+FFFD
  return true;
}

} // namespace

void escapeText(std::string& out, const std::string& text) {
  for (char c : text) {
    if (replacedControl(out, c)) continue;
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    default:
      out += c;
    }
  }
}

// Values are written between double quotes, so the quote must be escaped, while > cannot end the
// tag there and stays.
void escapeAttr(std::string& out, const std::string& text) {
  for (char c : text) {
    if (replacedControl(out, c)) continue;
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '<':
      out += "&lt;";
      break;
    default:
      out += c;
    }
  }
}

// The match is exact, so the tag must be in lower case, as makeElement leaves it.
bool isVoidElement(const std::string& tag) {
  static const char* tags[] = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                               "input", "link", "meta", "param", "source", "track", "wbr"};
  for (const char* t : tags)
    if (tag == t) return true;
  return false;
}

} // namespace engine
} // namespace sciter
