/*
 * Passes the reader's events to a stack of listeners, and holds the slower parts of the reader:
 * error reports and the decoding of escaped strings. parse() runs the shared loop with a
 * ListenerSink, whose calls end at the listener on top of the stack. Names and values travel in
 * m_name and m_value, which the loop fills before it reports the event. A listener returned for a
 * new container is pushed, and is popped and destroyed once it reports its own container closed.
 */
#include "JSON/Parser.h"
#include "JSON/SimpleParserRun.h"

#include "Exception/Exception.h"
#include "Utils/functions.h"

#include <cstdint>
#include <cstring>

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

// Tests the depth before lowering it: with one nested object open the depth is 2, so the first
// close gives false and leaves 1, and the next gives true.
bool Parser::Listener::jsonOnEntryClosed() {
  return depth-- == 1;
}

// ---- Parser (dispatch) ----

Parser::Parser(Listener* root) {
  // With a null root the stack stays empty, and the first event raises in top().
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
  // Kept in a local because the listener is still needed after it has left the stack.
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
  // Shows at most the last 16 characters of the input.
  unsigned n = m_total < 16 ? m_total : 16;
  Exception::raisef("JSON error: incomplete document, more chars required at position %u [%.*s]",
                    m_total, static_cast<int>(n), m_end - n);
}

void SimpleParser::badChar(const char* at, char expected) const {
  const char* cursor = at + 1;
  // The excerpt has up to ten characters ending with the bad one, then up to six more. For a bad
  // character at index 20, pos is 21 and the excerpt covers indexes 11 to 26.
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
  // Each half carries ten bits: D83D and DE00 give 0x3D << 10 | 0x200 = 0xF600, plus 0x10000 is
  // U+1F600.
  Utils::utf8_addUnicodeChar(out, (((cp & 0x3FF) << 10) | (low & 0x3FF)) + 0x10000);
}

void SimpleParser::loadEscapedString(StrBuf& buf, const char* p) {
  std::string& o = buf.own;
  // Keeps the plain text between the opening quote and the first backslash.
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
      // loadUnicodeChar() reads from m_cur and advances it, so the position is handed over and
      // taken back.
      m_cur = p;
      loadUnicodeChar(o);
      p = m_cur;
      break;
    default:
      o += e; // '"', '\\', '/' and any other character stand for themselves
      break;
    }
    const char* run = p;
    p = ReaderChars::scanString(p, m_end);
    if (p == m_end) incomplete();
    o.append(run, static_cast<size_t>(p - run));
    if (*p == '"') {
      m_cur = p + 1;
      // Set only after the last append, since growing the string can move its data.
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
    // The value itself is not passed on, as onValue() reads it from m_value; a null name marks an
    // array element.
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
