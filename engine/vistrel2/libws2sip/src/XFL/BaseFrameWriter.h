#pragma once

// Builds the text of the next XFL frame. The first 64 characters of `text`
// are kept free for the frame header, so a frame is finished without moving
// its body; the layer above appends its elements and calls doFlush().

#include "Utils/EString.h"

#include <string>

namespace XFL {

class BaseSession;

class BaseFrameWriter {
public:
  static constexpr unsigned HeaderArea = 64;

  explicit BaseFrameWriter(BaseSession& session);
  virtual ~BaseFrameWriter();

  // prefix (` name="` by convention), the XML-encoded value, '"'.
  void appendAttr(const Utils::EString& prefix, const Utils::EString& value);
  void appendAttr(const Utils::EString& prefix, int value);
  void appendAttr(const Utils::EString& prefix, unsigned value);
  void appendAttr(const Utils::EString& prefix, unsigned long value);
  // "/>".
  void closeTag();
  // Numbers the frame, hands it to the session and starts the next one.
  void doFlush();

  // The body written since the last flush.
  Utils::EString body() const {
    return Utils::EString(text.data() + HeaderArea,
                          static_cast<unsigned>(text.size() - HeaderArea));
  }

  BaseSession& session;
  std::string text;
};

// "</frame>".
extern const Utils::ConstString XFLFrameEnd;

} // namespace XFL
