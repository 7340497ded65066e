#pragma once

// The text of one input (single-line, or a textarea's lines) with its caret
// and selection: what typing, Backspace, Delete, the arrows, Home and End
// (with Shift: extending the selection) do to it. No drawing, no GTK: the
// input elements of a window (UIEngine/Inputs.h) keep one each.

#include <cstddef>
#include <string>

namespace sciter {
namespace engine {

class TextEdit {
public:
  TextEdit() = default;
  // Secrets (password fields) leave no copy behind in freed memory: the
  // text is wiped before its storage goes.
  ~TextEdit();
  TextEdit(const TextEdit&) = delete;
  TextEdit& operator=(const TextEdit&) = delete;

  enum Key { Left, Right, Home, End, Backspace, Delete };

  // UTF-8; the caret counts characters (code points) from the start.
  const std::string& text() const { return m_text; }
  size_t caret() const { return m_caret; }
  size_t length() const { return m_length; }
  // The selection runs between the anchor and the caret (empty when they
  // meet); typing, pasting and the deleting keys replace it.
  size_t anchor() const { return m_anchor; }
  bool hasSelection() const { return m_anchor != m_caret; }
  // The selection's character range, from <= to.
  void selection(size_t& from, size_t& to) const;
  std::string selectedText() const;
  void selectAll();
  void select(size_t from, size_t to);
  // Line breaks are kept (a textarea) instead of becoming blanks; set
  // before the text.
  void setMultiLine(bool on) { m_multiLine = on; }
  bool multiLine() const { return m_multiLine; }

  // Replaces the text (invalid UTF-8 is cut at its first bad byte, line
  // breaks become blanks); the caret goes to its end.
  void setText(const std::string& text);
  // Inserts at the caret what fits under the maximum length (0: none);
  // false when nothing changed.
  bool insert(const std::string& text);
  // An editing key; true when the text changed (caret moves alone give
  // false). extend: a move carries the selection along (Shift).
  bool key(Key k, bool extend = false);
  // Places the caret (clamped to the text); extend keeps the anchor.
  void setCaret(size_t at, bool extend = false);
  // Removes the selection; false when there was none.
  bool removeSelection();
  // Characters at most; a longer text is kept as it is.
  void setMaxLength(size_t n) { m_max = n; }
  // Wipes the text.
  void clear();

  // The byte offset of a character index.
  size_t byteAt(size_t index) const;

private:
  // Takes the new text and wipes the given string.
  void replace(std::string& text);

  std::string clean(const std::string& text) const;
  // Removes the characters [from, to); the caret goes to from.
  bool erase(size_t from, size_t to);

  std::string m_text;
  size_t m_caret = 0;
  size_t m_anchor = 0;
  bool m_multiLine = false;
  size_t m_length = 0;
  size_t m_max = 0;
};

// Cuts the text at its first invalid UTF-8 byte and turns control
// characters (line breaks, tabs) into blanks.
std::string sanitizeLine(const std::string& text);
// The same keeping line breaks (CR LF and CR become LF).
std::string sanitizeLines(const std::string& text);

} // namespace engine
} // namespace sciter
