#pragma once

// The reader's main loop, shared by the listener dispatch (Parser.cpp) and
// the tree builder (Entry.cpp). A sink receives the events:
//   value(const Parser::StrBuf& value, EntryType type, const Utils::EString* name)
//   object(const Utils::EString* name), array(const Utils::EString* name)
//   closed()
// where name is null inside arrays. Only those two files include this.

#include "Exception/Exception.h"
#include "JSON/Parser.h"

namespace JSON {
namespace ReaderChars {

inline bool isBlank(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}
inline bool isDigit(char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}
inline bool isWordStart(char c) {
  return static_cast<unsigned char>((c | 0x20) - 'a') < 26 || c == '_';
}
inline bool isWordChar(char c) {
  return isWordStart(c) || isDigit(c);
}

} // namespace ReaderChars

inline void SimpleParser::skipBlanks() {
  while (m_cur != m_end && ReaderChars::isBlank(*m_cur))
    ++m_cur;
}

inline void SimpleParser::loadNumber(const char* first) {
  // Digits and dots as written; the text is not checked further.
  const char* p = first + 1;
  while (p != m_end && (ReaderChars::isDigit(*p) || *p == '.'))
    ++p;
  if (p == m_end) incomplete();
  m_value.view(first, static_cast<unsigned>(p - first));
  m_cur = p;
}

inline void SimpleParser::loadWord(StrBuf& buf, const char* first) {
  const char* p = first + 1;
  while (p != m_end && ReaderChars::isWordChar(*p))
    ++p;
  if (p == m_end) incomplete();
  buf.view(first, static_cast<unsigned>(p - first));
  m_cur = p;
}

template <class Sink> bool SimpleParser::run(const Utils::EString& text, Sink& sink) {
  using namespace ReaderChars;
  m_begin = text.data();
  m_total = text.length();
  if (!m_begin) m_total = 0;
  m_cur = m_begin;
  m_end = m_begin + m_total;
  m_open.clear();

  skipBlanks();
  if (m_cur == m_end) return false;
  const char* first = m_cur++;
  skipBlanks();
  enum State { MemberFirst, Member, ElementFirst, Element, After };
  State st;
  if (*first == '{') {
    st = MemberFirst;
  } else if (*first == '[') {
    st = ElementFirst;
    m_name.view(nullptr, 0);
  } else {
    badChar(first);
  }
  // The root container's contents go straight to the root listener.
  m_open.push_back(*first);

  for (;;) {
    const Utils::EString* name;
    if (st == After) {
      skipBlanks();
      if (m_cur == m_end) incomplete();
      const char* p = m_cur++;
      char kind = m_open.back();
      if (*p == ',') {
        st = kind == '{' ? Member : Element;
        continue;
      }
      if (*p != (kind == '{' ? '}' : ']')) badChar(p);
      sink.closed();
      m_open.pop_back();
      if (m_open.empty()) break;
      continue;
    }
    skipBlanks();
    if (m_cur == m_end) incomplete();
    if (st == MemberFirst || st == Member) {
      const char* k = m_cur++;
      if (*k == '"') {
        loadString(m_name);
      } else if (isWordStart(*k)) {
        loadWord(m_name, k);
      } else if (*k == '}' && st == MemberFirst) {
        sink.closed();
        m_open.pop_back();
        if (m_open.empty()) break;
        st = After;
        continue;
      } else {
        badChar(k);
      }
      skipBlanks();
      if (m_cur == m_end) incomplete();
      const char* colon = m_cur++;
      if (*colon != ':') badChar(colon, ':');
      skipBlanks();
      if (m_cur == m_end) incomplete();
      name = &m_name;
    } else {
      if (st == ElementFirst && *m_cur == ']') {
        ++m_cur;
        sink.closed();
        m_open.pop_back();
        if (m_open.empty()) break;
        st = After;
        continue;
      }
      name = nullptr;
    }
    // A value.
    const char* v = m_cur++;
    char c = *v;
    if (c == '"') {
      loadString(m_value);
      sink.value(m_value, EntryString, name);
      st = After;
    } else if (c == '-' || isDigit(c)) {
      loadNumber(v);
      sink.value(m_value, EntryNumber, name);
      st = After;
    } else if (isWordStart(c)) {
      loadWord(m_value, v);
      sink.value(m_value, detectEntryType(), name);
      st = After;
    } else if (c == '{' || c == '[') {
      if (m_open.size() >= m_maxDepth)
        Exception::raisef("JSON error: nesting deeper than %u levels at pos %u", m_maxDepth,
                          static_cast<unsigned>(v - m_begin + 1));
      if (c == '{') {
        sink.object(name);
        st = MemberFirst;
      } else {
        sink.array(name);
        st = ElementFirst;
      }
      m_open.push_back(c);
    } else {
      badChar(v);
    }
  }

  skipBlanks();
  if (m_cur != m_end) badChar(m_cur);
  if (!m_listeners.empty()) Exception::raise("Listeners remain after JSON was parsed");
  return true;
}

} // namespace JSON
