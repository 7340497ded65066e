#include "UIEngine/Inputs.h"

#include "UIEngine/EngineWindow.h"
#include "UIEngine/Renderer.h"
#include "UIEngine/Selection.h"
#include "UIValue/TextConvert.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdlib>
#include <string.h>

namespace sciter {
namespace engine {

namespace {

// Its length matters: shown(), caretAt() and drawField() work on text where each password
// character became these three bytes, so byte offset = character offset * 3.
const char* const kBullet = "\xE2\x80\xA2"; // U+2022, three bytes
const uint32_t kFocusRing = 0x1f6fd1;
const uint32_t kPlaceholder = 0x8a96a3;
const uint32_t kAccent = 0x3584e4;    // a checked box, a chosen radio
const uint32_t kFrame = 0x8a96a3;     // the frame of a box or radio
const uint32_t kSelection = 0x3584e4; // selected text's background
const size_t kPasteLimit = 65536;     // bytes

bool inputHasAttr(const DomNode* n, const char* name) {
  return n->attr(name) != nullptr;
}

// A missing attribute and an empty one both give an empty string; callers that must tell them
// apart use inputHasAttr() or attr().
std::string lowerAttr(const DomNode* n, const char* name) {
  const std::string* v = n->attr(name);
  std::string out = v ? *v : std::string();
  for (char& c : out)
    c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

void setRgb(cairo_t* cr, uint32_t rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0,
                       (rgb & 0xFF) / 255.0);
}

// Keeps a node allocated for a scope in which scripts may run. It does not keep the node in the
// document, which is why callers still compare node->window after an event. Null is accepted, as
// setFocus() needs.
struct NodeRef {
  explicit NodeRef(DomNode* n) : node(n) {
    if (node) node->addRef();
  }
  ~NodeRef() {
    if (node) node->release();
  }
  NodeRef(const NodeRef&) = delete;
  NodeRef& operator=(const NodeRef&) = delete;
  DomNode* node;
};

} // namespace

Inputs::Inputs(EngineWindow& window) : m_window(window) {}

// The menu's deactivate handler carries a bare pointer to this object, so the menu has to go
// before the members do.
Inputs::~Inputs() {
  closeMenu();
  reset();
  if (m_pango) g_object_unref(m_pango);
}

// Drops all state without sending blur or change. Each counted pointer (focus, mark, openers) is
// released here exactly once and then cleared, so calling it again, as the destructor may, does no
// harm.
void Inputs::reset() {
  closeMenu();
  m_dragUid = 0;
  m_fields.clear(); // each field wipes its text
  if (m_focus) m_focus->release();
  m_focus = nullptr;
  if (m_marked) m_marked->release();
  m_marked = nullptr;
  m_announced = 0;
  m_byKeyboard = false;
  for (auto& o : m_openers) {
    o.first->release();
    if (o.second) o.second->release();
  }
  m_openers.clear();
}

bool Inputs::isTextInput(const DomNode* n) {
  if (!n || n->type != DomNode::Element || n->tag != "input") return false;
  const std::string type = lowerAttr(n, "type");
  // A missing type means text. A type not in this list, such as "number", makes the element no
  // text input: it gets no caret and is not painted here.
  return type.empty() || type == "text" || type == "password" || type == "email" ||
         type == "search" || type == "tel" || type == "url";
}

bool Inputs::isPassword(const DomNode* n) {
  return isTextInput(n) && lowerAttr(n, "type") == "password";
}

bool Inputs::isTextArea(const DomNode* n) {
  return n && n->type == DomNode::Element && n->tag == "textarea";
}

bool Inputs::isEditable(const DomNode* n) {
  return isTextInput(n) || isTextArea(n);
}

bool Inputs::isCheck(const DomNode* n) {
  if (!n || n->type != DomNode::Element || n->tag != "input") return false;
  const std::string type = lowerAttr(n, "type");
  return type == "checkbox" || type == "radio";
}

bool Inputs::isSelect(const DomNode* n) {
  return n && n->type == DomNode::Element && n->tag == "select";
}

// The one way to an element's state, creating it on first use. While the field is not dirty, each
// call copies a changed document text in; f.source remembers the last one copied, so an unchanged
// text leaves the edit alone. Fields are held by pointer, so a Field& stays valid while field()
// adds entries for other elements.
Inputs::Field& Inputs::field(DomNode* n) {
  std::unique_ptr<Field>& slot = m_fields[n->uid];
  if (!slot) slot.reset(new Field);
  Field& f = *slot;
  if (!f.dirty && isEditable(n)) {
    // A textarea's text is its content, an input's its attribute.
    const std::string* v = n->attr("value");
    const std::string want = isTextArea(n) ? n->textContent() : v ? *v : std::string();
    f.edit.setMultiLine(isTextArea(n));
    if (want != f.source) {
      f.source = want;
      f.edit.setText(want);
    }
  }
  // Read on every call, as scripts may change it. Text that is no number and negative numbers
  // become 0, the same as having no maxlength; "12px" gives 12.
  const std::string* max = n->attr("maxlength");
  f.edit.setMaxLength(
      max ? static_cast<size_t>(std::max(0L, std::strtol(max->c_str(), nullptr, 10))) : 0);
  return f;
}

// What a script or form would read: the live text of an editable element, the chosen option's
// value (or its text when it has none), else the value attribute. A select with nothing chosen
// gives an empty string.
std::string Inputs::valueOf(DomNode* n) {
  if (!n) return std::string();
  if (isEditable(n)) return field(n).edit.text();
  if (isSelect(n)) {
    const std::vector<DomNode*> opts = options(n);
    const int i = selectedOf(n);
    if (i < 0 || i >= static_cast<int>(opts.size())) return std::string();
    const std::string* v = opts[static_cast<size_t>(i)]->attr("value");
    return v ? *v : opts[static_cast<size_t>(i)]->textContent();
  }
  const std::string* v = n->attr("value");
  // A box or radio without a value attribute reads as "on", as in browsers, whether checked or
  // not.
  if (isCheck(n) && !v) return "on";
  return v ? *v : std::string();
}

// The script's way to set a value: no input or change event follows. In a select the first option
// whose value (or text) matches is chosen, and no match leaves nothing chosen.
void Inputs::setValue(DomNode* n, const std::string& text) {
  if (!n) return;
  if (isSelect(n)) {
    const std::vector<DomNode*> opts = options(n);
    int at = -1;
    for (size_t i = 0; i < opts.size() && at < 0; ++i) {
      const std::string* v = opts[i]->attr("value");
      if ((v ? *v : opts[i]->textContent()) == text) at = static_cast<int>(i);
    }
    setSelected(n, at, false);
    return;
  }
  if (!isEditable(n)) {
    if (n->setAttr("value", &text)) m_window.changed(n);
    return;
  }
  Field& f = field(n);
  f.edit.setText(text);
  // From now on field() stops copying the document's text over this one. f.changed is left alone,
  // so a script's text alone causes no change event on blur.
  f.dirty = true;
  repaint();
}

// The checked attribute is the initial state; once setChecked() has run for the element, the
// attribute no longer counts.
bool Inputs::checkedOf(DomNode* n) {
  if (!isCheck(n)) return false;
  Field& f = field(n);
  return f.checkSet ? f.checked : inputHasAttr(n, "checked");
}

// Sets the state and, for a radio going on, clears the others of its name. The change event goes
// to n alone, and just when the user caused a real difference.
void Inputs::setChecked(DomNode* n, bool on, bool user) {
  if (!isCheck(n)) return;
  NodeRef keep(n);
  // Read before the write below, otherwise the change test at the end would compare the new state
  // with itself.
  const bool was = checkedOf(n);
  Field& f = field(n);
  f.checked = on, f.checkSet = true;
  // One radio of a name is checked: the others of the document go off.
  const std::string* name = n->attr("name");
  // Names are matched across the whole document, not per form. Radios with no name or an empty one
  // are independent of each other.
  if (on && lowerAttr(n, "type") == "radio" && name && !name->empty())
    if (DomNode* r = m_window.root())
      r->walk([&](DomNode* o) {
        if (o != n && isCheck(o) && lowerAttr(o, "type") == "radio") {
          const std::string* other = o->attr("name");
          if (other && *other == *name) {
            Field& g = field(o);
            // checkSet matters as much as checked: without it a radio with a checked attribute
            // would still read as on.
            g.checked = false, g.checkSet = true;
          }
        }
        return true;
      });
  repaint();
  if (user && was != on) emit(n, "change");
}

// Options in document order, those directly in the select and those one level down in an optgroup.
// Every option index in this code counts in this list, disabled options included, so other code
// must not filter it differently.
std::vector<DomNode*> Inputs::options(DomNode* select) {
  std::vector<DomNode*> out;
  if (!isSelect(select)) return out;
  for (DomNode* c : select->children) {
    if (c->type != DomNode::Element) continue;
    if (c->tag == "option") out.push_back(c);
    if (c->tag == "optgroup")
      for (DomNode* o : c->children)
        if (o->type == DomNode::Element && o->tag == "option") out.push_back(o);
  }
  return out;
}

int Inputs::selectedOf(DomNode* n) {
  if (!isSelect(n)) return -1;
  const std::vector<DomNode*> opts = options(n);
  Field& f = field(n);
  // The stored index may outlive its options when the document removes some: index 4 in a list now
  // 3 long reads as -1, nothing chosen.
  if (f.selectSet) return f.selected < static_cast<int>(opts.size()) ? f.selected : -1;
  // The last option marked selected, else the first.
  int at = opts.empty() ? -1 : 0;
  for (size_t i = 0; i < opts.size(); ++i)
    if (inputHasAttr(opts[i], "selected")) at = static_cast<int>(i);
  return at;
}

// An index outside the list becomes -1, which means nothing chosen. The change event needs both a
// user action and a different index, so picking the current option again is silent.
void Inputs::setSelected(DomNode* n, int index, bool user) {
  if (!isSelect(n)) return;
  const int count = static_cast<int>(options(n).size());
  if (index < -1 || index >= count) index = -1;
  const int was = selectedOf(n);
  Field& f = field(n);
  f.selected = index, f.selectSet = true;
  repaint();
  if (user && was != index) emit(n, "change");
}

// Climbs from the clicked node to the nearest box, radio, select or label, and works the control
// found. True means the click is used up, false that it had nothing to do with a choice.
bool Inputs::activate(DomNode* n) {
  DomNode* target = nullptr;
  for (DomNode* p = n; p && !target; p = p->parent) {
    if (isCheck(p) || isSelect(p)) target = p;
    if (p->type != DomNode::Element || p->tag != "label") continue;
    // A label names its control, or holds it.
    const std::string* forId = p->attr("for");
    DomNode* r = m_window.root();
    // A for attribute takes precedence over a nested control: when it names no element, the label
    // does nothing, even if it holds a box.
    if (forId && r)
      r->walk([&](DomNode* o) {
        const std::string* id = o->type == DomNode::Element ? o->attr("id") : nullptr;
        if (id && *id == *forId) target = o;
        return target == nullptr;
      });
    else
      p->walk([&](DomNode* o) {
        if (isCheck(o)) target = o;
        return target == nullptr;
      });
    if (!target) return false;
  }
  // A label may name an element that is no choice, a text input for example; that click is left to
  // the caller.
  if (!target || !(isCheck(target) || isSelect(target)) || target->window != &m_window)
    return false;
  // The click still counts as used, though nothing changes.
  if (inputHasAttr(target, "disabled") || inputHasAttr(target, "readonly")) return true;
  if (isSelect(target)) {
    if (focused() != target) setFocus(target);
    // Moving the focus runs blur, change and focus handlers, which may have sent it elsewhere; the
    // list then stays closed.
    if (focused() == target) openMenu(target);
    return true;
  }
  const bool radio = lowerAttr(target, "type") == "radio";
  // A checked radio stays checked: only another of its name unchecks it.
  setChecked(target, radio ? true : !checkedOf(target), true);
  return true;
}

// Whether the element may take the focus at all, by pointer, script or Tab. Layout plays no part
// here: displayed() and inTabOrder() add that.
bool Inputs::focusable(const DomNode* n) const {
  if (!n || n->type != DomNode::Element || n->window != &m_window) return false;
  if (inputHasAttr(n, "disabled")) return false;
  // A disabled fieldset disables what it holds at any depth.
  for (const DomNode* p = n->parent; p; p = p->parent)
    if (p->tag == "fieldset" && inputHasAttr(p, "disabled")) return false;
  if (isEditable(n) || isCheck(n) || isSelect(n) || n->tag == "button") return true;
  if (n->tag == "input") return lowerAttr(n, "type") != "hidden";
  if (n->tag == "a" && inputHasAttr(n, "href")) return true;
  if (inputHasAttr(n, "tabindex")) return true;
  const std::string role = lowerAttr(n, "role");
  // The prefix test lets in "menuitemcheckbox" and "menuitemradio" along with "menuitem". Such
  // roles count just inside a list that listOf() finds.
  return (role == "option" || role.compare(0, 8, "menuitem") == 0) && listOf(n) != nullptr;
}

bool Inputs::displayed(const DomNode* n) {
  // An element laid out with a box of some size, in the view itself.
  TextBox b;
  if (!m_window.m_renderer->textBox(n->uid, b)) return false;
  if (b.borderWidth <= 0 || b.borderHeight <= 0) return false;
  // display is not inherited, so an element under a hidden parent does not show it in its own
  // style; each ancestor has to be asked.
  for (const DomNode* p = n; p; p = p->parent)
    if (m_window.m_renderer->style(p->uid, "display") == "none") return false;
  return m_window.popupShowing(n) == nullptr;
}

// A negative tabindex takes an element out of the Tab order, while a click or script can still
// focus it.
bool Inputs::inTabOrder(const DomNode* n) {
  if (!focusable(n)) return false;
  const std::string* t = n->attr("tabindex");
  if (t && std::strtol(t->c_str(), nullptr, 10) < 0) return false;
  return displayed(n);
}

// m_focus is a counted reference and may outlast the element's stay in the document. The window
// test makes such a leftover read as no focus, so use this and not m_focus.
DomNode* Inputs::focused() const {
  return m_focus && m_focus->window == &m_window ? m_focus : nullptr;
}

// The script's way to move the focus; null clears it. Flushing first gives setFocus() a current
// layout to scroll by. The result is false when a handler moved the focus on.
bool Inputs::focus(DomNode* n) {
  if (n && !focusable(n)) return false;
  m_window.flush();
  setFocus(n);
  return n == nullptr || focused() == n;
}

// All state is settled before any event goes out: the new element is stored, its caret placed and
// the view scrolled. Then the old element gets change (if the user edited it) and blur, and the
// new one focus. A handler may call back in here, so focus is sent just if n still has it.
void Inputs::setFocus(DomNode* n) {
  DomNode* old = focused();
  if (old == n) return;
  NodeRef keepOld(old), keepNew(n);
  bool changed = false;
  if (old && isEditable(old)) {
    Field& f = field(old);
    // Taken and cleared before events run, so a handler that moves the focus again cannot cause a
    // second change event for the same edit.
    changed = f.changed;
    f.changed = false;
  }
  if (m_focus) m_focus->release();
  m_focus = n;
  if (m_focus) m_focus->addRef();
  if (n && isEditable(n)) {
    Field& f = field(n);
    f.changed = false;
    // The caret starts at the end, which suits Tab and scripts; onClick() places it again at the
    // pointer.
    f.edit.setCaret(f.edit.length());
  }
  repaint();
  if (n) m_window.scrolling().intoView(n, Scrolling::Nearest);
  focusShown();
  if (old) {
    if (changed) emit(old, "change");
    emit(old, "blur");
  }
  if (n && focused() == n) emit(n, "focus");
}

// Tab and Shift+Tab, wrapping at both ends: with stops A, B, C, forward from C goes to A and back
// from A to C. When the focused element is no stop, or there is none, it starts at the first stop,
// or at the last going back.
void Inputs::moveFocus(bool back) {
  m_window.flush();
  std::vector<DomNode*> order;
  if (DomNode* r = m_window.root()) tabStops(r, order);
  if (order.empty()) return;
  // Set before setFocus(), which calls focusShown() and should find the new state.
  m_byKeyboard = true;
  DomNode* now = focused();
  auto it = std::find(order.begin(), order.end(), now);
  DomNode* next = nullptr;
  if (it == order.end()) {
    next = back ? order.back() : order.front();
  } else if (back) {
    next = it == order.begin() ? order.back() : *(it - 1);
  } else {
    next = it + 1 == order.end() ? order.front() : *(it + 1);
  }
  setFocus(next);
}

// Delivers a named event and tells whether the element is still in this window. After false the
// caller must stop working on it. The reference held here is what makes reading n->window
// afterwards valid.
bool Inputs::emit(DomNode* n, const char* name) {
  if (!n || n->window != &m_window) return false;
  NodeRef keep(n);
  UIEvent ev;
  ev.code = EventCustom;
  ev.name = name;
  m_window.deliver(n, ev);
  return n->window == &m_window;
}

// Only queues a redraw, so several calls in one step are cheap. There may be no widget yet.
void Inputs::repaint() {
  if (m_window.m_area) gtk_widget_queue_draw(m_window.m_area);
}

// The element that keys would go to, or null when it is hidden. Unlike onKey(), it leaves the
// focus where it is.
DomNode* Inputs::keyTarget() {
  DomNode* n = focused();
  return n && n->window == &m_window && shown(n) ? n : nullptr;
}

// True means the key is used up. Releases of keys handled here are mostly claimed as well, so that
// others do not see half a keystroke. The order of the tests matters: Tab, then choices, then
// buttons and links, then text, where shortcuts and caret keys come before printable characters.
bool Inputs::onKey(unsigned keyval, bool down, unsigned modifiers) {
  m_keyOffered = false;
  const bool ctrlOrAlt = (modifiers & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != 0;
  // With Shift held, Tab may arrive as its own keyval, ISO_Left_Tab, so both that and the Shift
  // bit mean backwards.
  const bool tab =
      keyval == GDK_KEY_Tab || keyval == GDK_KEY_ISO_Left_Tab || keyval == GDK_KEY_KP_Tab;
  if (tab && !ctrlOrAlt) {
    if (!down) return focused() != nullptr;
    DomNode* before = focused();
    moveFocus(keyval == GDK_KEY_ISO_Left_Tab || (modifiers & GDK_SHIFT_MASK));
    // With no focus before or after there was nothing to tab to, and the key is left to others.
    return before != nullptr || focused() != nullptr;
  }
  DomNode* n = focused();
  if (!n) return false;
  // An element the document hid since keeps no focus: keys go elsewhere.
  m_window.flush();
  if (!shown(n)) {
    setFocus(nullptr);
    return false;
  }
  const bool enter =
      keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
  if (isCheck(n) || isSelect(n)) return choiceKey(n, keyval, down, modifiers);
  if (!isEditable(n)) {
    // An element that is focusable only by its tabindex has no keys of its
    // own: its document's listeners come first (a list of rows walks and
    // opens them itself).
    if (n->tag != "button" && n->tag != "a" && n->tag != "input") {
      // Notes that the scripts have already had this key; it is cleared at the start of each
      // onKey().
      m_keyOffered = true;
      NodeRef keep(n);
      if (m_window.keyToScripts(n, keyval, down, modifiers)) return true;
      // The handler declined the key but removed the element or moved the focus. Going on would
      // click something the user is no longer on, so the key ends here.
      if (n->window != &m_window || focused() != n) return true;
    }
    if (!ctrlOrAlt && listKey(n, keyval, down)) return true;
    // A focused button or tabindex element: Enter and the space bar click
    // it; a link takes Enter only (the space bar scrolls, as in browsers).
    const bool space = keyval == GDK_KEY_space || keyval == GDK_KEY_KP_Space;
    // A link without href, focusable by its tabindex, takes the space bar like a button.
    if ((enter || (space && !(n->tag == "a" && inputHasAttr(n, "href")))) && !ctrlOrAlt) {
      if (down) keyActivate(n);
      return true;
    }
    return false;
  }
  NodeRef keep(n);
  Field& f = field(n);
  const bool readOnly = inputHasAttr(n, "readonly");
  // Ctrl without Alt, so that Ctrl+Alt combinations are not mistaken for clipboard keys.
  const bool ctrl = (modifiers & GDK_CONTROL_MASK) != 0 && (modifiers & GDK_MOD1_MASK) == 0;
  const bool shift = (modifiers & GDK_SHIFT_MASK) != 0;
  // The selection and the clipboard.
  if (ctrl && (keyval == GDK_KEY_a || keyval == GDK_KEY_A)) {
    if (down) {
      f.edit.selectAll();
      selected(n, f);
    }
    return true;
  }
  if (ctrl && (keyval == GDK_KEY_c || keyval == GDK_KEY_C || keyval == GDK_KEY_Insert)) {
    if (down) copy(n, f);
    return true;
  }
  if (ctrl && (keyval == GDK_KEY_x || keyval == GDK_KEY_X)) {
    // A password is neither copied nor cut away.
    if (down && !readOnly && !isPassword(n) && f.edit.hasSelection()) {
      copy(n, f);
      f.edit.removeSelection();
      edited(n, f);
    }
    return true;
  }
  // Moving by line needs the wrapped layout, which TextEdit does not have. In a single-line input
  // Up and Down have no use and end below as keys without a character, returned to the caller.
  if (isTextArea(n) && !ctrlOrAlt &&
      (keyval == GDK_KEY_Up || keyval == GDK_KEY_KP_Up || keyval == GDK_KEY_Down ||
       keyval == GDK_KEY_KP_Down)) {
    if (down) moveLine(n, f, keyval == GDK_KEY_Up || keyval == GDK_KEY_KP_Up ? -1 : 1, shift);
    return true;
  }
  if (isTextArea(n) && !ctrlOrAlt &&
      (keyval == GDK_KEY_Home || keyval == GDK_KEY_KP_Home || keyval == GDK_KEY_End ||
       keyval == GDK_KEY_KP_End)) {
    // Home and End keep to the caret's line (with Ctrl: the whole text).
    if (down) moveLine(n, f, keyval == GDK_KEY_Home || keyval == GDK_KEY_KP_Home ? -2 : 2, shift);
    return true;
  }
  // The initial Left is just a filler: the default case clears editing, and edit is then not used.
  TextEdit::Key edit = TextEdit::Left;
  bool editing = true;
  switch (keyval) {
  case GDK_KEY_Left:
  case GDK_KEY_KP_Left:
    edit = TextEdit::Left;
    break;
  case GDK_KEY_Right:
  case GDK_KEY_KP_Right:
    edit = TextEdit::Right;
    break;
  case GDK_KEY_Home:
  case GDK_KEY_KP_Home:
    edit = TextEdit::Home;
    break;
  case GDK_KEY_End:
  case GDK_KEY_KP_End:
    edit = TextEdit::End;
    break;
  case GDK_KEY_BackSpace:
    edit = TextEdit::Backspace;
    break;
  case GDK_KEY_Delete:
  case GDK_KEY_KP_Delete:
    edit = TextEdit::Delete;
    break;
  default:
    editing = false;
  }
  if (editing) {
    if (!down) return true;
    // A read-only field still lets the caret move and select. Shift extends a selection for caret
    // keys but is ignored for the deleting ones.
    const bool removes = edit == TextEdit::Backspace || edit == TextEdit::Delete;
    if (removes && readOnly) return true;
    const bool changed = f.edit.key(edit, shift && !removes);
    repaint();
    // Changed text sends an input event; a mere change of selection is offered to the primary
    // clipboard instead.
    if (changed)
      edited(n, f);
    else if (shift)
      selected(n, f);
    return true;
  }
  if (enter && isTextArea(n) && !ctrlOrAlt) {
    // A line break, unless the document takes the key (a chat sending on
    // Enter).
    if (m_window.keyToScripts(n, keyval, down, modifiers)) return true;
    // The scripts saw the key before this, releases included, and may have removed the element
    // even while declining it.
    if (!down || readOnly || n->window != &m_window) return true;
    if (f.edit.insert("\n")) edited(n, f);
    return true;
  }
  // Enter submits a single-line input, Ctrl+Enter a textarea, whose plain Enter was handled above.
  if (enter && (isTextArea(n) ? ctrl : !ctrlOrAlt)) {
    if (!down) return true;
    // The pending change goes out before submit, so handlers meet them in that order. Clearing the
    // flag first keeps a later blur from repeating it, and submit is dropped if the change handler
    // removed the element.
    if (f.changed) {
      f.changed = false;
      if (!emit(n, "change")) return true;
    }
    emit(n, "submit");
    return true;
  }
  // Paste: Ctrl+V or Shift+Insert.
  if ((ctrl && (keyval == GDK_KEY_v || keyval == GDK_KEY_V)) ||
      (keyval == GDK_KEY_Insert && (modifiers & GDK_SHIFT_MASK) && !ctrlOrAlt)) {
    // The text arrives later, through pasted().
    if (down && !readOnly) paste(n);
    return true;
  }
  if (ctrlOrAlt) return false;
  const gunichar u = gdk_keyval_to_unicode(keyval);
  // Refuses control characters: below 0x20, DELETE, and 0x80 to 0x9F. Keys that stand for no
  // character, such as F5, give 0 and are returned to the caller here too.
  if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0)) return false;
  if (!down) return true;
  if (readOnly) return true;
  char utf8[8];
  // g_unichar_to_utf8 writes no terminating zero, so the length has to be passed on.
  const int len = g_unichar_to_utf8(u, utf8);
  if (f.edit.insert(std::string(utf8, static_cast<size_t>(len)))) edited(n, f);
  return true;
}

// Runs after each edit by the user. dirty stops field() from reading the document's text again,
// and changed makes a change event due on blur or submit. The input event comes last, as its
// handler may remove the element; callers do nothing more with it.
void Inputs::edited(DomNode* n, Field& f) {
  f.dirty = f.changed = true;
  repaint();
  emit(n, "input");
}

// Called after the user changes the selection. An empty selection leaves the primary clipboard as
// it was.
void Inputs::selected(DomNode* n, Field& f) {
  repaint();
  // What is selected is offered to a middle click elsewhere, as GTK does;
  // a password's never.
  if (isPassword(n) || !f.edit.hasSelection()) return;
  const std::string text = f.edit.selectedText();
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY), text.data(),
                         static_cast<gint>(text.size()));
}

