/*
 * Switches panels for tab strips, which are elements whose computed "behavior" lists the word
 * "tabs". Tabs are descendants with a "panel" attribute, and panels are those whose "name" equals
 * one of these. Nothing is cached: each operation walks the DOM again, and the state lives in the
 * "selected", "current" and "hidden" attributes. Attaching picks a first tab, while clicks and the
 * script method selectTab go through select(), which marks the elements and posts "tabchange".
 */
#include "UIEngine/Tabs.h"

#include "UIEngine/EngineWindow.h"
#include "UIValue/TextConvert.h"

#include <cstring>
#include <vector>

namespace sciter {

namespace {

using engine::DomNode;

bool isStrip(const DomNode* n) {
  if (!n->window) return false;
  const std::string names = n->window->computedStyle(n, "behavior");
  size_t i = 0;
  while (i < names.size()) {
    size_t j = names.find_first_of(" \t,", i);
    if (j == std::string::npos) j = names.size();
    // Whole words only: "hover tabs" is cut at 5, and the word from 6 to 10 matches, while "tabs2"
    // does not.
    if (names.compare(i, j - i, "tabs") == 0 && j - i == 4) return true;
    i = j + 1;
  }
  return false;
}

struct Strip {
  std::vector<DomNode*> tabs, panels;
};

// The strip's own tabs and panels, in document order (a nested strip's stay
// its own).
void collect(DomNode* n, std::vector<DomNode*>& tabs, std::vector<DomNode*>& named) {
  for (DomNode* c : n->children) {
    if (c->type != DomNode::Element) continue;
    // An element with both attributes counts as a tab only. A nested strip can itself be a tab or
    // panel here, but its content is not searched.
    if (c->attr("panel"))
      tabs.push_back(c);
    else if (c->attr("name"))
      named.push_back(c);
    if (!isStrip(c)) collect(c, tabs, named);
  }
}

Strip stripOf(DomNode* he) {
  Strip s;
  std::vector<DomNode*> named;
  collect(he, s.tabs, named);
  // Named elements that no tab refers to, such as form fields, are left out and so never hidden.
  // The break keeps a panel from being listed twice when two tabs share it.
  for (DomNode* n : named)
    for (const DomNode* t : s.tabs)
      if (*n->attr("name") == *t->attr("panel")) {
        s.panels.push_back(n);
        break;
      }
  return s;
}

// Sets or removes an attribute; true when that changed anything.
bool mark(DomNode* n, const char* name, bool on) {
  // Only presence counts: an attribute that is already there keeps its value, and a null value
  // removes it.
  const bool has = n->attr(name) != nullptr;
  if (has == on) return false;
  static const std::string empty;
  n->setAttr(name, on ? &empty : nullptr);
  return true;
}

void apply(DomNode* he, const Strip& s, const DomNode* chosen) {
  // A copy, because marking the tabs below may move the attribute it is read from.
  const std::string panel = *chosen->attr("panel");
  auto changed = [he](DomNode* n) {
    if (he->window) he->window->changed(n);
  };
  for (DomNode* t : s.tabs)
    if (mark(t, "selected", t == chosen)) changed(t);
  for (DomNode* p : s.panels) {
    const bool current = *p->attr("name") == panel;
    const bool a = mark(p, "current", current);
    // The mark comes before the || so that it always runs; with the operands swapped, a changed
    // "current" would skip updating "hidden".
    if (mark(p, "hidden", !current) || a) changed(p);
  }
}

} // namespace

bool tabs::subscription(HELEMENT, unsigned& groups) {
  groups = HANDLE_MOUSE | HANDLE_BEHAVIOR_EVENT | HANDLE_SCRIPTING_METHOD_CALL;
  return true;
}

void tabs::attached(HELEMENT he) {
  if (!he) return;
  const Strip s = stripOf(he);
  if (s.tabs.empty()) return;
  // The first enabled tab already marked "selected" wins, else the first enabled one. With all of
  // them disabled, no attribute is touched.
  const DomNode* chosen = nullptr;
  for (DomNode* t : s.tabs)
    if (!chosen && t->attr("selected") && !t->attr("disabled")) chosen = t;
  for (DomNode* t : s.tabs)
    if (!chosen && !t->attr("disabled")) chosen = t;
  if (chosen) apply(he, s, chosen);
}

bool tabs::select(HELEMENT he, const std::string& panel, bool notify) {
  if (!he) return false;
  const Strip s = stripOf(he);
  for (DomNode* t : s.tabs) {
    if (*t->attr("panel") != panel || t->attr("disabled")) continue;
    // Must be read before apply() moves the mark. Choosing the tab already shown still returns
    // true but posts no event.
    const bool changed = current(he) != panel;
    apply(he, s, t);
    if (changed && notify) {
      value data(aux::utf2w(panel.data(), panel.size()));
      UIEvent ev;
      ev.code = EventCustom;
      ev.name = "tabchange";
      ev.data = &data;
      SciterPostEvent(he, ev);
    }
    return true;
  }
  return false;
}

std::string tabs::current(HELEMENT he) {
  if (!he) return std::string();
  for (DomNode* t : stripOf(he).tabs)
    if (t->attr("selected")) return *t->attr("panel");
  return std::string();
}

bool tabs::on_event(HELEMENT he, HELEMENT target, unsigned code, uintptr_t) {
  const UIEvent* ev = current_event();
  if (code != EventCustom || !ev || !ev->name || std::strcmp(ev->name, "click") != 0) return false;
  // The tab clicked, when it is this strip's own.
  for (DomNode* n = target; n && n != he; n = n->parent) {
    // The nearest ancestor with "panel" decides. If another strip lies between it and this one,
    // the tab belongs to that strip and is left to it.
    if (n->attr("panel")) {
      for (DomNode* up = n->parent; up && up != he; up = up->parent)
        if (isStrip(up)) return false;
      const std::string panel = *n->attr("panel"); // marking the tab moves its attributes
      select(he, panel, true);
      return false; // the click goes on to the scripts
    }
    if (isStrip(n)) return false;
  }
  return false;
}

bool tabs::on_script_call(HELEMENT he, const char* name, unsigned argc, const value* argv,
                          value& result) {
  if (argc == 1 && std::strcmp(name, "selectTab") == 0) {
    // An argument that is not a string, or an unknown or disabled tab, gives the script false; the
    // call still counts as handled. A different argument count falls through as unhandled.
    result = value(argv[0].is_string() && select(he, aux::w2utf(argv[0].get_chars()), true));
    return true;
  }
  if (argc == 0 && std::strcmp(name, "currentTab") == 0) {
    const std::string panel = current(he);
    result = panel.empty() ? value() : value(aux::utf2w(panel.data(), panel.size()));
    return true;
  }
  return false;
}

tabs tabs_instance;

} // namespace sciter
