#include "JSON/Parser.h"
#include "JSON/SimpleParserRun.h"

#include "Exception/Exception.h"
#include "Utils/functions.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace JSON {

namespace {

inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace

// ---- Listener ----

void Parser::Listener::jsonDestroyListener() {
  delete this;
}

void Parser::Listener::jsonOnValue(const Utils::EString&, EntryType, const Utils::EString*) {}

Parser::Listener* Parser::Listener::jsonOnObject(const Utils::EString*) {
  ++depth;
  return nullptr;
}

Parser::Listener* Parser::Listener::jsonOnArray(const Utils::EString*) {
  ++depth;
  return nullptr;
}

bool Parser::Listener::jsonOnEntryClosed() {
  return depth-- == 1;
}

// ---- Parser (dispatch) ----

Parser::Parser(Listener* root) {
  if (root) m_listeners.push_back(root);
}

Parser::~Parser() {
  while (!m_listeners.empty()) {
    Listener* l = m_listeners.back();
    m_listeners.pop_back();
    l->jsonDestroyListener();
  }
}

Parser::Listener* Parser::top() const {
  if (m_listeners.empty()) Exception::raise("Parser::onValue() - empty listener");
  return m_listeners.back();
}

void Parser::onValue(EntryType type, bool inArray) {
  top()->jsonOnValue(m_value, type, inArray ? nullptr : &m_name);
}

void Parser::onObject(bool inArray) {
  if (Listener* l = top()->jsonOnObject(inArray ? nullptr : &m_name)) m_listeners.push_back(l);
}

void Parser::onArray(bool inArray) {
  if (Listener* l = top()->jsonOnArray(inArray ? nullptr : &m_name)) m_listeners.push_back(l);
}

void Parser::onEntryClosed() {
  Listener* l = top();
  if (l->jsonOnEntryClosed()) {
    m_listeners.pop_back();
    l->jsonDestroyListener();
  }
}

// ---- SimpleParser ----

SimpleParser::SimpleParser(Listener* root) : Parser(root) {}
SimpleParser::~SimpleParser() = default;

void SimpleParser::incomplete() const {
  unsigned n = m_total < 16 ? m_total : 16;
  Exception::raisef("JSON error: incomplete document, more chars required at position %u [%.*s]",
                    m_total, static_cast<int>(n), m_end - n);
}

void SimpleParser::badChar(const char* at, char expected) const {
  const char* cursor = at + 1;
  const char* from = cursor - m_begin > 10 ? cursor - 10 : m_begin;
  const char* to = m_end - cursor > 6 ? cursor + 6 : m_end;
  unsigned pos = static_cast<unsigned>(cursor - m_begin);
  int n = static_cast<int>(to - from);
  if (expected)
    Exception::raisef("JSON error: bad char '%c' at pos %u [%.*s], expected '%c'", *at, pos, n,
                      from, expected);
  Exception::raisef("JSON error: bad char '%c' at pos %u [%.*s]", *at, pos, n, from);
}

unsigned SimpleParser::loadHex4() {
  if (m_end - m_cur < 4) incomplete();
  unsigned v = 0;
  for (int i = 0; i < 4; ++i) {
    int d = hexValue(m_cur[i]);
    if (d < 0) badChar(m_cur + i);
    v = (v << 4) | static_cast<unsigned>(d);
  }
  m_cur += 4;
  return v;
}

void SimpleParser::loadUnicodeChar(std::string& out) {
  const char* first = m_cur;
  unsigned cp = loadHex4();
  if (cp < 0xD800 || cp > 0xDFFF) {
    Utils::utf8_addUnicodeChar(out, cp);
    return;
  }
  // A low surrogate never comes first.
  if (cp >= 0xDC00) badChar(first);
  // A high surrogate: the low half must follow as a second escape.
  if (m_cur == m_end) incomplete();
  if (*m_cur != '\\') badChar(m_cur, '\\');
  ++m_cur;
  if (m_cur == m_end) incomplete();
  if (*m_cur != 'u') badChar(m_cur, 'u');
  ++m_cur;
  first = m_cur;
  unsigned low = loadHex4();
  // Anything but a low surrogate would lose the character it stands for.
  if (low < 0xDC00 || low > 0xDFFF) badChar(first);
  Utils::utf8_addUnicodeChar(out, (((cp & 0x3FF) << 10) | (low & 0x3FF)) + 0x10000);
}

namespace {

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

} // namespace

void SimpleParser::loadString(StrBuf& buf) {
  const char* p = scanString(m_cur, m_end);
  if (p == m_end) incomplete();
  if (*p == '"') {
    // No escapes: a view into the input.
    buf.view(m_cur, static_cast<unsigned>(p - m_cur));
    m_cur = p + 1;
    return;
  }
  std::string& o = buf.own;
  o.assign(m_cur, static_cast<size_t>(p - m_cur));
  for (;;) {
    // p is at a backslash.
    if (++p == m_end) incomplete();
    char e = *p++;
    switch (e) {
    case 'b':
      o += '\b';
      break;
    case 'f':
      o += '\f';
      break;
    case 'n':
      o += '\n';
      break;
    case 'r':
      o += '\r';
      break;
    case 't':
      o += '\t';
      break;
    case 'u':
      m_cur = p;
      loadUnicodeChar(o);
      p = m_cur;
      break;
    default:
      o += e; // '"', '\\', '/' and any other character stand for themselves
      break;
    }
    const char* run = p;
    p = scanString(p, m_end);
    if (p == m_end) incomplete();
    o.append(run, static_cast<size_t>(p - run));
    if (*p == '"') {
      m_cur = p + 1;
      buf.viewOwn();
      return;
    }
  }
}

namespace {

// Hands the reader's events to the listener stack.
struct ListenerSink {
  Parser& p;
  void value(const Parser::StrBuf&, EntryType type, const Utils::EString* name) {
    p.onValue(type, !name);
  }
  void object(const Utils::EString* name) { p.onObject(!name); }
  void array(const Utils::EString* name) { p.onArray(!name); }
  void closed() { p.onEntryClosed(); }
};

} // namespace

bool SimpleParser::parse(const Utils::EString& text) {
  ListenerSink sink{*this};
  return run(text, sink);
}

} // namespace JSON