// Does nothing for a password or without a selection, so the clipboard then keeps its earlier
// content.
void Inputs::copy(DomNode* n, Field& f) {
  if (isPassword(n) || !f.edit.hasSelection()) return;
  const std::string text = f.edit.selectedText();
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(),
                         static_cast<gint>(text.size()));
}

// Keys of boxes, radios and selects. False returns the key to the caller; a key with a meaning
// here is claimed even if the control is read-only.
bool Inputs::choiceKey(DomNode* n, unsigned keyval, bool down, unsigned modifiers) {
  const bool alt = (modifiers & GDK_MOD1_MASK) != 0;
  const bool ctrl = (modifiers & GDK_CONTROL_MASK) != 0;
  const bool enter =
      keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
  const bool space = keyval == GDK_KEY_space || keyval == GDK_KEY_KP_Space;
  const bool locked = inputHasAttr(n, "readonly");
  NodeRef keep(n);
  if (isCheck(n) && lowerAttr(n, "type") == "radio" && !ctrl && !alt) {
    // The arrows move the check (and the focus) round the radios of a name.
    int dir = 0;
    if (keyval == GDK_KEY_Up || keyval == GDK_KEY_KP_Up || keyval == GDK_KEY_Left ||
        keyval == GDK_KEY_KP_Left)
      dir = -1;
    if (keyval == GDK_KEY_Down || keyval == GDK_KEY_KP_Down || keyval == GDK_KEY_Right ||
        keyval == GDK_KEY_KP_Right)
      dir = 1;
    if (dir) {
      if (down) stepRadio(n, dir);
      return true;
    }
  }
  if (isCheck(n)) {
    if ((!enter && !space) || ctrl || alt) return false;
    if (!down) return true;
    // The click first: a document taking it keeps the state.
    UIEvent ev;
    ev.code = EventCustom;
    ev.name = "click";
    // deliver() returning true means a handler took the click. Otherwise the state changes through
    // activate(), the same path that labels lead to.
    if (!m_window.deliver(n, ev) && n->window == &m_window && !locked) activate(n);
    return true;
  }
  // Enter, space, F4 and Alt+Down open the list; the plain arrows below change the choice without
  // opening it.
  const bool open = ((enter || space) && !ctrl && !alt) || keyval == GDK_KEY_F4 ||
                    (alt && (keyval == GDK_KEY_Down || keyval == GDK_KEY_KP_Down));
  if (open) {
    if (down && !locked) openMenu(n);
    return true;
  }
  if (ctrl || alt) return false;
  const int count = static_cast<int>(options(n).size());
  // With nothing chosen this is -1, and either arrow then leads to option 0. For an empty select
  // the results mean nothing, and the count test below keeps them from being used.
  int to = selectedOf(n);
  switch (keyval) {
  case GDK_KEY_Up:
  case GDK_KEY_KP_Up:
    to = std::max(0, to - 1);
    break;
  case GDK_KEY_Down:
  case GDK_KEY_KP_Down:
    to = std::min(count - 1, to + 1);
    break;
  case GDK_KEY_Home:
  case GDK_KEY_KP_Home:
    to = 0;
    break;
  case GDK_KEY_End:
  case GDK_KEY_KP_End:
    to = count - 1;
    break;
  default:
    return false;
  }
  if (down && !locked && count > 0) setSelected(n, to, true);
  return true;
}

