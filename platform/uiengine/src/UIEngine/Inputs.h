#pragma once

// The keyboard side of a window's document and its form controls: which
// element has the focus, Tab moving it between the controls, buttons and
// elements with a tabindex; the single-line text inputs (type text, email
// or password) and textareas with their value, caret, selection,
// placeholder and editing keys; checkboxes, radios (one checked per name)
// and selects with their drop-down list. A control's state lives here,
// never in the document's tree, so the layout engine never sees it and a
// keystroke only repaints; a password field draws one bullet a character
// and never gives its text to the clipboard.
//
// Keys in a text: Shift with the arrows, Home and End selects; Ctrl+A
// selects all; Ctrl+C (Ctrl+Insert) copies and Ctrl+X cuts the selection
// to the CLIPBOARD, and a selection made goes to the PRIMARY selection, as
// GTK's entries do. In a textarea Enter inserts a line break once the
// "keydown" (delivered to the textarea, bubbling) was not taken, the arrows
// Up and Down move between lines, and Ctrl+Enter submits as Enter does in
// a single-line input. A checkbox or radio toggles on a click (on it or
// its <label>) or the space bar or Enter, and the arrow keys move a radio's
// check and the focus round the radios of its name (a click on the next
// one); a select opens its list of
// options (a menu as GTK's combo boxes show it) on a click, the space bar,
// Enter, Alt+Down or F4, and Up, Down, Home and End choose without it.
// Disabled controls take neither the focus nor input; read-only ones take
// the focus but no change.
//
// Events to the element (and, bubbling, its ancestors): "focus" and "blur";
// "input" after each edit (typing, deleting, pasting with Ctrl+V or
// Shift+Insert, cutting); "change" when the focus leaves an input edited
// since it came, or Enter (Ctrl+Enter in a textarea) is pressed in it, and
// at once when the user checks a checkbox or radio or chooses an option;
// "submit" after Enter in an input or Ctrl+Enter in a textarea; "click"
// when Enter or the space bar is pressed on a focused button, checkbox,
// radio or tabindex element (with the data {keyboard: true}, where a
// pointer's click has its point). None carries the text: scripts read the
// value (checked, selectedIndex).
//
// Keys go to the scripts ("keydown", "keyup") at the focused element,
// bubbling up to the root: an element that has only its tabindex (a list
// box, a row) hears every key first, and Enter, the space bar and the
// arrows do the engine's part only when no listener took them; a control
// hears the keys it does not take itself.
//
// Focus (Focus.cpp): Tab and Shift+Tab go over the focusable elements in
// document order (inputs other than hidden ones, buttons, <a href>,
// selects, textareas, any element with a tabindex of 0 or more; disabled
// ones and those in a disabled fieldset never; a negative tabindex only by
// script). A list (role "listbox", "menu" or "menubar") is one stop: its
// items (its focusable elements, or those with role "option" or
// "menuitem") are walked with the arrow keys, Home and End. A popup that
// holds such a list (a menu) takes the focus to its first item when it
// shows; Enter on a menu item clicks it and closes its menu (an
// auto-dismissed popup), Escape closes it, and the focus goes back to
// where it was before. Enter on a link
// clicks it and, unless a listener took the click, opens it. The engine
// draws a ring round an element that got the focus from the keyboard (and
// round a focused text input however it came), and the element then has
// the attribute "focus-visible" for documents to style. The focused
// element's label goes to the accessible name of the window's drawing area
// (for screen readers) as it moves.
//
// GTK main thread, owned by its EngineWindow.
//
// Where the members are defined:
//   Inputs.cpp  the focus itself, form controls, their keys, drawing and events
//   Focus.cpp   Tab stops, lists and their keys, keyboard activation, the ring,
//               the accessible name

#include "UIEngine/Dom.h"
#include "UIEngine/TextEdit.h"
#include "UIValue/Value.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;
typedef struct _GtkWidget GtkWidget;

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
  // Where the scripts get a key no control took: the focused element
  // (shown in the view or its popup), else null for the document's root.
  // offered: the last onKey gave the key to the scripts already (an
  // element that has only its tabindex hears a key before the engine's
  // own use of it), so it is not given twice.
  DomNode* keyTarget();
  bool keyOffered() const { return m_keyOffered; }
  // A click on the node (null: nowhere), before it is delivered: the focus
  // goes to the focusable element at or above it, or leaves. extend: Shift
  // held, a text input that has the focus already extends its selection
  // from where it starts to the point.
  void onClick(DomNode* node, int x, int y, bool extend = false);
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
  // The ring shows round the focused element (see above).
  bool ringShown() const;
  // What a screen reader says of the element: its aria-label, the text of
  // what aria-labelledby names or of its <label>, its title or
  // placeholder, or its own text.
  std::string accessibleName(DomNode* node);

  // The current value of an input (its "value" attribute until edited or
  // set; a textarea's text; a select's chosen option's value), or the
  // attribute of another element.
  std::string valueOf(DomNode* node);
  void setValue(DomNode* node, const std::string& text);
  // A checkbox's or radio's state (its "checked" attribute until changed).
  bool checkedOf(DomNode* node);
  // user: by the user (tells "change"), else by a script (tells nothing).
  void setChecked(DomNode* node, bool on, bool user);
  // A select's chosen option (-1: none).
  int selectedOf(DomNode* node);
  void setSelected(DomNode* node, int index, bool user);
  // A click (not prevented) on the node: a checkbox or radio (or the one a
  // <label> names or holds) toggles, a select opens its list. True when a
  // control took it.
  bool activate(DomNode* node);
  // The main button moved held down: the selection of the text input the
  // press was in follows the pointer.
  void onDrag(int x, int y);
  // An element popup showed, or closed: a menu in it takes the focus, and
  // gives it back (see above).
  void popupShown(DomNode* root);
  void popupClosed(DomNode* root);
  // The list of options that shows (null: none); for tests.
  GtkWidget* openList() const { return m_menu; }

  static bool isTextInput(const DomNode* node);
  static bool isTextArea(const DomNode* node);
  // Either of the two above.
  static bool isEditable(const DomNode* node);
  static bool isPassword(const DomNode* node);
  static bool isCheck(const DomNode* node); // checkbox or radio
  // The next (dir 1) or previous (-1) radio of the node's name, round the
  // group, takes the focus and the check.
  void stepRadio(DomNode* node, int dir);
  static bool isSelect(const DomNode* node);

