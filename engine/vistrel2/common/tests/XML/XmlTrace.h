#pragma once

// Test helper: a root listener that writes every event as one line, so that
// a parse can be compared with an expected text.

#include "Exception/Exception.h"
#include "XML/Listener.h"
#include "XML/Parser.h"
#include "XML/XMLException.h"

#include <cstdio>
#include <string>

namespace xmltest {

// Printable form of a text: \n, \t, \\ and \xHH for other control bytes.
inline std::string escape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\\')
      out += "\\\\";
    else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else
      out += static_cast<char>(c);
  }
  return out;
}

// "start NAME a=[v] ..." / "text [...]" / "end NAME", one line each.
class TraceListener : public XML::Listener {
public:
  void addChar(char c) override { m_pending += c; }
  XML::Listener* startTag(std::string& name, XML::AttributesStorage& attrs) override {
    flush();
    trace += "start " + name;
    for (const XML::AttributesStorage::Attribute& a : attrs)
      trace += " " + a.name + "=[" + escape(a.value) + "]";
    trace += "\n";
    ++m_depth;
    return nullptr;
  }
  bool endTag(std::string& name) override {
    flush();
    trace += "end " + name + "\n";
    return --m_depth == 0;
  }
  void destroyXMLListener() override {}
  void flush() {
    if (m_pending.empty()) return;
    trace += "text [" + escape(m_pending) + "]\n";
    m_pending.clear();
  }

  std::string trace;

private:
  std::string m_pending;
  int m_depth = 0;
};

struct Outcome {
  std::string trace; // events, then "result N" or "error TEXT"
  bool xmlException = false;
};

inline Outcome runTrace(const std::string& doc, unsigned maxDepth = 0) {
  Outcome o;
  TraceListener root;
  {
    XML::Parser parser;
    if (maxDepth) parser.setMaxDepth(maxDepth);
    try {
      int r =
          static_cast<int>(parser.parseStr(doc.data(), static_cast<unsigned>(doc.size()), &root));
      root.flush();
      o.trace = root.trace + "result " + std::to_string(r) + "\n";
      return o;
    } catch (const XML::XMLException& e) {
      o.xmlException = true;
      root.flush();
      o.trace = root.trace + "error " + e.what() + "\n";
    } catch (const Exception& e) {
      root.flush();
      o.trace = root.trace + "error " + e.what() + "\n";
    }
  }
  return o;
}

} // namespace xmltest