// Moves the check to the next or previous radio of the same name in document order, skipping
// disabled and hidden ones. Radios without a name form no group, and a group of one stays as it
// is.
void Inputs::stepRadio(DomNode* n, int dir) {
  const std::string* name = n->attr("name");
  DomNode* r = m_window.root();
  if (!name || name->empty() || !r) return;
  std::vector<DomNode*> group;
  r->walk([&](DomNode* o) {
    const std::string* other = o->type == DomNode::Element ? o->attr("name") : nullptr;
    if (other && *other == *name && isCheck(o) && lowerAttr(o, "type") == "radio" &&
        (o == n || (focusable(o) && displayed(o))))
      group.push_back(o);
    return true;
  });
  auto at = std::find(group.begin(), group.end(), n);
  if (group.size() < 2 || at == group.end()) return;
  const long count = static_cast<long>(group.size());
  // Adding count keeps the left side from going negative: in a group of 3, back from 0 gives (0 -
  // 1 + 3) % 3 = 2.
  const long to = ((at - group.begin()) + dir + count) % count;
  DomNode* next = group[static_cast<size_t>(to)];
  NodeRef keep(next);
  m_byKeyboard = true;
  setFocus(next);
  // The focus or blur handlers may have moved the focus; the check then stays too.
  if (focused() != next) return;
  // As a click on it: a document taking the click keeps the state.
  UIEvent ev;
  ev.code = EventCustom;
  ev.name = "click";
  if (!m_window.deliver(next, ev) && next->window == &m_window && !inputHasAttr(next, "readonly"))
    setChecked(next, true, true);
}

