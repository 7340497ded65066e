#include "UIEngine/Inputs.h"

#include "UIEngine/EngineWindow.h"
#include "UIEngine/Renderer.h"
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

const char* const kBullet = "\xE2\x80\xA2"; // U+2022, three bytes
const uint32_t kFocusRing = 0x1f6fd1;
const uint32_t kPlaceholder = 0x8a96a3;
const size_t kPasteLimit = 65536; // bytes

bool inputHasAttr(const DomNode* n, const char* name) {
  return n->attr(name) != nullptr;
}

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

Inputs::~Inputs() {
  reset();
  if (m_pango) g_object_unref(m_pango);
}

void Inputs::reset() {
  m_fields.clear(); // each field wipes its text
  if (m_focus) m_focus->release();
  m_focus = nullptr;
}

bool Inputs::isTextInput(const DomNode* n) {
  if (!n || n->type != DomNode::Element || n->tag != "input") return false;
  const std::string type = lowerAttr(n, "type");
  return type.empty() || type == "text" || type == "password" || type == "email" ||
         type == "search" || type == "tel" || type == "url";
}

bool Inputs::isPassword(const DomNode* n) {
  return isTextInput(n) && lowerAttr(n, "type") == "password";
}

Inputs::Field& Inputs::field(DomNode* n) {
  std::unique_ptr<Field>& slot = m_fields[n->uid];
  if (!slot) slot.reset(new Field);
  Field& f = *slot;
  if (!f.dirty) {
    const std::string* v = n->attr("value");
    const std::string want = v ? *v : std::string();
    if (want != f.edit.text()) f.edit.setText(want);
  }
  const std::string* max = n->attr("maxlength");
  f.edit.setMaxLength(
      max ? static_cast<size_t>(std::max(0L, std::strtol(max->c_str(), nullptr, 10))) : 0);
  return f;
}

std::string Inputs::valueOf(DomNode* n) {
  if (!n) return std::string();
  if (isTextInput(n)) return field(n).edit.text();
  const std::string* v = n->attr("value");
  return v ? *v : std::string();
}

void Inputs::setValue(DomNode* n, const std::string& text) {
  if (!n) return;
  if (!isTextInput(n)) {
    n->setAttr("value", &text);
    m_window.invalidate();
    return;
  }
  Field& f = field(n);
  f.edit.setText(text);
  f.dirty = true;
  repaint();
}

bool Inputs::focusable(const DomNode* n) const {
  if (!n || n->type != DomNode::Element || n->window != &m_window) return false;
  if (inputHasAttr(n, "disabled")) return false;
  if (isTextInput(n) || n->tag == "button") return true;
  return inputHasAttr(n, "tabindex");
}

bool Inputs::displayed(const DomNode* n) {
  // An element laid out with a box of some size, in the view itself.
  TextBox b;
  if (!m_window.m_renderer->textBox(n->uid, b)) return false;
  if (b.borderWidth <= 0 || b.borderHeight <= 0) return false;
  for (const DomNode* p = n; p; p = p->parent)
    if (m_window.m_renderer->style(p->uid, "display") == "none") return false;
  return m_window.popupShowing(n) == nullptr;
}

bool Inputs::inTabOrder(const DomNode* n) {
  if (!focusable(n)) return false;
  const std::string* t = n->attr("tabindex");
  if (t && std::strtol(t->c_str(), nullptr, 10) < 0) return false;
  return displayed(n);
}

DomNode* Inputs::focused() const {
  return m_focus && m_focus->window == &m_window ? m_focus : nullptr;
}

bool Inputs::focus(DomNode* n) {
  if (n && !focusable(n)) return false;
  m_window.flush();
  setFocus(n);
  return n == nullptr || focused() == n;
}

void Inputs::setFocus(DomNode* n) {
  DomNode* old = focused();
  if (old == n) return;
  NodeRef keepOld(old), keepNew(n);
  bool changed = false;
  if (old && isTextInput(old)) {
    Field& f = field(old);
    changed = f.changed;
    f.changed = false;
  }
  if (m_focus) m_focus->release();
  m_focus = n;
  if (m_focus) m_focus->addRef();
  if (n && isTextInput(n)) {
    Field& f = field(n);
    f.changed = false;
    f.edit.setCaret(f.edit.length());
  }
  repaint();
  if (old) {
    if (changed) emit(old, "change");
    emit(old, "blur");
  }
  if (n && focused() == n) emit(n, "focus");
}

