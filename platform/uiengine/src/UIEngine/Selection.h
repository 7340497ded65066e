#pragma once

// Selected text of a window's document (outside its inputs, which keep
// their own): a drag with the main button selects from the press to the
// pointer, a double click a word, a triple click the block's line of text.
// The selection goes to the PRIMARY selection when made, and to the
// CLIPBOARD on copy() (Ctrl+C, or "Copy" in the context menu the engine
// shows over a selection when the document does not take "contextmenu").
// Kept as places in the laid-out text: a new layout of the same document
// keeps it, a changed document drops it.
//
// GTK main thread, owned by its EngineWindow.

#include <cstddef>
#include <string>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _GtkWidget GtkWidget;
typedef struct _PangoContext PangoContext;

namespace sciter {
namespace engine {

class EngineWindow;
struct TextRun;

// A menu of the engine's that closed goes once GTK is done with it (the
// chosen item's "activate" comes after the menu's "deactivate").
void destroyClosedMenu(GtkWidget* menu);

class Selection {
public:
  explicit Selection(EngineWindow& window);
  ~Selection();
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;

  // Nothing selected (the document changed or went).
  void clear();
  // A press of the main button: clicks 1 starts a selection at the point
  // (extend: Shift held, the selection there is moves its end to the point
  // and follows the drag from there), 2 selects the word there, 3 its
  // block's text.
  void press(int x, int y, int clicks, bool extend = false);
  // The button moved held down.
  void drag(int x, int y);
  // The button went up: a selection made goes to PRIMARY.
  void release();
  bool empty() const;
  // The selected text: runs of one block joined, blocks by line breaks.
  std::string text();
  // To the CLIPBOARD; false when nothing is selected.
  bool copy();
  // The selection's highlight over the drawn document.
  void draw(cairo_t* cr);
  // Shows the "Copy" menu at the pointer; false when nothing is selected.
  bool showMenu();
  // The menu that shows (null: none); for tests.
  GtkWidget* menu() const { return m_menu; }
  void menuClosed(GtkWidget* menu);

private:
  struct Place {
    size_t run = 0;
    size_t offset = 0; // characters into the run
    bool operator<(const Place& o) const {
      return run < o.run || (run == o.run && offset < o.offset);
    }
    bool operator==(const Place& o) const { return run == o.run && offset == o.offset; }
  };
  // The place nearest the point; false when the document has no text.
  bool placeAt(const std::vector<TextRun>& runs, int x, int y, Place& out);
  // The pixel offset of a character in a run.
  int xOf(const TextRun& run, size_t offset);
  size_t offsetAt(const TextRun& run, int x);
  void ordered(Place& from, Place& to) const;
  void offerPrimary();
  void repaint();
  PangoContext* pango();

  EngineWindow& m_window;
  Place m_anchor, m_end;
  bool m_has = false;      // a selection (possibly empty) exists
  bool m_dragging = false; // the main button is held since a press
  PangoContext* m_pango = nullptr;
  GtkWidget* m_menu = nullptr;
  unsigned m_primaryIdle = 0;
};

} // namespace engine
} // namespace sciter