// --- a select's list ------------------------------------------------------

namespace {
// What a menu item needs when picked: numbers, not pointers, because the window or the element may
// be gone by then. Each item owns one, freed along with its signal connection.
struct Choice {
  unsigned window;
  uint32_t uid;
  int index;
};
} // namespace

// Builds a GTK menu from the current options and shows it at the select. Any earlier menu goes
// first, so at most one is open.
void Inputs::openMenu(DomNode* n) {
  closeMenu();
  // The popup is placed relative to a GdkWindow, which exists once the widget is realized.
  if (!m_window.m_area || !gtk_widget_get_window(m_window.m_area)) return;
  TextBox b;
  if (!m_window.m_renderer->textBox(n->uid, b)) return;
  const std::vector<DomNode*> opts = options(n);
  if (opts.empty()) return;
  const int now = selectedOf(n);
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_attach_to_widget(GTK_MENU(menu), m_window.m_area, nullptr);
  GtkWidget* current = nullptr;
  for (size_t i = 0; i < opts.size(); ++i) {
    const std::string* label = opts[i]->attr("label");
    GtkWidget* item =
        gtk_menu_item_new_with_label(label ? label->c_str() : opts[i]->textContent().c_str());
    // A disabled option is greyed but still listed, so the item's number stays equal to its index
    // in options().
    gtk_widget_set_sensitive(item, !inputHasAttr(opts[i], "disabled"));
    auto* c = new Choice{m_window.serial(), n->uid, static_cast<int>(i)};
    g_signal_connect_data(
        item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
          auto* c = static_cast<Choice*>(data);
          if (EngineWindow* w = EngineWindow::bySerial(c->window))
            w->inputs().chose(c->uid, c->index);
        }),
        c, [](gpointer data, GClosure*) { delete static_cast<Choice*>(data); },
        static_cast<GConnectFlags>(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    gtk_widget_show(item);
    if (static_cast<int>(i) == now) current = item;
  }
  // Passes this object as a bare pointer, which holds because reset() and the destructor close the
  // menu.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* m, gpointer self) {
                     static_cast<Inputs*>(self)->menuClosed(GTK_WIDGET(m));
                   }),
                   this);
  // As wide as the select at least, below it (above when there is no room).
  gtk_widget_set_size_request(menu, b.borderWidth, -1);
  // Stored before the popup, since the menu may be deactivated at once and menuClosed() has to
  // recognise it. For the same reason the line after the popup checks that m_menu is still this
  // menu.
  m_menu = menu;
  GdkRectangle r{b.borderX, b.borderY, b.borderWidth, b.borderHeight};
  gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(m_window.m_area), &r,
                         GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  if (current && m_menu == menu) gtk_menu_shell_select_item(GTK_MENU_SHELL(menu), current);
}