void Inputs::moveFocus(bool back) {
  m_window.flush();
  std::vector<DomNode*> order;
  if (DomNode* r = m_window.root())
    r->walk([&](DomNode* n) {
      if (inTabOrder(n)) order.push_back(n);
      return true;
    });
  if (order.empty()) return;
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

bool Inputs::emit(DomNode* n, const char* name) {
  if (!n || n->window != &m_window) return false;
  NodeRef keep(n);
  UIEvent ev;
  ev.code = EventCustom;
  ev.name = name;
  m_window.deliver(n, ev);
  return n->window == &m_window;
}

void Inputs::repaint() {
  if (m_window.m_area) gtk_widget_queue_draw(m_window.m_area);
}

bool Inputs::onKey(unsigned keyval, bool down, unsigned modifiers) {
  const bool ctrlOrAlt = (modifiers & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != 0;
  const bool tab =
      keyval == GDK_KEY_Tab || keyval == GDK_KEY_ISO_Left_Tab || keyval == GDK_KEY_KP_Tab;
  if (tab && !ctrlOrAlt) {
    if (!down) return focused() != nullptr;
    DomNode* before = focused();
    moveFocus(keyval == GDK_KEY_ISO_Left_Tab || (modifiers & GDK_SHIFT_MASK));
    return before != nullptr || focused() != nullptr;
  }
  DomNode* n = focused();
  if (!n) return false;
  // An element the document hid since keeps no focus: keys go elsewhere.
  m_window.flush();
  if (!displayed(n)) {
    setFocus(nullptr);
    return false;
  }
  const bool enter =
      keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
  if (!isTextInput(n)) {
    // A focused button or tabindex element: Enter and the space bar click it.
    if ((enter || keyval == GDK_KEY_space || keyval == GDK_KEY_KP_Space) && !ctrlOrAlt) {
      if (down) emit(n, "click");
      return true;
    }
    return false;
  }
  NodeRef keep(n);
  Field& f = field(n);
  const bool readOnly = inputHasAttr(n, "readonly");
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
    const bool removes = edit == TextEdit::Backspace || edit == TextEdit::Delete;
    if (removes && readOnly) return true;
    const bool changed = f.edit.key(edit);
    repaint();
    if (changed) {
      f.dirty = f.changed = true;
      emit(n, "input");
    }
    return true;
  }
  if (enter && !ctrlOrAlt) {
    if (!down) return true;
    if (f.changed) {
      f.changed = false;
      if (!emit(n, "change")) return true;
    }
    emit(n, "submit");
    return true;
  }
  // Paste: Ctrl+V or Shift+Insert. There is no selection, so nothing is
  // ever copied out of a field (a password least of all).
  const bool ctrl = (modifiers & GDK_CONTROL_MASK) != 0 && (modifiers & GDK_MOD1_MASK) == 0;
  if ((ctrl && (keyval == GDK_KEY_v || keyval == GDK_KEY_V)) ||
      (keyval == GDK_KEY_Insert && (modifiers & GDK_SHIFT_MASK) && !ctrlOrAlt)) {
    if (down && !readOnly) paste(n);
    return true;
  }
  if (ctrlOrAlt) return false;
  const gunichar u = gdk_keyval_to_unicode(keyval);
  if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0)) return false;
  if (!down) return true;
  if (readOnly) return true;
  char utf8[8];
  const int len = g_unichar_to_utf8(u, utf8);
  if (f.edit.insert(std::string(utf8, static_cast<size_t>(len)))) {
    f.dirty = f.changed = true;
    repaint();
    emit(n, "input");
  }
  return true;
}

namespace {
// What a paste needs when the clipboard answers: the window and the element
// by their numbers (either may be gone by then).
struct PasteTarget {
  unsigned window;
  uint32_t uid;
};
} // namespace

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
  if (!n || n->uid != uid || !isTextInput(n) || inputHasAttr(n, "readonly")) return;
  NodeRef keep(n);
  Field& f = field(n);
  // A line of reasonable length: the rest of a huge clipboard stays there.
  if (!f.edit.insert(text.size() > kPasteLimit ? text.substr(0, kPasteLimit) : text)) return;
  f.dirty = f.changed = true;
  repaint();
  emit(n, "input");
}

PangoContext* Inputs::pango() {
  if (!m_pango) m_pango = pango_font_map_create_context(pango_cairo_font_map_get_default());
  return m_pango;
}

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

void Inputs::onClick(DomNode* node, int x, int y) {
  (void)y;
  DomNode* target = node;
  while (target && !focusable(target))
    target = target->parent;
  if (target != focused()) setFocus(target);
  DomNode* n = focused();
  if (!n || n != target || !isTextInput(n)) return;
  // The caret goes to the character nearest the click.
  TextBox b;
  if (!m_window.m_renderer->textBox(n->uid, b)) return;
  Field& f = field(n);
  size_t caretByte = 0;
  std::string text = shown(n, f, caretByte);
  PangoLayout* layout = pango_layout_new(pango());
  PangoFontDescription* desc = pango_font_description_from_string(b.font.c_str());
  pango_layout_set_font_description(layout, desc);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  int index = 0, trailing = 0;
  pango_layout_xy_to_index(layout, (x - b.x + f.scroll) * PANGO_SCALE, 0, &index, &trailing);
  const size_t chars =
      static_cast<size_t>(g_utf8_pointer_to_offset(text.data(), text.data() + index));
  f.edit.setCaret(chars + static_cast<size_t>(trailing));
  pango_font_description_free(desc);
  g_object_unref(layout);
  repaint();
}

