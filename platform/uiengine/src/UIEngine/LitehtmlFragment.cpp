#include "UIEngine/LitehtmlFragment.h"

#include <gumbo.h>

namespace sciter {
namespace engine {
namespace {

// The layout engine builds elements from parsed nodes, and holds the
// document's parsed sheets, only for itself. Elements made for a part of a
// document must be built and styled by the very same means (a second copy
// of either would drift from it), so those two members are reached the one
// way the language leaves: an explicit instantiation names them past their
// access.
template <class Tag, typename Tag::type Member> struct Grant {
  friend typename Tag::type granted(Tag) { return Member; }
};
struct DocumentSheets {
  using type = litehtml::css litehtml::document::*;
  friend type granted(DocumentSheets);
};
template struct Grant<DocumentSheets, &litehtml::document::m_styles>;
struct DocumentNodes {
  using type = void (litehtml::document::*)(void*, litehtml::elements_vector&, bool);
  friend type granted(DocumentNodes);
};
template struct Grant<DocumentNodes, &litehtml::document::create_node>;

// The children are the element's own; the class only opens them to the
// pointer to member formed here.
struct Children : litehtml::element {
  static litehtml::elements_vector litehtml::element::*member() { return &Children::m_children; }
};

bool reaches(const litehtml::css_selector& s, SheetReach& out) {
  for (const litehtml::css_selector* p = &s; p; p = p->m_left.get()) {
    if (p->m_left && (p->m_combinator == litehtml::combinator_adjacent_sibling ||
                      p->m_combinator == litehtml::combinator_general_sibling))
      out.siblings = true;
    for (const litehtml::css_attribute_selector& a : p->m_right.m_attrs) {
      if (a.condition != litehtml::select_pseudo_class) continue;
      for (const char* word : {"first-", "last-", "nth-", "only-", "empty"})
        if (a.val.find(word) != litehtml::tstring::npos) out.structure = true;
      // :not() holds a selector of its own.
      if (a.val.find('+') != litehtml::tstring::npos || a.val.find('~') != litehtml::tstring::npos)
        out.siblings = true;
    }
  }
  return out.siblings && out.structure;
}

} // namespace

bool parseFragment(litehtml::document& doc, const std::string& html,
                   litehtml::elements_vector& out) {
  GumboOutput* parsed = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  if (!parsed) return false;
  bool ok = parsed->root && parsed->root->type == GUMBO_NODE_ELEMENT;
  GumboNode* body = nullptr;
  if (ok) {
    const GumboVector& top = parsed->root->v.element.children;
    for (unsigned i = 0; i < top.length && ok; ++i) {
      auto* n = static_cast<GumboNode*>(top.data[i]);
      if (n->type != GUMBO_NODE_ELEMENT) continue;
      if (n->v.element.tag == GUMBO_TAG_HEAD)
        ok = n->v.element.children.length == 0; // a sheet, a title: the whole document's
      else if (n->v.element.tag == GUMBO_TAG_BODY)
        body = n;
    }
  }
  if (ok && body) {
    const GumboVector& kids = body->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i)
      (doc.*granted(DocumentNodes()))(kids.data[i], out, true);
  }
  gumbo_destroy_output(&kGumboDefaultOptions, parsed);
  return ok;
}

void styleInPlace(litehtml::document& doc, litehtml::context& context,
                  const litehtml::element::ptr& el) {
  // The order the document's own build takes, over the subtree.
  el->apply_stylesheet(context.master_css());
  el->parse_attributes();
  el->apply_stylesheet(doc.*granted(DocumentSheets()));
  el->parse_styles();
  el->init();
}

litehtml::elements_vector& childrenOf(litehtml::element& el) {
  return el.*Children::member();
}

SheetReach sheetReach(litehtml::document& doc, litehtml::context& context) {
  SheetReach out;
  for (const litehtml::css* sheet : {&context.master_css(), &(doc.*granted(DocumentSheets()))})
    for (const litehtml::css_selector::ptr& s : sheet->selectors())
      if (s && reaches(*s, out)) return out;
  return out;
}

} // namespace engine
} // namespace sciter