// Everything is checked again, as the document may have changed while the list was open;
// setSelected() checks the index against the options of now.
void Inputs::chose(uint32_t uid, int index) {
  DomNode* n = m_window.byUid(uid);
  if (!n || n->window != &m_window || !isSelect(n) || inputHasAttr(n, "disabled")) return;
  setSelected(n, index, true);
}

// Runs inside the menu's own deactivate signal, so the widget is handed to destroyClosedMenu() and
// not destroyed on the spot. A menu that closeMenu() is taking down no longer matches m_menu and
// is ignored.
void Inputs::menuClosed(GtkWidget* menu) {
  if (menu != m_menu) return;
  m_menu = nullptr;
  destroyClosedMenu(menu);
}

void Inputs::closeMenu() {
  GtkWidget* menu = m_menu;
  if (!menu) return;
  // Cleared first: a deactivate signal raised by the popdown then finds no match in menuClosed(),
  // and the menu is not disposed of twice. The extra reference keeps the pointer valid until the
  // last call.
  m_menu = nullptr;
  g_object_ref(menu);
  gtk_menu_popdown(GTK_MENU(menu));
  gtk_widget_destroy(menu);
  g_object_unref(menu);
}

namespace {
// What a paste needs when the clipboard answers: the window and the element
// by their numbers (either may be gone by then).
struct PasteTarget {
  unsigned window;
  uint32_t uid;
};
} // namespace

// Asks for the clipboard's text without waiting. The callback takes ownership of target first, so
// it is freed on each way out, including a closed window or a clipboard without text.
void Inputs::paste(DomNode* n) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  auto* target = new PasteTarget{m_window.serial(), n->uid};
  gtk_clipboard_request_text(
      clipboard,
      [](GtkClipboard*, const gchar* text, gpointer data) {
        std::unique_ptr<PasteTarget> t(static_cast<PasteTarget*>(data));
        EngineWindow* w = EngineWindow::bySerial(t->window);
        if (!w || !text) return;
        w->inputs().pasted(t->uid, text);
      },
      target);
}

void Inputs::pasted(uint32_t uid, const std::string& text) {
  DomNode* n = focused();
  // Only into the field that asked and still has the focus.
  if (!n || n->uid != uid || !isEditable(n) || inputHasAttr(n, "readonly")) return;
  NodeRef keep(n);
  Field& f = field(n);
  // A text of reasonable length: the rest of a huge clipboard stays there.
  if (!f.edit.insert(text.size() > kPasteLimit ? text.substr(0, kPasteLimit) : text)) return;
  edited(n, f);
}

// One context, made on first use and shared by the layouts that place the caret. Painting makes
// its layouts from the cairo context instead.
PangoContext* Inputs::pango() {
  if (!m_pango) m_pango = pango_font_map_create_context(pango_cairo_font_map_get_default());
  return m_pango;
}

// The text as it is drawn, with the caret as a byte offset into it. A password becomes one bullet
// per character: 4 characters give 12 bytes, and a caret after the second is at byte 6. Character
// offsets are therefore the same in both texts.
std::string Inputs::shown(DomNode* n, Field& f, size_t& caretByte) {
  if (!isPassword(n)) {
    caretByte = f.edit.byteAt(f.edit.caret());
    return f.edit.text();
  }
  std::string out;
  out.reserve(f.edit.length() * 3);
  for (size_t i = 0; i < f.edit.length(); ++i)
    out += kBullet;
  caretByte = f.edit.caret() * 3;
  return out;
}

