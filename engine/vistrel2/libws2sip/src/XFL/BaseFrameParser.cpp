/*
 * Turns the XML events of one received unit into envelope handling and calls on the subclass.
 * depth counts the open elements this listener has kept for itself: 0 before the top element, 1
 * inside it, 2 inside a kept child of the frame. startTag chooses the handler by depth, and endTag
 * counts back down and reports the end at 0. For a numbered frame the session decides whether its
 * content is processed or swallowed.
 */
#include "XFL/BaseFrameParser.h"

#include "Log/Log.h"
#include "Utils/EString.h"
#include "XFL/BaseSession.h"
#include "XML/Parser.h"

namespace XFL {

namespace {

const Utils::ConstString TagAck("ack");
const Utils::ConstString TagFrame("frame");
const Utils::ConstString AttrId("id");
const Utils::ConstString AttrAck("ack");
const Utils::ConstString AttrLrfId("lrfId");

bool is(const std::string& s, const Utils::ConstString& c) {
  return s.size() == c.length() && s.compare(0, s.size(), c.data(), c.length()) == 0;
}

} // namespace

BaseFrameParser::BaseFrameParser(BaseSession& session_)
    : session(&session_), depth(0), inFrame(false), skipTag(false, 1),
      skipOneTag(std::string(), nullptr, Log::WRN) {
  skipOneTag.autoDelete = false;
}

BaseFrameParser::~BaseFrameParser() = default;

void BaseFrameParser::destroyXMLListener() {}

void BaseFrameParser::parseFrame(void* data, unsigned size) {
  depth = 0;
  inFrame = true;
  m_text.clear();
  skipTag.depth = 1;
  XML::Parser parser;
  parser.parseStr(static_cast<const char*>(data), size, this);
}

XML::Listener* BaseFrameParser::startTag(std::string& name, XML::AttributesStorage& attrs) {
  if (depth == 0) {
    if (is(name, TagAck)) {
      session->onACKReceived(attrs.getUnsigned(AttrLrfId.str()));
      depth = 1;
      return nullptr;
    }
    if (is(name, TagFrame)) {
      unsigned id = attrs.getUnsigned(AttrId.str());
      unsigned ack = attrs.getUnsigned(AttrAck.str());
      // A frame with neither number bypasses the session: lastInId and the queue stay untouched
      // and no duplicate check applies.
      if (id != 0 || ack != 0) {
        if (!session->testIncomingFrame(id, ack)) {
          skipTag.depth = 1;
          return &skipTag;
        }
      } else {
        VXLOG(Log::DBG, "XFL::BaseFrameParser accept OOB frame");
      }
      inFrame = true;
      depth = 1;
      return nullptr;
    }
    return onL0Tag(name, attrs);
  }
  if (depth == 1) return onL1FrameTag(name, attrs);
  return panicSkipTag(name);
}

bool BaseFrameParser::endTag(std::string& name) {
  --depth;
  // The end tag of a kept child takes depth from 2 to 1 and is reported; the frame's own end tag
  // takes it to 0.
  if (depth == 1 && inFrame) onL1FrameClosed(name);
  return depth <= 0;
}

XML::Listener* BaseFrameParser::onL0Tag(std::string& name, XML::AttributesStorage&) {
  return panicSkipTag(name);
}

XML::Listener* BaseFrameParser::onL1XTag(std::string& name, XML::AttributesStorage&) {
  return panicSkipTag(name);
}

XML::Listener* BaseFrameParser::onL1FrameTag(std::string& name, XML::AttributesStorage&) {
  return panicSkipTag(name);
}

void BaseFrameParser::onL1FrameClosed(std::string&) {}

XML::Listener* BaseFrameParser::panicSkipTag(const std::string& name) {
  VXLOG(Log::PNC, "XFL::FrameParser skip tag [%s] on doc level %u (session %p)", name.c_str(),
        static_cast<unsigned>(depth), static_cast<void*>(session));
  // The one skipTag object serves every skipped element, so its count must be set again before
  // each use.
  skipTag.depth = 1;
  return &skipTag;
}

} // namespace XFL
