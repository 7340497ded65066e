#pragma once

// The SDK's event-driven XML reader. It accepts one root element with start,
// end and empty-element tags, attributes in double quotes (entity-decoded),
// character data (passed on undecoded) and comments; comments and processing
// instructions (the XML declaration among them) may also stand before and
// after the root element and are skipped. DOCTYPE, CDATA sections and
// attribute values in apostrophes fail with a bad-character error.

#include "XML/AttributesStorage.h"
#include "XML/SAXStack.h"
#include "XML/StreemPosition.h"

#include <string>
#include <vector>

namespace XML {

class InputStream;
class Listener;

class Parser : private SAXStack::PreProcessor {
public:
  // Tags a plug-in may consume. The parser does not route tags to its
  // plug-ins by itself; they are kept for whoever installs them.
  class Plugin {
  public:
    Plugin();
    virtual ~Plugin();
    // True when the plug-in consumed the tag.
    virtual bool onTagStart(std::string& name, AttributesStorage& attrs, Parser* parser) = 0;
    virtual bool onTagEnd(std::string& name, Parser* parser) = 0;
    // Deletes the plug-in when `parser` owns it; otherwise nothing.
    virtual void destroyXMLPlugin(Parser* parser);

    Parser* owner = nullptr;
  };

  // Open elements deeper than this fail the document: the input comes from
  // peers, and each level costs memory.
  static constexpr unsigned DefaultMaxDepth = 512;

  Parser();
  ~Parser() override;

  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Parses a memory block (stream name "XML Data"); returns the offset of the
  // last character read.
  unsigned parseStr(const char* data, unsigned length, Listener* root);
  // Opens the file (throws Exception when it cannot) and parses it.
  unsigned parseFile(const char* path, Listener* root);
  // The parse proper: returns the offset of the last character read, -1 for
  // empty input. Errors are thrown (XML::XMLException or Exception). A parser
  // reads one document.
  int parse(InputStream* in, Listener* root);

  // A plug-in without an owner becomes owned by this parser.
  void addPlugin(Plugin* plugin);
  // Appends the other parser's plug-ins (not their ownership).
  void copyPlugins(Parser* other);

  void setMaxDepth(unsigned depth) { m_maxDepth = depth ? depth : 1; }
  unsigned maxDepth() const { return m_maxDepth; }

  SAXStack& stack() { return m_stack; }
  const StreemPosition& position() const { return m_position; }

private:
  template <class Src> friend class Reader;

  bool ppStartTag(std::string& name, AttributesStorage& attrs) override;
  bool ppStopTag(std::string& name) override;

  StreemPosition m_position;
  bool m_pendingNewLine = false;
  InputStream* m_input = nullptr;
  std::vector<Plugin*> m_plugins;
  unsigned m_maxDepth = DefaultMaxDepth;
  // Reused from tag to tag.
  AttributesStorage m_attrs;
  std::string m_tagName;
  std::string m_scratch;
  SAXStack m_stack;
};

} // namespace XML