// Shared by painting, hit testing and line moves, so all three break lines at the same places.
// Changing it for one alone would put the caret beside the character clicked.
void Inputs::setupLayout(PangoLayout* layout, DomNode* n, const std::string& text,
                         const TextBox& b) {
  PangoFontDescription* desc = pango_font_description_from_string(b.font.c_str());
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  if (isTextArea(n)) {
    // Lines wrap at words (inside a word too long for a line).
    pango_layout_set_width(layout, std::max(1, b.width) * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  } else {
    // A line break in the text does not start a second line here.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
  }
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
}

// Puts the caret at the character boundary nearest a point given in the coordinates of the text
// box. The content's corner is subtracted and the scrolling added, the reverse of what drawField()
// does.
void Inputs::caretAt(DomNode* n, Field& f, int x, int y, bool extend) {
  TextBox b;
  if (!m_window.m_renderer->textBox(n->uid, b)) return;
  size_t caretByte = 0;
  std::string text = shown(n, f, caretByte);
  PangoLayout* layout = pango_layout_new(pango());
  setupLayout(layout, n, text, b);
  int index = 0, trailing = 0;
  // In a single line the height is ignored, so a drag that strays above or below still follows the
  // pointer sideways.
  const int ly = isTextArea(n) ? y - b.y + f.scrollY : 0;
  pango_layout_xy_to_index(layout, (x - b.x + f.scroll) * PANGO_SCALE, ly * PANGO_SCALE, &index,
                           &trailing);
  // Pango answers in bytes, TextEdit counts characters. trailing is 1 on the right half of a
  // character: there, on the fifth one, 4 + 1 puts the caret after it.
  const size_t chars =
      static_cast<size_t>(g_utf8_pointer_to_offset(text.data(), text.data() + index));
  f.edit.setCaret(chars + static_cast<size_t>(trailing), extend);
  g_object_unref(layout);
  repaint();
}

// Moves the caret by laid-out lines in a textarea: dir -1 or 1 is a line up or down, -2 or 2 the
// start or end of the current line.
void Inputs::moveLine(DomNode* n, Field& f, int dir, bool extend) {
  TextBox b;
  if (!m_window.m_renderer->textBox(n->uid, b)) return;
  size_t caretByte = 0;
  std::string text = shown(n, f, caretByte);
  PangoLayout* layout = pango_layout_new(pango());
  setupLayout(layout, n, text, b);
  PangoRectangle pos;
  pango_layout_index_to_pos(layout, static_cast<int>(caretByte), &pos);
  // Aims at the middle of the neighbouring line, taking it to be as high as this one: from y 2000
  // and height 1000, down gives 2000 + 1000 + 500 = 3500. For -2 and 2 the quotient dir / 2 is not
  // zero and the line stays the same.
  const int y = pos.y + (dir / 2 ? 0 : dir) * pos.height + pos.height / 2;
  int textW = 0, textH = 0;
  pango_layout_get_size(layout, &textW, &textH);
  if (dir == -2 || dir == 2) {
    // The start or end of the caret's (wrapped) line.
    int line = 0, x = 0;
    pango_layout_index_to_line_x(layout, static_cast<int>(caretByte), FALSE, &line, &x);
    PangoLayoutLine* l = pango_layout_get_line_readonly(layout, line);
    int at = l ? l->start_index : 0;
    if (l && dir > 0) {
      at = l->start_index + l->length;
      // A wrapped line's end is before its last blank; a broken one's
      // before the break.
      if (at > l->start_index && at <= static_cast<int>(text.size()) &&
          (text[static_cast<size_t>(at) - 1] == '\n' ||
           (line + 1 < pango_layout_get_line_count(layout) &&
            text[static_cast<size_t>(at) - 1] == ' ')))
        --at;
    }
    f.edit.setCaret(static_cast<size_t>(g_utf8_pointer_to_offset(text.data(), text.data() + at)),
                    extend);
  } else if (y < 0) {
    f.edit.setCaret(0, extend);
  } else if (y >= textH) {
    f.edit.setCaret(f.edit.length(), extend);
  } else {
    int index = 0, trailing = 0;
    // The column is the caret's present x; none is remembered from one move to the next.
    pango_layout_xy_to_index(layout, pos.x, y, &index, &trailing);
    const size_t chars =
        static_cast<size_t>(g_utf8_pointer_to_offset(text.data(), text.data() + index));
    f.edit.setCaret(chars + static_cast<size_t>(trailing), extend);
  }
  g_object_unref(layout);
  if (extend)
    selected(n, f);
  else
    repaint();
}

// Gives the focus to the nearest focusable ancestor of the clicked node, or clears it when there
// is none, then places the caret in a text field. extend is honoured just if the field had the
// focus before; otherwise there is no earlier caret to select from.
void Inputs::onClick(DomNode* node, int x, int y, bool extend) {
  m_dragUid = 0;
  DomNode* target = node;
  while (target && !focusable(target))
    target = target->parent;
  // Has to be read before the focus moves.
  const bool had = target && target == focused();
  // A pointer's focus shows no ring (a text input's still does).
  m_byKeyboard = false;
  if (target != focused())
    setFocus(target);
  else
    focusShown();
  DomNode* n = focused();
  if (!n || n != target || !isEditable(n)) return;
  // The caret goes to the character nearest the click; a drag from there
  // selects.
  Field& f = field(n);
  caretAt(n, f, x, y, extend && had);
  if (extend && had && f.edit.hasSelection()) selected(n, f);
  // Set at the very end, so a drag selects just when the press placed a caret in this field. It
  // was cleared on entry for all other clicks.
  m_dragUid = n->uid;
}

// Extends the selection from the press to the pointer. Ignored once the focus has left the field
// that was pressed.
void Inputs::onDrag(int x, int y) {
  DomNode* n = focused();
  if (!n || n->uid != m_dragUid || !isEditable(n)) return;
  Field& f = field(n);
  caretAt(n, f, x, y, true);
  if (f.edit.hasSelection()) selected(n, f);
}

// The caret, and the selection's colours, are drawn just while the window has the focus, hence the
// repaint.
void Inputs::onWindowFocus(bool in) {
  if (m_windowFocused == in) return;
  m_windowFocused = in;
  repaint();
}

// Paints a field's text or placeholder, its selection and its caret. It also settles f.scroll and
// f.scrollY, which caretAt() relies on later: the scrolling follows the caret at the next paint,
// not when the caret moves.
void Inputs::drawField(cairo_t* cr, DomNode* n, Field& f, const TextBox& b) {
  size_t caretByte = 0;
  std::string text = shown(n, f, caretByte);
  const std::string* placeholder = n->attr("placeholder");
  const bool empty = text.empty();
  const bool area = isTextArea(n);
  const bool showFocus = focused() == n && m_windowFocused;
  PangoLayout* layout = pango_cairo_create_layout(cr);
  setupLayout(layout, n, empty && placeholder ? *placeholder : text, b);
  if (!empty && showFocus && f.edit.hasSelection()) {
    // The selection in white on the desktop's blue.
    size_t from = 0, to = 0;
    f.edit.selection(from, to);
    const bool pw = isPassword(n);
    // Pango's attributes take byte offsets, the selection counts characters.
    const guint a = static_cast<guint>(pw ? from * 3 : f.edit.byteAt(from));
    const guint z = static_cast<guint>(pw ? to * 3 : f.edit.byteAt(to));
    PangoAttrList* attrs = pango_attr_list_new();
    PangoAttribute* bg =
        pango_attr_background_new(static_cast<guint16>(((kSelection >> 16) & 0xFF) * 257),
                                  static_cast<guint16>(((kSelection >> 8) & 0xFF) * 257),
                                  static_cast<guint16>((kSelection & 0xFF) * 257));
    PangoAttribute* fg = pango_attr_foreground_new(0xFFFF, 0xFFFF, 0xFFFF);
    bg->start_index = fg->start_index = a;
    bg->end_index = fg->end_index = z;
    pango_attr_list_insert(attrs, bg);
    pango_attr_list_insert(attrs, fg);
    pango_layout_set_attributes(layout, attrs);
    // The layout keeps its own reference to the list, and the list owns both attributes.
    pango_attr_list_unref(attrs);
  }
  int textW = 0, textH = 0;
  pango_layout_get_pixel_size(layout, &textW, &textH);
  int caretX = 0, caretY = 0, caretH = textH;
  if (!empty) {
    PangoRectangle pos;
    pango_layout_index_to_pos(layout, static_cast<int>(caretByte), &pos);
    caretX = PANGO_PIXELS(pos.x);
    if (area) {
      caretY = PANGO_PIXELS(pos.y);
      caretH = std::max(1, PANGO_PIXELS(pos.height));
      // The caret's line stays in sight; lines scroll, never columns.
      f.scroll = 0;
      // For a box 60 high and a caret line at 80 of height 20, 80 + 20 - 60 scrolls by 40, which
      // puts that line at the bottom edge.
      const int room = std::max(1, b.height);
      if (caretY + caretH - f.scrollY > room) f.scrollY = caretY + caretH - room;
      if (caretY - f.scrollY < 0) f.scrollY = caretY;
      if (f.scrollY > 0 && textH - f.scrollY < room) f.scrollY = std::max(0, textH - room);
    } else {
      // The caret stays in sight; no blank is scrolled in at the right.
      const int room = std::max(1, b.width - 1);
      if (caretX - f.scroll > room) f.scroll = caretX - room;
      if (caretX - f.scroll < 0) f.scroll = caretX;
      if (f.scroll > 0 && textW - f.scroll < room) f.scroll = std::max(0, textW - room);
    }
  } else {
    f.scroll = f.scrollY = 0;
  }
  // textH is the height of the whole placeholder here, perhaps several lines; the caret should be
  // one line high.
  if (area && empty) {
    PangoRectangle pos;
    pango_layout_index_to_pos(layout, 0, &pos);
    caretH = std::max(1, PANGO_PIXELS(pos.height));
  }
  // A textarea starts at the top of its box; a single line is centred in it.
  const int top = area ? b.y - f.scrollY : b.y + (b.height - textH) / 2;
  cairo_save(cr);
  if (area)
    cairo_rectangle(cr, b.x, b.y, b.width, b.height);
  else
    cairo_rectangle(cr, b.x, b.borderY, b.width, b.borderHeight);
  cairo_clip(cr);
  if (empty && placeholder) {
    setRgb(cr, kPlaceholder);
  } else {
    // The colour's top byte is its alpha. The caret below uses the same colour fully opaque, so it
    // still shows in a field with transparent text.
    cairo_set_source_rgba(cr, ((b.color >> 16) & 0xFF) / 255.0, ((b.color >> 8) & 0xFF) / 255.0,
                          (b.color & 0xFF) / 255.0, (b.color >> 24) / 255.0);
  }
  cairo_move_to(cr, b.x - (empty ? 0 : f.scroll), top);
  pango_cairo_show_layout(cr, layout);
  if (showFocus) {
    cairo_set_source_rgba(cr, ((b.color >> 16) & 0xFF) / 255.0, ((b.color >> 8) & 0xFF) / 255.0,
                          (b.color & 0xFF) / 255.0, 1);
    cairo_rectangle(cr, b.x + caretX - f.scroll, top + caretY, 1, caretH);
    cairo_fill(cr);
  }
  cairo_restore(cr);
  g_object_unref(layout);
}

// Draws the largest square or circle that fits the box, centred, and nothing when less than 4
// pixels are left.
void Inputs::drawCheck(cairo_t* cr, DomNode* n, const TextBox& b) {
  const bool radio = lowerAttr(n, "type") == "radio";
  const bool on = checkedOf(n);
  const double size = std::min(b.borderWidth, b.borderHeight) - 1;
  if (size < 4) return;
  const double x = b.borderX + (b.borderWidth - size) / 2.0;
  const double y = b.borderY + (b.borderHeight - size) / 2.0;
  cairo_save(cr);
  // Disabled: the same, faded.
  if (inputHasAttr(n, "disabled")) cairo_push_group(cr);
  cairo_new_path(cr);
  if (radio)
    cairo_arc(cr, x + size / 2, y + size / 2, size / 2 - 0.5, 0, 2 * G_PI);
  else
    cairo_rectangle(cr, x + 0.5, y + 0.5, size - 1, size - 1);
  setRgb(cr, on ? kAccent : 0xffffff);
  // The path is kept for the frame's stroke.
  cairo_fill_preserve(cr);
  setRgb(cr, on ? kAccent : kFrame);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  if (on) {
    setRgb(cr, 0xffffff);
    if (radio) {
      cairo_arc(cr, x + size / 2, y + size / 2, size / 5, 0, 2 * G_PI);
      cairo_fill(cr);
    } else {
      cairo_set_line_width(cr, std::max(1.5, size / 7));
      cairo_move_to(cr, x + size * 0.22, y + size * 0.52);
      cairo_line_to(cr, x + size * 0.42, y + size * 0.72);
      cairo_line_to(cr, x + size * 0.78, y + size * 0.30);
      cairo_stroke(cr);
    }
  }
  if (inputHasAttr(n, "disabled")) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, 0.45);
  }
  cairo_restore(cr);
}

