#pragma once

// Reads one received XFL unit with the XML parser: applies the envelope
// (frame numbers, acknowledgements) to the session and hands the elements
// inside a frame to the subclass.

#include "XML/Listener.h"

#include <string>

namespace XFL {

class BaseSession;

class BaseFrameParser : public XML::Listener {
public:
  explicit BaseFrameParser(BaseSession& session);
  ~BaseFrameParser() override;

  // Parses one unit (one text message).
  void parseFrame(void* data, unsigned size);

  Listener* startTag(std::string& name, XML::AttributesStorage& attrs) override;
  bool endTag(std::string& name) override;
  // The parser lives inside its session.
  void destroyXMLListener() override;

  // A top-level element that is neither frame nor ack.
  virtual XML::Listener* onL0Tag(std::string& name, XML::AttributesStorage& attrs);
  virtual XML::Listener* onL1XTag(std::string& name, XML::AttributesStorage& attrs);
  // A direct child of the frame: return a listener that takes the element
  // over, or keep it (return null) after raising depth by one.
  virtual XML::Listener* onL1FrameTag(std::string& name, XML::AttributesStorage& attrs);
  // The end tag of a kept direct child of a frame.
  virtual void onL1FrameClosed(std::string& name);

  // Logs at PNC and swallows the element with all its content.
  XML::Listener* panicSkipTag(const std::string& name);

  BaseSession* session;
  int depth;
  bool inFrame;
  XML::SkipTag skipTag;
  XML::SkipOneTag skipOneTag;
};

} // namespace XFL
