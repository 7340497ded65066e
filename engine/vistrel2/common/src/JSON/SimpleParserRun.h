#pragma once

// The reader's main loop, shared by the listener dispatch (Parser.cpp) and
// the tree builder (Entry.cpp). A sink receives the events:
//   value(const Parser::StrBuf& value, EntryType type, const Utils::EString* name)
//   object(const Utils::EString* name), array(const Utils::EString* name)
//   closed()
// where name is null inside arrays. Only those two files include this.

#include "Exception/Exception.h"
#include "JSON/Parser.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The first '"' or '\\' in [p, end), or end; 16 or eight bytes at a time. In each
// word the lowest flagged byte is exact (the zero-byte test only errs on
// bytes above a real match), and words are read little-endian.
inline const char* scanString(const char* p, const char* end) {
  constexpr uint64_t ones = 0x0101010101010101ULL;
  constexpr uint64_t highs = 0x8080808080808080ULL;
  constexpr uint64_t quotes = ones * '"';
  constexpr uint64_t backslashes = ones * '\\';
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "words are read little-endian");
#if defined(__SSE2__)
  // Sixteen bytes at a time where the processor has the instructions.
  const __m128i quote16 = _mm_set1_epi8('"');
  const __m128i backslash16 = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(v, quote16), _mm_cmpeq_epi8(v, backslash16))));
    if (m) return p + __builtin_ctz(m);
    p += 16;
  }
#endif
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    uint64_t x = w ^ quotes;
    uint64_t y = w ^ backslashes;
    uint64_t hit = (((x - ones) & ~x) | ((y - ones) & ~y)) & highs;
    if (hit) return p + (__builtin_ctzll(hit) >> 3);
    p += 8;
  }
  while (p != end && *p != '"' && *p != '\\')
    ++p;
  return p;
}

} // namespace ReaderChars

// Most strings have no escapes: found and viewed without a call.
inline void SimpleParser::loadString(StrBuf& buf) {
  const char* p = ReaderChars::scanString(m_cur, m_end);
  if (p != m_end && *p == '"') {
    buf.view(m_cur, static_cast<unsigned>(p - m_cur));
    m_cur = p + 1;
    return;
  }
  if (p == m_end) incomplete();
  loadEscapedString(buf, p);
}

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
