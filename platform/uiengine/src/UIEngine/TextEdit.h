#pragma once

// The text of one single-line input and its caret: what typing, Backspace,
// Delete, the arrows, Home and End do to it. No drawing, no GTK: the input
// elements of a window (UIEngine/Inputs.h) keep one each.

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

  // Replaces the text (invalid UTF-8 is cut at its first bad byte, line
  // breaks become blanks); the caret goes to its end.
  void setText(const std::string& text);
  // Inserts at the caret what fits under the maximum length (0: none);
  // false when nothing changed.
  bool insert(const std::string& text);
  // An editing key; true when the text changed (caret moves alone give
  // false, see moved()).
  bool key(Key k);
  // Places the caret (clamped to the text).
  void setCaret(size_t at);
  // Characters at most; a longer text is kept as it is.
  void setMaxLength(size_t n) { m_max = n; }
  // Wipes the text.
  void clear();

  // The byte offset of a character index.
  size_t byteAt(size_t index) const;

private:
  // Takes the new text and wipes the given string.
  void replace(std::string& text);

  std::string m_text;
  size_t m_caret = 0;
  size_t m_length = 0;
  size_t m_max = 0;
};

// Cuts the text at its first invalid UTF-8 byte and turns control
// characters (line breaks, tabs) into blanks.
std::string sanitizeLine(const std::string& text);

} // namespace engine
} // namespace sciter
