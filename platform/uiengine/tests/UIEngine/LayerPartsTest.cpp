// Parts of the engine that need no display: media-variable conditions, URL
// resolution and the document tree.

#include "UIEngine/Dom.h"
#include "UIEngine/MediaVars.h"
#include "UIEngine/Renderer.h"

#include <gtest/gtest.h>

#include <cstring>

using sciter::value;
using namespace sciter::engine;

namespace {

// Runs string functions over tables of inputs and exact outputs, and takes one small document
// through the tree's operations. The media-variable, URL and escaping tests share nothing, and
// each row stands alone. The tree test is one sequence in which later steps rely on earlier ones:
// parse, number the elements, serialize, move a node, replace the text, release.
TEST(MediaVars, ConditionsTable) {
  // One variable of each kind a condition can meet: true, false, a number and a string. The theme
  // is stored as "Dark" and queried as "dark", so the comparison ignores case.
  value vars = value::make_map();
  vars.set_item("tray", value(true));
  vars.set_item("off", value(false));
  vars.set_item("count", value(3));
  vars.set_item("theme", value(u"Dark"));
  // A condition that holds is dropped from its query, or becomes "all" when nothing else is left;
  // one that fails turns the query into "not all". So "screen and (tray) and (min-width: 5px)"
  // keeps "screen and (min-width: 5px)". Queries separated by commas are settled one by one.
  // Comments, quoted strings and a rule without its brace stay as they are.
  struct Case {
    const char* in;
    const char* out;
    // Whether a variable was consulted, not whether it held: an unknown name counts as named and
    // as false, while min-width is left to the layout engine.
    bool named;
  } cases[] = {
      {"@media screen { a{} }", "@media screen { a{} }", false},
      {"@media (min-width: 100px) { a{} }", "@media (min-width: 100px) { a{} }", false},
      {"@media (tray) { a{} }", "@media all { a{} }", true},
      {"@media tray { a{} }", "@media all { a{} }", true},
      {"@media (off) { a{} }", "@media not all { a{} }", true},
      {"@media unknown-name { a{} }", "@media not all { a{} }", true},
      {"@media screen and (tray) { a{} }", "@media screen { a{} }", true},
      {"@media screen and (tray) and (min-width: 5px) { a{} }",
       "@media screen and (min-width: 5px) { a{} }", true},
      {"@media (theme: dark) { a{} }", "@media all { a{} }", true},
      {"@media (theme: light) { a{} }", "@media not all { a{} }", true},
      {"@media (count: 3) { a{} }", "@media all { a{} }", true},
      {"@media (count: 4) { a{} }", "@media not all { a{} }", true},
      {"@media not (tray) { a{} }", "@media not all { a{} }", true},
      {"@media not (off) { a{} }", "@media all { a{} }", true},
      {"@media not screen and (tray) { a{} }", "@media not screen { a{} }", true},
      {"@media (off), print { a{} }", "@media not all, print { a{} }", true},
      {"/* @media (tray) */ a{}", "/* @media (tray) */ a{}", false},
      {"a { content: \"@media (tray) {\" }", "a { content: \"@media (tray) {\" }", false},
      {"@media (tray)", "@media (tray)", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.in);
    // Reset for each row, so that a true from the row before cannot carry over.
    bool named = false;
    EXPECT_EQ(applyMediaVars(c.in, vars, &named), c.out);
    EXPECT_EQ(named, c.named);
  }
}

TEST(ResolveUrl, Table) {
  struct Case {
    const char* base;
    const char* url;
    const char* out;
  } cases[] = {
      {"this://app/TrayWindow.html", "css/a.css", "this://app/css/a.css"},
      {"this://app/html/x.html", "../img/p.png", "this://app/img/p.png"},
      {"this://app/html/x.html", "/root.css", "this://app/root.css"},
      {"this://app/x.html", "../../../a.css", "this://app/a.css"},
      {"this://app/x.html", "http://host/a.css", "http://host/a.css"},
      {"this://app/x.html", "res:skin.css", "res:skin.css"},
      {"this://app/x.html", "data:text/css,a", "data:text/css,a"},
      {"file:///tmp/d/x.html", "./y.css?v=1", "file:///tmp/d/y.css?v=1"},
      {"", "a.css", "a.css"},
  };
  for (auto& c : cases)
    EXPECT_EQ(resolveUrl(c.base, c.url), c.out) << c.base << " + " << c.url;
}

TEST(Dom, ParseAndSerialize) {
  // The "<" inside the script must not open a tag, and the quote in k has to survive being decoded
  // and escaped again.
  const char* html = "<div id=\"a\" class='x'>t&amp;<b>bold</b><my-widget k=\"&quot;\"></my-widget>"
                     "<script>var x = 1 < 2;</script><style>p { }</style><br></div>";
  DomNode* doc = parseHtml(html, std::strlen(html));
  DomNode* div = nullptr;
  doc->walk([&](DomNode* n) {
    if (n->tag == "div") div = n;
    return !div;
  });
  ASSERT_NE(div, nullptr);
  ASSERT_NE(div->attr("id"), nullptr);
  EXPECT_EQ(*div->attr("class"), "x");
  // Entities are decoded, and the text of script and style counts as well.
  EXPECT_EQ(div->textContent(), "t&boldvar x = 1 < 2;p { }");
  uint32_t uid = 1;
  doc->walk([&](DomNode* n) {
    // Only elements are numbered, text nodes are not; the number comes out below as the data-uid-
    // attribute.
    if (n->type == DomNode::Element) n->uid = uid++;
    return true;
  });
  std::string out;
  // The callback supplies the sheet's text for style elements. This one contains a closing style
  // tag, which would end the element early, so the output must carry it as <\/style>.
  serialize(div, out, [](const DomNode* n) {
    return n->tag == "style" ? std::string("p { } </style>x") : std::string();
  });
  // The space after "<b" shows that an attribute follows the tag name.
  EXPECT_NE(out.find("t&amp;<b "), std::string::npos) << out;
  EXPECT_NE(out.find("<my-widget data-uid-=\""), std::string::npos) << out;
  EXPECT_NE(out.find("k=\"&quot;\""), std::string::npos) << out;
  EXPECT_EQ(out.find("<script"), std::string::npos) << out; // scripts are left out
  EXPECT_NE(out.find("<style>p { } <\\/style>x</style>"), std::string::npos) << out;
  EXPECT_EQ(out.find("</br>"), std::string::npos) << out;
  // Moving a node keeps one parent.
  DomNode* b = div->children[1];
  DomNode* other = makeElement("SPAN");
  EXPECT_EQ(other->tag, "span");
  // Appending also takes the node out of its old parent, which is why "bold" is gone from the
  // div's text.
  other->append(b);
  EXPECT_EQ(b->parent, other);
  EXPECT_EQ(div->textContent().find("bold"), std::string::npos);
  div->setText("plain");
  EXPECT_EQ(div->textContent(), "plain");
  // This element was never put into the document, so it needs a release of its own; the moved b
  // now hangs below it.
  other->release();
  doc->release();
}

// Peer text (a display name, a chat line, a file name) reaches the document
// as text and attribute values: a NUL would end the document the layout
// engine reads, and the other C0 controls have no place in it either. Each
// becomes U+FFFD; tab, CR and LF stay, and so does every other byte.
TEST(PeerTextControlBytesEscaping, Table) {
  using namespace std::string_literals;
  const std::string bad = "\xEF\xBF\xBD"; // U+FFFD
  // Text and attribute values differ in two characters: ">" is escaped only in text, the double
  // quote only in attributes.
  struct Case {
    std::string in;
    std::string text;
    std::string attr;
  } cases[] = {
      {"Ann\0Bob"s, "Ann" + bad + "Bob", "Ann" + bad + "Bob"},
      {"\0"s, bad, bad},
      {"a\x01"
       "b\x1f"
       "c",
       "a" + bad + "b" + bad + "c", "a" + bad + "b" + bad + "c"},
      {"\x1b[31mred", bad + "[31mred", bad + "[31mred"},
      {"\x07\x08\x0b\x0c", bad + bad + bad + bad, bad + bad + bad + bad},
      {"tab\there\r\nline", "tab\there\r\nline", "tab\there\r\nline"},
      {"<b>&\"x\"</b>", "&lt;b&gt;&amp;\"x\"&lt;/b&gt;", "&lt;b>&amp;&quot;x&quot;&lt;/b>"},
      {"h\xC3\xA9llo \xE2\x82\xAC \x7f", "h\xC3\xA9llo \xE2\x82\xAC \x7f",
       "h\xC3\xA9llo \xE2\x82\xAC \x7f"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    std::string text, attr;
    escapeText(text, c.in);
    escapeAttr(attr, c.in);
    EXPECT_EQ(text, c.text) << c.in.size() << " bytes";
    EXPECT_EQ(attr, c.attr) << c.in.size() << " bytes";
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_EQ(attr.find('\0'), std::string::npos);
  }
  // All 32 of them, one by one.
  for (int b = 0; b < 0x20; ++b) {
    // Built from a count and a character, so that byte 0 also gives a string of length one.
    const std::string in(1, static_cast<char>(b));
    // Three of the controls pass through unchanged; the other 29 must each become one U+FFFD.
    const bool kept = b == '\t' || b == '\r' || b == '\n';
    std::string text, attr;
    escapeText(text, in);
    escapeAttr(attr, in);
    EXPECT_EQ(text, kept ? in : bad) << b;
    EXPECT_EQ(attr, kept ? in : bad) << b;
  }
}

} // namespace
