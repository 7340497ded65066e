#pragma once

// Line-oriented HTTP header parsing. A header block is cut into lines by the
// base class; the first line goes to applyFirstLine, every "name: value" line
// to addParam. Parsed fields are views into the caller's bytes.

#include "Utils/LbLParser.h"

namespace Protocols {
namespace HTTP {

class Header : public Utils::LbLParser {
public:
  Header() : firstLinePending(true) {}
  ~Header() override;

  void addLine(Utils::EString& line) override;
  // The request or status line.
  virtual void applyFirstLine(Utils::EString& line) = 0;
  // One field, name and value trimmed. Does nothing here.
  virtual void addParam(Utils::EString& name, Utils::EString& value);

  // The length of the header block at the start of data, up to and including
  // the empty line that ends it; 0 while the block is not complete yet. A
  // final line break that may still be followed by its LF (the data end with
  // CR) is not complete: that LF belongs to the header, not to the body.
  static unsigned getHeaderSize(const void* data, unsigned len);

  bool firstLinePending;
};

} // namespace HTTP
} // namespace Protocols
