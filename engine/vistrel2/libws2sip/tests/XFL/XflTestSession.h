#pragma once

// A small session layer on XFL for the tests: messages are <m v="..."/>
// elements; the parser collects their values in arrival order (on the
// session's thread; waited for from any).

#include "XFL/BaseFrameParser.h"
#include "XFL/BaseFrameWriter.h"
#include "XFL/WSProtocol.h"
#include "XFL/WSSession.h"
#include "XML/AttributesStorage.h"
#include "support/Transcript.h"

#include <string>
#include <vector>

namespace XflTest {

class MsgParser : public XFL::BaseFrameParser {
public:
  using XFL::BaseFrameParser::BaseFrameParser;
  XML::Listener* onL1FrameTag(std::string& name, XML::AttributesStorage& attrs) override {
    if (name != "m") return panicSkipTag(name);
    delivered.add(attrs.getString("v"));
    ++depth;
    return nullptr;
  }
  void onL1FrameClosed(std::string& name) override { closed.push_back(name); }
  testsupport::Transcript delivered;
  std::vector<std::string> closed;
};

class MsgWriter : public XFL::BaseFrameWriter {
public:
  using XFL::BaseFrameWriter::BaseFrameWriter;
  void msg(const std::string& v, bool flush = true) {
    text += "<m";
    appendAttr(" v=\"", Utils::EString(v));
    closeTag();
    if (flush) doFlush();
  }
};

class MsgSession : public XFL::WSSession {
public:
  explicit MsgSession(bool client) : XFL::WSSession(client) {
    parser = new MsgParser(*this);
    writer = new MsgWriter(*this);
  }
  MsgParser& msgParser() { return *static_cast<MsgParser*>(parser); }
  MsgWriter& msgWriter() { return *static_cast<MsgWriter*>(writer); }
};

} // namespace XflTest
