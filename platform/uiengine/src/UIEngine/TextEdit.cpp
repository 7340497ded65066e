/*
 * Edits the text of one input with its caret and selection, both counted in code points. Incoming
 * text is cleaned first; setText(), insert() and erase() then build a complete new string and hand
 * it to replace(), which swaps it in, wipes the old one and recounts the length. replace() merely
 * clamps the caret and the anchor, so its callers place them afterwards. Deleting keys and typing
 * over a selection both go through erase().
 */
#include "UIEngine/TextEdit.h"

#include <glib.h>

#include <string.h>

#include <algorithm>

namespace sciter {
namespace engine {

namespace {

void wipeString(std::string& s) {
  // Wiped before clear(), as size() is 0 afterwards. A plain memset on storage about to be freed
  // could be optimized away; explicit_bzero is not.
  if (!s.empty()) explicit_bzero(&s[0], s.size());
  s.clear();
  s.shrink_to_fit();
}

} // namespace

std::string sanitizeLine(const std::string& text) {
  const gchar* end = nullptr;
  // end becomes the first bad byte, or the end of the text when all of it is valid. With a length
  // given, a NUL byte counts as bad too.
  g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end);
  std::string out(text.data(), static_cast<size_t>(end - text.data()));
  // Going byte by byte cannot damage a character: in UTF-8 the bytes of a multi-byte character are
  // all 0x80 or above.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return out;
}

std::string sanitizeLines(const std::string& text) {
  const gchar* end = nullptr;
  g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end);
  std::string out;
  out.reserve(static_cast<size_t>(end - text.data()));
  for (const char* p = text.data(); p < end; ++p) {
    char c = *p;
    if (c == '\r') {
      // The CR of a CR LF pair is dropped and its LF is copied on the next round, so "a\r\nb\rc"
      // becomes "a\nb\nc".
      if (p + 1 < end && p[1] == '\n') continue;
      c = '\n';
    } else if (c != '\n' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)) {
      c = ' ';
    }
    out += c;
  }
  return out;
}

std::string TextEdit::clean(const std::string& text) const {
  return m_multiLine ? sanitizeLines(text) : sanitizeLine(text);
}

TextEdit::~TextEdit() {
  wipeString(m_text);
}

// The maximum length and the multi-line setting stay as they are.
void TextEdit::clear() {
  wipeString(m_text);
  m_caret = m_anchor = m_length = 0;
}

// Every change builds the new text in storage of its own and wipes the old
// one, so that no earlier state of a secret stays in freed memory.
void TextEdit::replace(std::string& text) {
  // Past the small-string buffer, so that moves hand over the storage
  // instead of copying the bytes.
  std::string fresh;
  fresh.reserve(std::max<size_t>(32, text.size()));
  fresh.assign(text);
  if (!text.empty()) explicit_bzero(&text[0], text.size());
  wipeString(m_text);
  m_text.swap(fresh);
  m_length = static_cast<size_t>(g_utf8_strlen(m_text.data(), static_cast<gssize>(m_text.size())));
  if (m_caret > m_length) m_caret = m_length;
  if (m_anchor > m_length) m_anchor = m_length;
}

// Walks the text from its start. In "aéb" index 2 gives byte 3, since é takes two bytes; an index
// at or past the length gives the end.
size_t TextEdit::byteAt(size_t index) const {
  if (index >= m_length) return m_text.size();
  return static_cast<size_t>(g_utf8_offset_to_pointer(m_text.data(), static_cast<glong>(index)) -
                             m_text.data());
}

void TextEdit::setText(const std::string& text) {
  std::string fresh = clean(text);
  replace(fresh);
  m_caret = m_anchor = m_length;
}

void TextEdit::selection(size_t& from, size_t& to) const {
  from = std::min(m_anchor, m_caret);
  to = std::max(m_anchor, m_caret);
}

std::string TextEdit::selectedText() const {
  size_t from = 0, to = 0;
  selection(from, to);
  const size_t a = byteAt(from), b = byteAt(to);
  return m_text.substr(a, b - a);
}

void TextEdit::selectAll() {
  m_anchor = 0;
  m_caret = m_length;
}

// from may be greater than to: the caret then stands before the anchor.
void TextEdit::select(size_t from, size_t to) {
  m_anchor = std::min(from, m_length);
  m_caret = std::min(to, m_length);
}

bool TextEdit::erase(size_t from, size_t to) {
  // Backspace at the start, Delete at the end and an empty selection all end here.
  if (from >= to) return false;
  const size_t a = byteAt(from), b = byteAt(to);
  std::string next;
  // Reserved at once, since growing in steps would free buffers still holding parts of the text.
  next.reserve(m_text.size());
  next.append(m_text, 0, a).append(m_text, b, std::string::npos);
  replace(next);
  m_caret = m_anchor = from;
  return true;
}

bool TextEdit::removeSelection() {
  size_t from = 0, to = 0;
  selection(from, to);
  return erase(from, to);
}

bool TextEdit::insert(const std::string& text) {
  std::string add = clean(text);
  // What is typed over a selection replaces it (even when it is cut to
  // nothing by the maximum length, as in GTK's entries).
  const bool removed = !add.empty() && removeSelection();
  size_t n = static_cast<size_t>(g_utf8_strlen(add.data(), static_cast<gssize>(add.size())));
  // m_length is already without the selection here. With a maximum of 5, four characters left and
  // "xyz" to add, n drops from 3 to 1 and only "x" goes in.
  if (m_max && m_length + n > m_max) {
    n = m_length >= m_max ? 0 : m_max - m_length;
    add.resize(static_cast<size_t>(g_utf8_offset_to_pointer(add.data(), static_cast<glong>(n)) -
                                   add.data()));
  }
  if (n == 0) {
    wipeString(add);
    return removed;
  }
  const size_t at = byteAt(m_caret);
  std::string next;
  next.reserve(m_text.size() + add.size());
  next.append(m_text, 0, at).append(add).append(m_text, at, std::string::npos);
  explicit_bzero(&add[0], add.size());
  const size_t caret = m_caret + n;
  replace(next);
  m_caret = m_anchor = caret;
  return true;
}

bool TextEdit::key(Key k, bool extend) {
  size_t from = 0, to = 0;
  selection(from, to);
  switch (k) {
  case Left:
    // Without Shift a selection collapses to its start, as GTK does.
    if (!extend && hasSelection())
      setCaret(from);
    else
      setCaret(m_caret > 0 ? m_caret - 1 : 0, extend);
    return false;
  case Right:
    if (!extend && hasSelection())
      setCaret(to);
    else
      setCaret(m_caret < m_length ? m_caret + 1 : m_length, extend);
    return false;
  // Home and End go to the ends of the whole text, in a multi-line one too.
  case Home:
    setCaret(0, extend);
    return false;
  case End:
    setCaret(m_length, extend);
    return false;
  case Backspace:
    if (removeSelection()) return true;
    return erase(m_caret > 0 ? m_caret - 1 : 0, m_caret);
  case Delete:
    if (removeSelection()) return true;
    return erase(m_caret, m_caret < m_length ? m_caret + 1 : m_length);
  }
  return false;
}

void TextEdit::setCaret(size_t at, bool extend) {
  m_caret = at > m_length ? m_length : at;
  if (!extend) m_anchor = m_caret;
}

} // namespace engine
} // namespace sciter
