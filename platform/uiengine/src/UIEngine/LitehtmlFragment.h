#pragma once

// Elements made for a document litehtml already holds, as its own parse
// and style pass would have made them: a change of one part of a large
// document (a chat line appended) is built and styled alone instead of
// the whole document being parsed again.

#include <litehtml.h>

#include <string>
#include <vector>

namespace sciter {
namespace engine {

// Parses `html` (elements that would stand in the document's body) into
// elements of `doc`, not yet in its tree. False when the text holds what
// belongs to the document's head (sheets, titles, a base).
bool parseFragment(litehtml::document& doc, const std::string& html,
                   litehtml::elements_vector& out);

// Styles an element newly placed in the tree (its ancestors and siblings in
// place), with its subtree: the master sheet, its attributes, the
// document's sheets, then the values its styles give.
void styleInPlace(litehtml::document& doc, litehtml::context& context,
                  const litehtml::element::ptr& el);

// The children of an element, in order (the layout engine gives no way to
// put one among them but at the end).
litehtml::elements_vector& childrenOf(litehtml::element& el);

// Whether the document's sheets (and the master sheet) match on an
// element's place among its siblings (:first-child, :nth-child(), ...) or
// through sibling combinators (+, ~): an element added, removed or changed
// may then restyle its siblings.
struct SheetReach {
  bool siblings = false;  // + or ~
  bool structure = false; // :first-child, :last-child, :nth-*, :only-*, *-of-type, :empty
};
SheetReach sheetReach(litehtml::document& doc, litehtml::context& context);

} // namespace engine
} // namespace sciter
