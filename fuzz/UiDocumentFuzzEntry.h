#pragma once

// The work of the UI document fuzz target, shared with the test that replays
// its seed corpus. The input is read as an HTML document (parsed into the
// engine's tree and written out for the layout engine) and as a style sheet
// (media-variable conditions rewritten). The written document must carry
// exactly one uid attribute per element, whatever attributes the input
// spelled; rewriting a rewritten sheet must change nothing.

#include "UIEngine/Dom.h"
#include "UIEngine/MediaVars.h"
#include "UIEngine/Renderer.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vxfuzz {

// Start tags that carry the uid attribute first ("<" appears nowhere else:
// text and attribute values escape it).
inline size_t taggedStarts(const std::string& html) {
  const std::string attr = std::string(" ") + sciter::engine::UidAttr + "=\"";
  size_t n = 0;
  for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    size_t end = html.find_first_of(" >", at);
    if (end != std::string::npos && html.compare(end, attr.size(), attr) == 0) ++n;
  }
  return n;
}

inline bool uiDocumentFuzzOne(const uint8_t* data, size_t size) {
  using namespace sciter::engine;
  std::string text(reinterpret_cast<const char*>(data), size);
  DomNode* doc = parseHtml(text.data(), text.size());
  size_t elements = 0;
  uint32_t uid = 1;
  doc->walk([&](DomNode* n) {
    if (n->type == DomNode::Element && n->tag != "#document") {
      n->uid = uid++;
      bool written = n->tag != "script" && n->tag != "style" && n->tag != "link";
      // Nothing inside a script, style or link element is written.
      for (DomNode* p = n->parent; p && written; p = p->parent)
        written = p->tag != "script" && p->tag != "style" && p->tag != "link";
      if (written) ++elements;
    }
    return true;
  });
  std::string out;
  serialize(doc, out, [](const DomNode*) { return std::string(); });
  doc->release();
  if (taggedStarts(out) != elements) return false;

  sciter::value vars = sciter::value::make_map();
  vars.set_item("tray", sciter::value(true));
  vars.set_item("theme", sciter::value(u"dark"));
  vars.set_item("off", sciter::value(false));
  std::string once = applyMediaVars(text, vars);
  if (applyMediaVars(once, vars) != once) return false;
  resolveUrl("this://app/a/b.html", text);
  return true;
}

} // namespace vxfuzz
