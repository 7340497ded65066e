#pragma once

// The keyboard side of a window's document: which element has the focus,
// Tab moving it between the inputs, buttons and elements with a tabindex,
// and the single-line text inputs (type text, email or password) with their
// value, caret, placeholder and editing keys. An input's text lives here,
// never in the document's tree, so the layout engine never sees it and a
// keystroke only repaints; a password field draws one bullet a character.
//
// Events to the element (and, bubbling, its ancestors): "focus" and "blur";
// "input" after each edit (typing, deleting, pasting with Ctrl+V or
// Shift+Insert); "change" when the focus leaves an input edited
// since it came, or Enter is pressed in it; "submit" after Enter in an
// input; "click" when Enter or the space bar is pressed on a focused button
// or tabindex element. None carries the text: scripts read the value.
//
// GTK main thread, owned by its EngineWindow.

#include "UIEngine/Dom.h"
#include "UIEngine/TextEdit.h"
#include "UIValue/Value.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _PangoContext PangoContext;

namespace sciter {
namespace engine {

class EngineWindow;
struct TextBox;

class Inputs {
public:
  explicit Inputs(EngineWindow& window);
  ~Inputs();
  Inputs(const Inputs&) = delete;
  Inputs& operator=(const Inputs&) = delete;

  // The document went: every text wiped, nothing focused.
  void reset();

  // A key of the window (GDK key value and modifier state); true when the
  // focus or the focused element took it.
  bool onKey(unsigned keyval, bool down, unsigned modifiers);
  // A click on the node (null: nowhere), before it is delivered: the focus
  // goes to the focusable element at or above it, or leaves.
  void onClick(DomNode* node, int x, int y);
  // The window gained or lost the keyboard focus (the caret shows only
  // while it has it).
  void onWindowFocus(bool in);
  // Draws the inputs' texts, carets and the focus ring over the document.
  void draw(cairo_t* cr);

  // __ui.inputValue, setInputValue, focus, focusedId.
  void installNatives(value& ui);

  // The element with the focus, or null.
  DomNode* focused() const;
  // Gives the focus to the element (null: to none); false when it cannot
  // take it.
  bool focus(DomNode* node);

  // The current value of an input (its "value" attribute until edited or
  // set), or the attribute of another element.
  std::string valueOf(DomNode* node);
  void setValue(DomNode* node, const std::string& text);

  static bool isTextInput(const DomNode* node);
  static bool isPassword(const DomNode* node);

private:
  struct Field {
    TextEdit edit;
    bool dirty = false;   // edited or set: the attribute no longer counts
    bool changed = false; // edited since it got the focus
    int scroll = 0;       // pixels of text scrolled out at the left
  };

  Field& field(DomNode* node);
  bool focusable(const DomNode* node) const;
  bool displayed(const DomNode* node);
  bool inTabOrder(const DomNode* node);
  void moveFocus(bool back);
  // Hands the focus over and tells both elements.
  void setFocus(DomNode* node);
  // Delivers a named event; false when the element left the document
  // meanwhile.
  bool emit(DomNode* node, const char* name);
  void repaint();
  // The text the field shows (bullets for a password), the caret's byte
  // offset in it.
  std::string shown(DomNode* node, Field& f, size_t& caretByte);
  // Asks the clipboard for text; pasted() inserts it when it comes.
  void paste(DomNode* node);
  PangoContext* pango();

public:
  // The clipboard's text for the element with that uid (GTK callback).
  void pasted(uint32_t uid, const std::string& text);

private:
  void drawField(cairo_t* cr, DomNode* node, Field& f, const TextBox& box);

  EngineWindow& m_window;
  DomNode* m_focus = nullptr; // holds a reference
  std::unordered_map<uint32_t, std::unique_ptr<Field>> m_fields;
  bool m_windowFocused = false;
  PangoContext* m_pango = nullptr;
};

} // namespace engine
} // namespace sciter