// Shows the chosen option as the menu names it, by its label attribute or else its text. With
// nothing chosen just the arrow appears.
void Inputs::drawSelect(cairo_t* cr, DomNode* n, const TextBox& b) {
  const std::vector<DomNode*> opts = options(n);
  const int at = selectedOf(n);
  std::string text;
  if (at >= 0 && at < static_cast<int>(opts.size())) {
    const std::string* label = opts[static_cast<size_t>(at)]->attr("label");
    text = sanitizeLine(label ? *label : opts[static_cast<size_t>(at)]->textContent());
  }
  PangoLayout* layout = pango_cairo_create_layout(cr);
  setupLayout(layout, n, text, b);
  // Ellipsizing works against a set width, which setupLayout() gives to textareas alone.
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  pango_layout_set_width(layout, std::max(1, b.width) * PANGO_SCALE);
  int textW = 0, textH = 0;
  pango_layout_get_pixel_size(layout, &textW, &textH);
  cairo_save(cr);
  cairo_rectangle(cr, b.x, b.borderY, b.width, b.borderHeight);
  cairo_clip(cr);
  cairo_set_source_rgba(cr, ((b.color >> 16) & 0xFF) / 255.0, ((b.color >> 8) & 0xFF) / 255.0,
                        (b.color & 0xFF) / 255.0, (b.color >> 24) / 255.0);
  cairo_move_to(cr, b.x, b.y + (b.height - textH) / 2);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  // The drop-down arrow in the room at the right.
  const double cx = b.borderX + b.borderWidth - 12, cy = b.borderY + b.borderHeight / 2.0;
  cairo_save(cr);
  cairo_set_source_rgba(cr, ((b.color >> 16) & 0xFF) / 255.0, ((b.color >> 8) & 0xFF) / 255.0,
                        (b.color & 0xFF) / 255.0, 1);
  cairo_set_line_width(cr, 1.5);
  cairo_move_to(cr, cx - 4, cy - 2);
  cairo_line_to(cr, cx, cy + 2);
  cairo_line_to(cr, cx + 4, cy - 2);
  cairo_stroke(cr);
  cairo_restore(cr);
  g_object_unref(layout);
}

// Controls are painted after the page, so they would show through boxes lying over them. This
// tells whether such a box is what the page has at a point. A hit on the element itself or on
// something inside it is no cover.
bool Inputs::coveredAt(DomNode* n, int x, int y) {
  DomNode* hit = m_window.byUid(m_window.m_renderer->elementAt(x, y));
  if (!hit || hit->window != &m_window) return false;
  for (DomNode* p = hit; p; p = p->parent)
    if (p == n) return false;
  // Above the element only a box positioned out of the flow is drawn
  // later: the hit's nearest such box, unless it holds the element too.
  for (DomNode* p = hit; p; p = p->parent) {
    bool holds = false;
    for (DomNode* q = n->parent; q && !holds; q = q->parent)
      holds = q == p;
    if (holds) return false;
    const std::string position = m_window.m_renderer->style(p->uid, "position");
    if (position == "absolute" || position == "fixed") return true;
  }
  return false;
}

