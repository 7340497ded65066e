/*
 * Reads XML one character at a time and reports tags and text to the handlers on the parser's
 * stack. parse chooses a Reader over memory or over a stream, and run drives it, calling one read
 * method for each piece of markup after its '<'. The tag name, attributes and scratch buffer
 * belong to the Parser and are overwritten as reading goes on. The position is counted in the
 * Reader and stored back when parse ends, by return or by exception. Plugins are asked in the
 * order they were added until one claims the tag.
 */
#include "XML/Parser.h"

#include "XML/Encode.h"
#include "XML/FileInputStream.h"
#include "XML/InputStream.h"
#include "XML/Listener.h"
#include "XML/XMLException.h"

#include <typeinfo>

namespace XML {

namespace {

// Characters straight from memory (no virtual call per character).
struct MemorySource {
  const char* p;
  const char* end;
  bool next(char& c) {
    if (p == end) return false;
    c = *p++;
    return true;
  }
};

struct StreamSource {
  InputStream* in;
  bool next(char& c) { return in->read(&c) > 0; }
};

inline bool isBlank(char c) {
  // '\r' is not listed because getChar drops it before a caller can see it.
  return c == ' ' || c == '\n' || c == '\t';
}

inline bool isNameStart(char c) {
  // Only ASCII letters and '_' qualify, so a name starting with a byte above 0x7F is a bad
  // character.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

inline bool isNameChar(char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == ':';
}

} // namespace

// One run of the parser over one source. The position lives in locals while
// reading and is stored back into the parser at the end.
template <class Src> class Reader {
public:
  Reader(Parser& parser, Src src)
      : m_p(parser), m_stack(parser.m_stack), m_src(src), m_name(parser.m_stack.streamName()) {}

  int run(Listener* root);
  const Src& source() const { return m_src; }
  void store() {
    m_p.m_position = m_pos;
    m_p.m_pendingNewLine = m_pendingNewLine;
  }

private:
  bool getChar(char& c) {
    for (;;) {
      if (!m_src.next(c)) return false;
      // Counting starts from -1, so the first character is at 0. A dropped '\r' is counted too,
      // which keeps absPos in step with the source.
      ++m_pos.absPos;
      ++m_pos.linePos;
      if (c == '\r') continue; // never reaches a handler
      if (m_pendingNewLine) {
        ++m_pos.line;
        m_pos.linePos = 0;
        m_pendingNewLine = false;
      }
      if (c == '\n') m_pendingNewLine = true;
      return true;
    }
  }
  void needChar(char& c) {
    if (!getChar(c)) fail("end of input");
  }
  // From c on, the first character that is not white space (false at the end).
  bool skipEmpty(char& c) {
    // c must already hold a character; when it is not blank nothing is read.
    while (isBlank(c))
      if (!getChar(c)) return false;
    return true;
  }
  void waitChar(char& c) {
    if (!skipEmpty(c)) fail("end of input");
  }

  [[noreturn]] void fail(const char* message) { throw XMLException(message, m_name, m_pos); }
  [[noreturn]] void badChar(char c) { badCharAt(c, m_pos); }
  [[noreturn]] void badCharAt(char c, const StreemPosition& pos) {
    std::string msg = "Bad char '";
    msg += c;
    msg += '\'';
    throw XMLException(msg, m_name, pos);
  }

  char loadName(std::string& name, char c);
  void loadValue(std::string& value);
  void readComment();
  void readInstruction();
  void readTag(char c);
  void readEndTag();
  void readMarkupAfterRoot(char c);

  Parser& m_p;
  SAXStack& m_stack;
  Src m_src;
  const std::string& m_name;
  StreemPosition m_pos{1, -1, -1};
  bool m_pendingNewLine = false;
};

// Skips white space before the name and returns the first character after it, which has been
// consumed and must be handled by the caller: for an attribute that is '=' or a blank.
template <class Src> char Reader<Src>::loadName(std::string& name, char c) {
  waitChar(c);
  if (!isNameStart(c)) badChar(c);
  name.clear();
  name += c;
  for (;;) {
    needChar(c);
    if (!isNameChar(c)) return c;
    name += c;
  }
}

template <class Src> void Reader<Src>::loadValue(std::string& value) {
  // Taken as it stands up to the next double quote, then entity-decoded.
  std::string& raw = m_p.m_scratch;
  raw.clear();
  bool entities = false;
  char c;
  for (;;) {
    needChar(c);
    if (c == '"') break;
    if (c == '&') entities = true;
    raw += c;
  }
  value.clear();
  if (entities)
    appendDecode(value, raw);
  else
    value.swap(raw);
}

template <class Src> void Reader<Src>::readComment() {
  char c;
  needChar(c);
  // Only comments may follow "<!", so a DOCTYPE or CDATA section fails here on its first
  // character.
  if (c != '-') badChar(c);
  needChar(c);
  if (c != '-') badChar(c);
  // The fillers keep the opening dashes from counting towards the end, so "<!-->" does not close
  // the comment.
  char w0 = 'x', w1 = 'x', w2 = 'x';
  while (!(w0 == '-' && w1 == '-' && w2 == '>')) {
    w0 = w1;
    w1 = w2;
    needChar(w2);
  }
}

template <class Src> void Reader<Src>::readInstruction() {
  // "<?target ... ?>": the content is not interpreted.
  char c;
  needChar(c);
  std::string& target = m_p.m_scratch;
  c = loadName(target, c);
  // The character that ended the name may already be the closing '?', as in "<?x?>".
  char prev = c;
  for (;;) {
    needChar(c);
    if (prev == '?' && c == '>') return;
    prev = c;
  }
}

template <class Src> void Reader<Src>::readTag(char c) {
  AttributesStorage& attrs = m_p.m_attrs;
  // Done before anything is read, so the stored line is the one where the tag starts.
  attrs.reset(m_pos.line, m_name);
  std::string& name = m_p.m_tagName;
  c = loadName(name, c);
  // Checked before the handlers see the tag, so one nested too deep is never reported to them.
  if (m_stack.tagDepth() >= m_p.m_maxDepth)
    fail(("Element nesting deeper than " + std::to_string(m_p.m_maxDepth) + " levels").c_str());
  for (;;) {
    waitChar(c);
    if (c == '>') {
      m_stack.setPosition(m_pos);
      m_stack.startTag(name, attrs);
      return;
    }
    if (c == '/') {
      needChar(c);
      waitChar(c);
      if (c != '>') badChar(c);
      m_stack.setPosition(m_pos);
      // An empty element is reported as a start directly followed by an end, so handlers need no
      // special case for it.
      m_stack.startTag(name, attrs);
      m_stack.stopTag(name);
      return;
    }
    // The slot counts only after commit, once name and value have both been read.
    AttributesStorage::Attribute& a = attrs.appendSlot();
    c = loadName(a.name, c);
    waitChar(c);
    if (c != '=') badChar(c);
    needChar(c);
    waitChar(c);
    if (c != '"') badChar(c);
    loadValue(a.value);
    attrs.commit();
    needChar(c);
  }
}

template <class Src> void Reader<Src>::readEndTag() {
  std::string& name = m_p.m_tagName;
  // The blank makes loadName fetch the first character itself.
  char c = loadName(name, ' ');
  waitChar(c);
  if (c != '>') badChar(c);
  m_stack.setPosition(m_pos);
  m_stack.stopTag(name);
}

template <class Src> void Reader<Src>::readMarkupAfterRoot(char c) {
  // Only comments and processing instructions may follow the root element.
  StreemPosition lt = m_pos;
  if (c != '<') badChar(c);
  needChar(c);
  if (c == '!')
    readComment();
  else if (c == '?')
    readInstruction();
  else
    badCharAt('<', lt);
}

template <class Src> int Reader<Src>::run(Listener* root) {
  m_stack.pushListener(root);
  char c;
  // Empty or blank input gives false, which skips the loop and ends the run without an error.
  bool more = getChar(c) && skipEmpty(c);
  bool rootSeen = false;
  while (more) {
    // Can fail only ahead of the root element; the text loop below comes back here only with '<'
    // in c.
    if (c != '<') badChar(c);
    needChar(c);
    if (c == '!' || c == '?') {
      if (c == '!')
        readComment();
      else
        readInstruction();
      // Inside the root a comment or instruction falls through to the text loop instead, since
      // character data may follow it.
      if (!rootSeen && m_stack.tagDepth() == 0) {
        // Before the root element: comments and processing instructions
        // (the XML declaration among them) are skipped.
        more = getChar(c) && skipEmpty(c);
        continue;
      }
    } else if (c == '/') {
      readEndTag();
    } else {
      readTag(c);
      rootSeen = true;
    }
    // Also guards topListener below, which needs a handler on the stack.
    if (m_stack.tagDepth() == 0 || m_stack.handlersEmpty()) break;
    // Character data up to the next '<', each character to the handler on top.
    more = false;
    while (getChar(c)) {
      if (c == '<') {
        more = true;
        break;
      }
      // White space between tags is passed on as well, so handlers must expect it in their text.
      m_stack.topListener()->addChar(c);
    }
  }
  // After the document only white space, comments and processing
  // instructions.
  while (getChar(c) && skipEmpty(c))
    readMarkupAfterRoot(c);
  // Catches input that ran out in the text of an open element. If the handlers were all popped
  // early, the open depth is accepted.
  if (m_stack.tagDepth() != 0 && !m_stack.handlersEmpty()) fail("Handler stack not clean!");
  // The index of the last character read: "<a/>" returns 3 and empty input -1.
  return m_pos.absPos;
}

Parser::Plugin::Plugin() = default;
Parser::Plugin::~Plugin() = default;

void Parser::Plugin::destroyXMLPlugin(Parser* parser) {
  // A plugin may sit in several parsers through copyPlugins, so only its owner deletes it.
  if (parser && parser == owner) delete this;
}

Parser::Parser() = default;

Parser::~Parser() {
  std::vector<Plugin*> plugins;
  // Empties the member first, so a plugin that reaches back into the parser while being destroyed
  // finds no plugin list.
  plugins.swap(m_plugins);
  for (Plugin* p : plugins)
    p->destroyXMLPlugin(this);
}

void Parser::addPlugin(Plugin* plugin) {
  if (!plugin) return;
  // The first parser to add a plugin owns it; adding it elsewhere does not change that.
  if (!plugin->owner) plugin->owner = this;
  m_plugins.push_back(plugin);
}

// Copies pointers without ownership. The owning parser must outlive this one, whose destructor
// still calls every plugin in its list.
void Parser::copyPlugins(Parser* other) {
  if (other && other != this)
    m_plugins.insert(m_plugins.end(), other->m_plugins.begin(), other->m_plugins.end());
}

bool Parser::ppStartTag(std::string& name, AttributesStorage& attrs) {
  for (Plugin* p : m_plugins)
    if (p->onTagStart(name, attrs, this)) return true;
  return false;
}

bool Parser::ppStopTag(std::string& name) {
  for (Plugin* p : m_plugins)
    if (p->onTagEnd(name, this)) return true;
  return false;
}

unsigned Parser::parseStr(const char* data, unsigned length, Listener* root) {
  BufferInputStream in(data, length);
  return static_cast<unsigned>(parse(&in, root));
}

unsigned Parser::parseFile(const char* path, Listener* root) {
  FileInputStream in(path);
  in.open();
  return static_cast<unsigned>(parse(&in, root));
}

int Parser::parse(InputStream* in, Listener* root) {
  m_input = in;
  m_stack.setStreamName(in->getStreamName());
  m_position = StreemPosition(1, -1, -1);
  m_pendingNewLine = false;
  // Tests for the exact type because a derived class could override read, which direct memory
  // access would bypass.
  if (typeid(*in) == typeid(BufferInputStream)) {
    auto* mem = static_cast<BufferInputStream*>(in);
    const char* begin = mem->data();
    // Starts at the stream's current position, so bytes already read from it are not parsed again.
    Reader<MemorySource> r(*this, MemorySource{begin + mem->readPosition(), begin + mem->size()});
    // The stream's position follows the reader, whatever the outcome.
    struct Sync {
      Reader<MemorySource>& r;
      BufferInputStream* mem;
      const char* begin;
      ~Sync() {
        // sync is declared after r and therefore destroyed before it, so r can still be read here.
        r.store();
        mem->setReadPosition(static_cast<unsigned>(r.source().p - begin));
      }
    } sync{r, mem, begin};
    return r.run(root);
  }
  Reader<StreamSource> r(*this, StreamSource{in});
  struct Sync {
    Reader<StreamSource>& r;
    ~Sync() { r.store(); }
  } sync{r};
  return r.run(root);
}

} // namespace XML