void Inputs::onWindowFocus(bool in) {
  if (m_windowFocused == in) return;
  m_windowFocused = in;
  repaint();
}

void Inputs::drawField(cairo_t* cr, DomNode* n, Field& f, const TextBox& b) {
  size_t caretByte = 0;
  std::string text = shown(n, f, caretByte);
  const std::string* placeholder = n->attr("placeholder");
  const bool empty = text.empty();
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_from_string(b.font.c_str());
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  if (empty && placeholder)
    pango_layout_set_text(layout, placeholder->data(), static_cast<int>(placeholder->size()));
  else
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  int textW = 0, textH = 0;
  pango_layout_get_pixel_size(layout, &textW, &textH);
  int caretX = 0;
  if (!empty) {
    PangoRectangle pos;
    pango_layout_index_to_pos(layout, static_cast<int>(caretByte), &pos);
    caretX = PANGO_PIXELS(pos.x);
    // The caret stays in sight; no blank is scrolled in at the right.
    const int room = std::max(1, b.width - 1);
    if (caretX - f.scroll > room) f.scroll = caretX - room;
    if (caretX - f.scroll < 0) f.scroll = caretX;
    if (f.scroll > 0 && textW - f.scroll < room) f.scroll = std::max(0, textW - room);
  } else {
    f.scroll = 0;
  }
  const int top = b.y + (b.height - textH) / 2;
  cairo_save(cr);
  cairo_rectangle(cr, b.x, b.borderY, b.width, b.borderHeight);
  cairo_clip(cr);
  if (empty && placeholder) {
    setRgb(cr, kPlaceholder);
  } else {
    cairo_set_source_rgba(cr, ((b.color >> 16) & 0xFF) / 255.0, ((b.color >> 8) & 0xFF) / 255.0,
                          (b.color & 0xFF) / 255.0, (b.color >> 24) / 255.0);
  }
  cairo_move_to(cr, b.x - (empty ? 0 : f.scroll), top);
  pango_cairo_show_layout(cr, layout);
  if (focused() == n && m_windowFocused) {
    cairo_set_source_rgba(cr, ((b.color >> 16) & 0xFF) / 255.0, ((b.color >> 8) & 0xFF) / 255.0,
                          (b.color & 0xFF) / 255.0, 1);
    cairo_rectangle(cr, b.x + caretX - f.scroll, top, 1, textH);
    cairo_fill(cr);
  }
  cairo_restore(cr);
  g_object_unref(layout);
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
    if (isTextInput(n)) inputs.push_back(n);
    return true;
  });
  for (DomNode* n : inputs) {
    TextBox b;
    if (!m_window.m_renderer->textBox(n->uid, b) || b.borderWidth <= 0 || b.borderHeight <= 0)
      continue;
    if (m_window.popupShowing(n)) continue;
    // Only what the scroll containers around it show.
    cairo_save(cr);
    cairo_rectangle(cr, b.clipX, b.clipY, b.clipWidth, b.clipHeight);
    cairo_clip(cr);
    drawField(cr, n, field(n), b);
    cairo_restore(cr);
  }
  if (DomNode* f = focused()) {
    TextBox b;
    if (m_window.m_renderer->textBox(f->uid, b) && b.borderWidth > 2 && b.borderHeight > 2 &&
        !m_window.popupShowing(f)) {
      cairo_save(cr);
      cairo_rectangle(cr, b.clipX, b.clipY, b.clipWidth, b.clipHeight);
      cairo_clip(cr);
      setRgb(cr, kFocusRing);
      cairo_set_line_width(cr, 2);
      cairo_rectangle(cr, b.borderX + 1, b.borderY + 1, b.borderWidth - 2, b.borderHeight - 2);
      cairo_stroke(cr);
      cairo_restore(cr);
    }
  }
}

void Inputs::installNatives(value& ui) {
  Inputs* self = this;
  EngineWindow* w = &m_window;
  auto fn = [](auto f) { return value::make_function(std::move(f)); };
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
  ui.set_item("focus", fn([self, node, arg](unsigned c, const value* v) {
                if (!arg(c, v, 0).get(0)) return value(self->focus(nullptr));
                DomNode* n = node(arg(c, v, 0));
                return value(n ? self->focus(n) : false);
              }));
  ui.set_item("focusedId", fn([self](unsigned, const value*) {
                DomNode* f = self->focused();
                return value(f ? static_cast<int>(f->uid) : 0);
              }));
}

} // namespace engine
} // namespace sciter