// Narrows the clip to the parts of the element that nothing covers; false means no part is left to
// draw. The clip stays on cr, so the caller must wrap the call in cairo_save and cairo_restore.
bool Inputs::clipUncovered(cairo_t* cr, DomNode* n, const TextBox& b) {
  const int x0 = b.borderX, y0 = b.borderY, w = b.borderWidth, h = b.borderHeight;
  // Its corners and centre first: most fields are covered nowhere.
  const int px[] = {x0 + 1, x0 + w - 2, x0 + 1, x0 + w - 2, x0 + w / 2};
  const int py[] = {y0 + 1, y0 + 1, y0 + h - 2, y0 + h - 2, y0 + h / 2};
  int covered = 0;
  for (int i = 0; i < 5; ++i)
    covered += coveredAt(n, px[i], py[i]);
  if (covered == 0) return true;
  // Else the cells of a grid that the element itself shows at.
  const int cell = 6;
  bool any = false;
  for (int y = y0; y < y0 + h; y += cell)
    for (int x = x0; x < x0 + w; x += cell) {
      const int cw = std::min(cell, x0 + w - x), ch = std::min(cell, y0 + h - y);
      if (coveredAt(n, x + cw / 2, y + ch / 2)) continue;
      cairo_rectangle(cr, x, y, cw, ch);
      any = true;
    }
  // Without this the empty path would clip everything away, and the caller would draw for nothing.
  if (!any) return false;
  cairo_clip(cr);
  return true;
}

void Inputs::draw(cairo_t* cr) {
  // Fields of elements that left the document go (and their texts with them).
  for (auto it = m_fields.begin(); it != m_fields.end();) {
    DomNode* n = m_window.byUid(it->first);
    if (!n || n->window != &m_window)
      it = m_fields.erase(it);
    else
      ++it;
  }
  DomNode* r = m_window.root();
  if (!r) return;
  std::vector<DomNode*> inputs;
  r->walk([&](DomNode* n) {
    if (isEditable(n) || isCheck(n) || isSelect(n)) inputs.push_back(n);
    return true;
  });
  for (DomNode* n : inputs) {
    TextBox b;
    if (!m_window.m_renderer->textBox(n->uid, b) || b.borderWidth <= 0 || b.borderHeight <= 0)
      continue;
    if (m_window.popupShowing(n)) continue;
    // A field inside a hidden box keeps the box it had when last laid out:
    // nothing of it is drawn there (a side panel hidden in a narrow window).
    bool hidden = false;
    for (const DomNode* p = n; p && !hidden; p = p->parent)
      hidden = m_window.m_renderer->style(p->uid, "display") == "none";
    if (hidden) continue;
    // Only what the scroll containers around it show, and none of what a
    // positioned box drawn over it covers (a question over the window).
    cairo_save(cr);
    cairo_rectangle(cr, b.clipX, b.clipY, b.clipWidth, b.clipHeight);
    cairo_clip(cr);
    if (!clipUncovered(cr, n, b)) {
      cairo_restore(cr);
      continue;
    }
    if (isCheck(n))
      drawCheck(cr, n, b);
    else if (isSelect(n))
      drawSelect(cr, n, b);
    else
      drawField(cr, n, field(n), b);
    cairo_restore(cr);
  }
  if (DomNode* f = ringShown() ? focused() : nullptr) {
    TextBox b;
    if (m_window.m_renderer->textBox(f->uid, b) && b.borderWidth > 2 && b.borderHeight > 2 &&
        !m_window.popupShowing(f)) {
      cairo_save(cr);
      cairo_rectangle(cr, b.clipX, b.clipY, b.clipWidth, b.clipHeight);
      cairo_clip(cr);
      if (clipUncovered(cr, f, b)) {
        setRgb(cr, kFocusRing);
        cairo_set_line_width(cr, 2);
        cairo_rectangle(cr, b.borderX + 1, b.borderY + 1, b.borderWidth - 2, b.borderHeight - 2);
        cairo_stroke(cr);
      }
      cairo_restore(cr);
    }
  }
}

// Adds the functions that scripts use for control state. They name elements by uid, and an unknown
// one gives a neutral answer. The functions keep bare pointers to this object and its window, so
// they must not be called after either is gone.
void Inputs::installNatives(value& ui) {
  Inputs* self = this;
  EngineWindow* w = &m_window;
  auto fn = [](auto f) { return value::make_function(std::move(f)); };
  // A missing argument reads as an empty value, so the get() defaults below apply.
  auto arg = [](unsigned argc, const value* argv, unsigned i) {
    return i < argc ? argv[i] : value();
  };
  auto node = [w](const value& v) { return w->byUid(static_cast<uint32_t>(v.get(0))); };
  ui.set_item("inputValue", fn([self, node, arg](unsigned c, const value* v) {
                DomNode* n = node(arg(c, v, 0));
                std::string t =
                    n && n->window == &self->m_window ? self->valueOf(n) : std::string();
                std::u16string w16 = aux::utf2w(t.data(), t.size());
                value out(w16);
                // A password's copies on the way go at once.
                if (!t.empty()) explicit_bzero(&t[0], t.size());
                if (!w16.empty()) explicit_bzero(&w16[0], w16.size() * sizeof(char16_t));
                return out;
              }));
  ui.set_item("setInputValue", fn([self, node, arg](unsigned c, const value* v) {
                DomNode* n = node(arg(c, v, 0));
                if (!n) return value(false);
                self->setValue(n, json::to_string(arg(c, v, 1)));
                return value(true);
              }));
  ui.set_item("checked", fn([self, node, arg](unsigned c, const value* v) {
                DomNode* n = node(arg(c, v, 0));
                return value(n && n->window == &self->m_window && self->checkedOf(n));
              }));
  ui.set_item("setChecked", fn([self, node, arg](unsigned c, const value* v) {
                DomNode* n = node(arg(c, v, 0));
                if (!n || n->window != &self->m_window || !isCheck(n)) return value(false);
                // user is false: a script's own change sends no change event. The same goes for
                // setSelectedIndex.
                self->setChecked(n, arg(c, v, 1).get(false), false);
                return value(true);
              }));
  ui.set_item("selectedIndex", fn([self, node, arg](unsigned c, const value* v) {
                DomNode* n = node(arg(c, v, 0));
                return value(n && n->window == &self->m_window ? self->selectedOf(n) : -1);
              }));
  ui.set_item("setSelectedIndex", fn([self, node, arg](unsigned c, const value* v) {
                DomNode* n = node(arg(c, v, 0));
                if (!n || n->window != &self->m_window || !isSelect(n)) return value(false);
                // Without an index this is -1, which leaves nothing chosen.
                self->setSelected(n, arg(c, v, 1).get(-1), false);
                return value(true);
              }));
  ui.set_item("focus", fn([self, node, arg](unsigned c, const value* v) {
                // No argument, or 0, takes the focus away.
                if (!arg(c, v, 0).get(0)) return value(self->focus(nullptr));
                DomNode* n = node(arg(c, v, 0));
                return value(n ? self->focus(n) : false);
              }));
  ui.set_item("focusedId", fn([self](unsigned, const value*) {
                DomNode* f = self->focused();
                // 0 stands for no focus, matching the 0 that focus() takes.
                return value(f ? static_cast<int>(f->uid) : 0);
              }));
}

} // namespace engine
} // namespace sciter