private:
  struct Field {
    TextEdit edit;
    bool dirty = false;   // edited or set: the attribute no longer counts
    bool changed = false; // edited since it got the focus
    int scroll = 0;       // pixels of text scrolled out at the left
    int scrollY = 0;      // a textarea's lines scrolled out at the top
    std::string source;   // the attribute (or textarea text) last taken
    bool checked = false, checkSet = false;
    int selected = -1;
    bool selectSet = false;
  };

  Field& field(DomNode* node);
  bool focusable(const DomNode* node) const;
  bool displayed(const DomNode* node);
  // Displayed in the view or in the popup that shows it.
  bool shown(const DomNode* node);
  bool inTabOrder(const DomNode* node);
  void moveFocus(bool back);
  // Focus.cpp: the Tab stops in document order (a list counts once).
  void tabStops(DomNode* node, std::vector<DomNode*>& out);
  // The list the element is an item of, or null; a list's items.
  DomNode* listOf(const DomNode* node) const;
  void listItems(DomNode* list, DomNode* node, std::vector<DomNode*>& out);
  // The arrows, Home and End in a list; true when they moved (or held) the focus.
  bool listKey(DomNode* node, unsigned keyval, bool down);
  // Enter or the space bar on a focused element that is no text input.
  void keyActivate(DomNode* node);
  // The "focus-visible" attribute and the accessible name follow the focus.
  void focusShown();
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
  // Keys of a focused checkbox, radio or select.
  bool choiceKey(DomNode* node, unsigned keyval, bool down, unsigned modifiers);
  // The text was edited: "input".
  void edited(DomNode* node, Field& f);
  // The selection moved: drawn, and offered as the PRIMARY selection.
  void selected(DomNode* node, Field& f);
  void copy(DomNode* node, Field& f);
  // A layout of the field's text as drawn (wrapped in a textarea).
  void setupLayout(PangoLayout* layout, DomNode* node, const std::string& text, const TextBox& box);
  // The caret to the character at the point (window coordinates).
  void caretAt(DomNode* node, Field& f, int x, int y, bool extend);
  // Up (-1) or Down (1) a line in a textarea, or to the start (-2) or end
  // (2) of the caret's line.
  void moveLine(DomNode* node, Field& f, int dir, bool extend);
  std::vector<DomNode*> options(DomNode* select);
  void openMenu(DomNode* select);
  void closeMenu();
  // Whether a positioned box drawn after the element covers the point; the
  // clip to the part of the element's border box nothing covers (false:
  // covered whole, nothing to draw).
  bool coveredAt(DomNode* node, int x, int y);
  bool clipUncovered(cairo_t* cr, DomNode* node, const TextBox& box);
  void drawCheck(cairo_t* cr, DomNode* node, const TextBox& box);
  void drawSelect(cairo_t* cr, DomNode* node, const TextBox& box);

public:
  // The clipboard's text for the element with that uid (GTK callback).
  void pasted(uint32_t uid, const std::string& text);

private:
  void drawField(cairo_t* cr, DomNode* node, Field& f, const TextBox& box);

  EngineWindow& m_window;
  DomNode* m_focus = nullptr; // holds a reference
  std::unordered_map<uint32_t, std::unique_ptr<Field>> m_fields;
  bool m_windowFocused = false;
  bool m_byKeyboard = false; // the focus came by Tab or an arrow key
  // Popups whose menu took the focus, with the element that had it (a
  // reference each; the second may be null).
  std::vector<std::pair<DomNode*, DomNode*>> m_openers;
  DomNode* m_marked = nullptr; // has "focus-visible"; holds a reference
  uint32_t m_announced = 0;    // the uid whose name the drawing area has
  PangoContext* m_pango = nullptr;
  GtkWidget* m_menu = nullptr; // a select's open list
  uint32_t m_dragUid = 0;      // the text input a press began in
  bool m_keyOffered = false;   // see keyOffered()
public:
  // The list's item for that option was chosen (GTK callback).
  void chose(uint32_t uid, int index);
  void menuClosed(GtkWidget* menu);

private:
};

} // namespace engine
} // namespace sciter
