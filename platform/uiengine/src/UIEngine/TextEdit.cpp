#include "UIEngine/TextEdit.h"

#include <glib.h>

#include <string.h>

#include <algorithm>

namespace sciter {
namespace engine {

namespace {

void wipeString(std::string& s) {
  if (!s.empty()) explicit_bzero(&s[0], s.size());
  s.clear();
  s.shrink_to_fit();
}

} // namespace

std::string sanitizeLine(const std::string& text) {
  const gchar* end = nullptr;
  g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end);
  std::string out(text.data(), static_cast<size_t>(end - text.data()));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return out;
}

TextEdit::~TextEdit() {
  wipeString(m_text);
}

void TextEdit::clear() {
  wipeString(m_text);
  m_caret = m_length = 0;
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
}

size_t TextEdit::byteAt(size_t index) const {
  if (index >= m_length) return m_text.size();
  return static_cast<size_t>(g_utf8_offset_to_pointer(m_text.data(), static_cast<glong>(index)) -
                             m_text.data());
}

void TextEdit::setText(const std::string& text) {
  std::string clean = sanitizeLine(text);
  replace(clean);
  m_caret = m_length;
}

bool TextEdit::insert(const std::string& text) {
  std::string add = sanitizeLine(text);
  size_t n = static_cast<size_t>(g_utf8_strlen(add.data(), static_cast<gssize>(add.size())));
  if (m_max && m_length + n > m_max) {
    n = m_length >= m_max ? 0 : m_max - m_length;
    add.resize(static_cast<size_t>(g_utf8_offset_to_pointer(add.data(), static_cast<glong>(n)) -
                                   add.data()));
  }
  if (n == 0) {
    wipeString(add);
    return false;
  }
  const size_t at = byteAt(m_caret);
  std::string next;
  next.reserve(m_text.size() + add.size());
  next.append(m_text, 0, at).append(add).append(m_text, at, std::string::npos);
  explicit_bzero(&add[0], add.size());
  const size_t caret = m_caret + n;
  replace(next);
  m_caret = caret;
  return true;
}

bool TextEdit::key(Key k) {
  switch (k) {
  case Left:
    if (m_caret > 0) --m_caret;
    return false;
  case Right:
    if (m_caret < m_length) ++m_caret;
    return false;
  case Home:
    m_caret = 0;
    return false;
  case End:
    m_caret = m_length;
    return false;
  case Backspace:
  case Delete: {
    size_t from = k == Backspace ? m_caret - (m_caret > 0 ? 1 : 0) : m_caret;
    size_t to = k == Backspace ? m_caret : m_caret + (m_caret < m_length ? 1 : 0);
    if (from == to) return false;
    const size_t a = byteAt(from), b = byteAt(to);
    std::string next;
    next.reserve(m_text.size());
    next.append(m_text, 0, a).append(m_text, b, std::string::npos);
    replace(next);
    m_caret = from;
    return true;
  }
  }
  return false;
}

void TextEdit::setCaret(size_t at) {
  m_caret = at > m_length ? m_length : at;
}

} // namespace engine
} // namespace sciter
