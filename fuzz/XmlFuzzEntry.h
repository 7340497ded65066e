#pragma once

// The work of the XML fuzz target, shared with the test that replays its seed
// corpus. xmlFuzzOne() parses the input several ways and returns false when an
// invariant broke; crashes, leaks and out-of-bounds reads are left to the
// sanitizers.

#include "Exception/Exception.h"
#include "Utils/EString.h"
#include "XML/Encode.h"
#include "XML/InputStream.h"
#include "XML/Listener.h"
#include "XML/Parser.h"
#include "XML/XMLException.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vxfuzz {

struct XmlEvent {
  char kind; // 's' start, 'e' end, 't' text
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::string text;
  bool operator==(const XmlEvent& o) const {
    return kind == o.kind && name == o.name && attrs == o.attrs && text == o.text;
  }
};

// Records the events of the whole document.
class XmlRecorder : public XML::Listener {
public:
  void addChar(char c) override {
    if (events.empty() || events.back().kind != 't') events.push_back(XmlEvent{'t', {}, {}, {}});
    events.back().text += c;
  }
  XML::Listener* startTag(std::string& name, XML::AttributesStorage& attrs) override {
    XmlEvent e{'s', name, {}, {}};
    for (const auto& a : attrs)
      e.attrs.emplace_back(a.name, a.value);
    events.push_back(std::move(e));
    ++depth;
    return nullptr;
  }
  bool endTag(std::string& name) override {
    events.push_back(XmlEvent{'e', name, {}, {}});
    return --depth == 0;
  }
  void destroyXMLListener() override {}

  std::vector<XmlEvent> events;
  int depth = 0;
};

// Characters one by one through the generic stream path.
class XmlOneByOne : public XML::InputStream {
public:
  XmlOneByOne(const char* p, size_t n) : m_p(p), m_n(n) {}
  const char* getStreamName() const override { return "XML Data"; }
  int read(char* c) override {
    if (m_i >= m_n) return 0;
    *c = m_p[m_i++];
    return 1;
  }

private:
  const char* m_p;
  size_t m_n;
  size_t m_i = 0;
};

struct XmlRun {
  std::vector<XmlEvent> events;
  bool ok = false;
  std::string outcome; // result or error text
};

inline XmlRun xmlRun(const char* p, size_t n, bool viaStream) {
  XmlRun r;
  XmlRecorder root;
  XML::Parser parser;
  try {
    int res;
    if (viaStream) {
      XmlOneByOne in(p, n);
      res = parser.parse(&in, &root);
    } else {
      res = static_cast<int>(parser.parseStr(p, static_cast<unsigned>(n), &root));
    }
    r.ok = true;
    r.outcome = std::to_string(res);
  } catch (const Exception& e) {
    r.outcome = std::string(e.name()) + ": " + e.what();
  }
  r.events = std::move(root.events);
  return r;
}

// A handler that drives the stack: nested handlers, replacing handlers and
// both skippers, chosen by the element names; it reads every attribute with
// every getter.
class XmlStackDriver : public XML::Listener {
public:
  XmlStackDriver(int& alive, bool owned) : m_alive(alive), m_owned(owned) { ++m_alive; }
  ~XmlStackDriver() override { --m_alive; }

  void onFirstTag(std::string& name, XML::AttributesStorage& attrs) override {
    m_depth = 1;
    touch(name, attrs);
  }
  XML::Listener* startTag(std::string& name, XML::AttributesStorage& attrs) override;
  bool endTag(std::string&) override { return --m_depth <= 0; }
  void destroyXMLListener() override {
    if (m_owned) delete this;
  }

private:
  static void touch(const std::string& name, XML::AttributesStorage& attrs) {
    XML::AttributesStorage copy(attrs);
    std::string dumped;
    copy.dumpTo(dumped);
    for (const auto& a : attrs) {
      attrs.isPresent(a.name);
      attrs.isEq(a.name, name);
      attrs.getU64(a.name, 0);
      try {
        attrs.getInt(a.name, 0);
      } catch (const XML::XMLException&) {
      }
      try {
        attrs.getUnsigned(a.name);
      } catch (const XML::XMLException&) {
      }
      try {
        attrs.getFloat(a.name, 0.f);
      } catch (const XML::XMLException&) {
      }
      try {
        attrs.getBool(a.name, "true", "false");
      } catch (const XML::XMLException&) {
      }
    }
    try {
      attrs.getString("id");
    } catch (const XML::XMLException&) {
    }
    XML::strDecode(XML::strEncode(name));
  }

  int& m_alive;
  bool m_owned;
  int m_depth = 0;
};

// Takes the place of the handler that returned it.
class XmlReplacer : public XmlStackDriver {
public:
  explicit XmlReplacer(int& alive) : XmlStackDriver(alive, true) {}
  bool isReplace() override { return true; }
};

inline XML::Listener* XmlStackDriver::startTag(std::string& name, XML::AttributesStorage& attrs) {
  touch(name, attrs);
  switch (name[0]) {
  case 's':
    return new XML::SkipTag(name);
  case 'o':
    return new XML::SkipOneTag(name, nullptr, 0x10000);
  case 'n':
    return new XmlStackDriver(m_alive, true);
  case 'r':
    return new XmlReplacer(m_alive);
  default:
    ++m_depth;
    return nullptr;
  }
}

// The document rebuilt from its events: parsing it again gives the same
// events.
inline std::string xmlRebuild(const std::vector<XmlEvent>& events) {
  std::string out;
  for (const XmlEvent& e : events) {
    if (e.kind == 's') {
      out += '<';
      out += e.name;
      for (const auto& a : e.attrs) {
        out += ' ';
        out += a.first;
        out += "=\"";
        XML::appendEncode(out, Utils::EString(a.second));
        out += '"';
      }
      out += '>';
    } else if (e.kind == 'e') {
      out += "</";
      out += e.name;
      out += '>';
    } else {
      out += e.text;
    }
  }
  return out;
}

inline bool xmlFuzzOne(const uint8_t* data, size_t size) {
  if (size > 1u << 20) return true;
  const char* p = reinterpret_cast<const char*>(data);

  // The memory fast path and the generic stream path agree.
  XmlRun mem = xmlRun(p, size, false);
  XmlRun stream = xmlRun(p, size, true);
  if (!(mem.events == stream.events) || mem.ok != stream.ok || mem.outcome != stream.outcome)
    return false;

  // A complete document rebuilt from its events gives the same events.
  if (mem.ok && !mem.events.empty()) {
    std::string again = xmlRebuild(mem.events);
    XmlRun re = xmlRun(again.data(), again.size(), false);
    if (!re.ok || !(re.events == mem.events)) return false;
  }

  // The handler stack under nested, replacing and skipping handlers releases
  // every handler it was given, whatever the outcome.
  int alive = 0;
  {
    XmlStackDriver root(alive, false);
    {
      XML::Parser parser;
      parser.setMaxDepth(64);
      try {
        parser.parseStr(p, static_cast<unsigned>(size), &root);
      } catch (const Exception&) {
      }
    }
    if (alive != 1) return false;
  }
  return alive == 0;
}

} // namespace vxfuzz
