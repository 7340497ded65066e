// The keyboard focus beyond single fields: the Tab stops of a document,
// lists walked with the arrow keys, activation from the keyboard, the ring's
// attribute and what assistive tools are told of the focused element.

#include "UIEngine/EngineWindow.h"
#include "UIEngine/Inputs.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>

namespace sciter {
namespace engine {

namespace {

const char* const kFocusVisible = "focus-visible";
const size_t kNameLimit = 256; // bytes of an accessible name

std::string lower(const DomNode* n, const char* name) {
  const std::string* v = n->attr(name);
  std::string out = v ? *v : std::string();
  for (char& c : out)
    c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

bool isList(const DomNode* n) {
  if (!n || n->type != DomNode::Element) return false;
  const std::string role = lower(n, "role");
  return role == "listbox" || role == "menu" || role == "menubar";
}

// White space collapsed, at most kNameLimit bytes (whole characters).
std::string tidy(const std::string& text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  if (out.size() > kNameLimit) {
    size_t cut = kNameLimit;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
      --cut;
    out.resize(cut);
  }
  return out;
}

DomNode* byId(DomNode* root, const std::string& id) {
  DomNode* found = nullptr;
  if (root)
    root->walk([&](DomNode* n) {
      const std::string* v = n->type == DomNode::Element ? n->attr("id") : nullptr;
      if (v && *v == id) found = n;
      return found == nullptr;
    });
  return found;
}

} // namespace

bool Inputs::ringShown() const {
  DomNode* f = focused();
  return f && (m_byKeyboard || isEditable(f));
}

DomNode* Inputs::listOf(const DomNode* n) const {
  for (DomNode* p = n ? n->parent : nullptr; p; p = p->parent)
    if (isList(p)) return p;
  return nullptr;
}

void Inputs::listItems(DomNode* list, DomNode* node, std::vector<DomNode*>& out) {
  for (DomNode* c : node->children) {
    if (c->type != DomNode::Element || isList(c)) continue; // a nested list has its own
    if (focusable(c) && listOf(c) == list) {
      if (shown(c)) out.push_back(c);
      continue;
    }
    listItems(list, c, out);
  }
}

void Inputs::tabStops(DomNode* node, std::vector<DomNode*>& out) {
  for (DomNode* c : node->children) {
    // What a popup shows is reached from its opener, not by Tab.
    if (c->type != DomNode::Element || m_window.popupShowing(c)) continue;
    if (!isList(c)) {
      // The focused element counts where it stands, a stop or not (one a
      // script focused): Tab goes on from there.
      if (c == focused() || inTabOrder(c)) out.push_back(c);
      tabStops(c, out);
      continue;
    }
    // A list is one stop: the item that has the focus, the list itself when
    // it takes the focus, else its selected item or its first.
    std::vector<DomNode*> items;
    listItems(c, c, items);
    DomNode* now = focused();
    DomNode* stop = nullptr;
    if (now && (now == c || std::find(items.begin(), items.end(), now) != items.end()))
      stop = now;
    else if (inTabOrder(c))
      stop = c;
    for (auto it = items.begin(); !stop && it != items.end(); ++it)
      if (lower(*it, "aria-selected") == "true") stop = *it;
    if (!stop && !items.empty()) stop = items.front();
    if (stop) out.push_back(stop);
  }
}

bool Inputs::listKey(DomNode* n, unsigned keyval, bool down) {
  DomNode* list = isList(n) ? n : listOf(n);
  if (!list) return false;
  const std::string role = lower(list, "role");
  const bool across = role == "menubar" || lower(list, "aria-orientation") == "horizontal";
  int dir = 0;
  bool edge = false;
  switch (keyval) {
  case GDK_KEY_Up:
  case GDK_KEY_KP_Up:
    dir = across ? 0 : -1;
    break;
  case GDK_KEY_Down:
  case GDK_KEY_KP_Down:
    dir = across ? 0 : 1;
    break;
  case GDK_KEY_Left:
  case GDK_KEY_KP_Left:
    dir = across ? -1 : 0;
    break;
  case GDK_KEY_Right:
  case GDK_KEY_KP_Right:
    dir = across ? 1 : 0;
    break;
  case GDK_KEY_Home:
  case GDK_KEY_KP_Home:
    dir = -1, edge = true;
    break;
  case GDK_KEY_End:
  case GDK_KEY_KP_End:
    dir = 1, edge = true;
    break;
  default:
    break;
  }
  if (dir == 0) return false;
  std::vector<DomNode*> items;
  listItems(list, list, items);
  if (items.empty()) return false;
  if (!down) return true;
  auto it = std::find(items.begin(), items.end(), n);
  DomNode* next = nullptr;
  if (edge) {
    next = dir < 0 ? items.front() : items.back();
  } else if (it == items.end()) {
    // From the list itself: into it at its start or its end.
    next = dir > 0 ? items.front() : items.back();
  } else {
    // Menus wrap round; a list box stops at its ends.
    const bool wrap = role != "listbox";
    long at = static_cast<long>(it - items.begin()) + dir;
    const long count = static_cast<long>(items.size());
    if (at < 0) at = wrap ? count - 1 : 0;
    if (at >= count) at = wrap ? 0 : count - 1;
    next = items[static_cast<size_t>(at)];
  }
  m_byKeyboard = true;
  if (next == focused())
    focusShown();
  else
    setFocus(next);
  return true;
}

void Inputs::keyActivate(DomNode* n) {
  n->addRef();
  UIEvent ev;
  ev.code = EventCustom;
  ev.name = "click";
  // The click says it came from the keyboard (a pointer's has its point).
  value data = value::make_map();
  data.set_item("keyboard", value(true));
  ev.data = &data;
  // As a click: a link opens unless a listener took it.
  if (!m_window.deliver(n, ev) && n->window == &m_window) m_window.followLink(n);
  // A menu's item chosen: its menu closes (the focus goes back).
  DomNode* list = n->window == &m_window ? listOf(n) : nullptr;
  const std::string role = list ? lower(list, "role") : std::string();
  if (role == "menu" || role == "menubar")
    if (Popup* p = m_window.popupShowing(n))
      if (popupAutoDismissed(p->mode())) m_window.closePopup(p->root(), true);
  n->release();
}

bool Inputs::shown(const DomNode* n) {
  Popup* p = m_window.popupShowing(n);
  if (!p) return displayed(n);
  int x = 0, y = 0, w = 0, h = 0;
  return p->box(n->uid, x, y, w, h) && w > 0 && h > 0;
}

void Inputs::popupShown(DomNode* root) {
  DomNode* list = nullptr;
  root->walk([&](DomNode* n) {
    if (isList(n)) list = n;
    return list == nullptr;
  });
  if (!list) return;
  std::vector<DomNode*> items;
  listItems(list, list, items);
  DomNode* was = focused();
  for (DomNode* p = was; p; p = p->parent)
    if (p == root) return; // the focus is in it already
  if (items.empty()) return;
  popupClosed(root); // an entry of an earlier showing
  root->addRef();
  if (was) was->addRef();
  m_openers.emplace_back(root, was);
  // A checked or selected item first, as menus and lists open at it.
  DomNode* first = items.front();
  for (DomNode* i : items)
    if (lower(i, "aria-checked") == "true" || lower(i, "aria-selected") == "true") {
      first = i;
      break;
    }
  setFocus(first);
}

void Inputs::popupClosed(DomNode* root) {
  auto it =
      std::find_if(m_openers.begin(), m_openers.end(),
                   [root](const std::pair<DomNode*, DomNode*>& o) { return o.first == root; });
  if (it == m_openers.end()) return;
  DomNode* opener = it->second;
  m_openers.erase(it);
  bool inside = false;
  for (DomNode* p = focused(); p && !inside; p = p->parent)
    inside = p == root;
  if (inside) {
    m_window.flush();
    setFocus(opener && opener->window == &m_window && focusable(opener) && displayed(opener)
                 ? opener
                 : nullptr);
  }
  if (opener) opener->release();
  root->release();
}

std::string Inputs::accessibleName(DomNode* n) {
  if (!n || n->type != DomNode::Element) return std::string();
  if (const std::string* v = n->attr("aria-label")) {
    std::string s = tidy(*v);
    if (!s.empty()) return s;
  }
  DomNode* root = m_window.root();
  if (const std::string* v = n->attr("aria-labelledby")) {
    std::string text;
    size_t at = 0;
    while (at < v->size()) {
      size_t end = v->find(' ', at);
      if (end == std::string::npos) end = v->size();
      if (end > at)
        if (DomNode* l = byId(root, v->substr(at, end - at))) text += l->textContent() + " ";
      at = end + 1;
    }
    std::string s = tidy(text);
    if (!s.empty()) return s;
  }
  const bool field = n->tag == "input" || n->tag == "select" || n->tag == "textarea";
  if (field) {
    // A <label for> naming it, or one round it.
    const std::string* id = n->attr("id");
    DomNode* label = nullptr;
    if (id && !id->empty() && root)
      root->walk([&](DomNode* c) {
        const std::string* f = c->tag == "label" ? c->attr("for") : nullptr;
        if (f && *f == *id) label = c;
        return label == nullptr;
      });
    for (DomNode* p = n->parent; !label && p; p = p->parent)
      if (p->tag == "label") label = p;
    if (label) {
      std::string s = tidy(label->textContent());
      if (!s.empty()) return s;
    }
    const std::string type = lower(n, "type");
    if (n->tag == "input" && (type == "button" || type == "submit" || type == "reset"))
      if (const std::string* v = n->attr("value")) return tidy(*v);
  }
  for (const char* attr : {"title", "placeholder", "alt"})
    if (const std::string* v = n->attr(attr)) {
      std::string s = tidy(*v);
      if (!s.empty()) return s;
    }
  // A field's own text is its value, never its name (a password least of all).
  return field ? std::string() : tidy(n->textContent());
}

void Inputs::focusShown() {
  DomNode* f = focused();
  DomNode* want = ringShown() ? f : nullptr;
  if (want != m_marked) {
    // The ring's element alone is built again, not the document.
    if (m_marked) {
      if (m_marked->window == &m_window && m_marked->setAttr(kFocusVisible, nullptr))
        m_window.changed(m_marked);
      m_marked->release();
    }
    m_marked = want;
    if (want) {
      want->addRef();
      static const std::string empty;
      if (want->setAttr(kFocusVisible, &empty)) m_window.changed(want);
    }
  }
  // Assistive tools read the drawing area's name and hear of each move.
  const uint32_t uid = f ? f->uid : 0;
  if (uid == m_announced || !m_window.m_area) return;
  m_announced = uid;
  AtkObject* a = gtk_widget_get_accessible(m_window.m_area);
  if (!a) return;
  std::string name;
  if (f) {
    name = accessibleName(f);
  } else if (const char* title = gtk_window_get_title(GTK_WINDOW(m_window.m_window))) {
    name = title;
  }
  atk_object_set_name(a, name.c_str());
  atk_object_set_description(a, f ? lower(f, "role").c_str() : "");
  if (f) atk_object_notify_state_change(a, ATK_STATE_FOCUSED, TRUE);
}

} // namespace engine
} // namespace sciter
