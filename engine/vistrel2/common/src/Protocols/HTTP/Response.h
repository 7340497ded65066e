#pragma once

// The header of an HTTP response: status and reason phrase.

#include "Protocols/HTTP/Header.h"

namespace Protocols {
namespace HTTP {

class Response : public Header {
public:
  Response() : status(0) {}
  ~Response() override;

  // "version status [reason]"; the status must be three digits.
  void applyFirstLine(Utils::EString& line) override;

  unsigned status;       // 0 until parsed
  Utils::EString reason; // view into the parsed text; empty when absent
};

} // namespace HTTP
} // namespace Protocols
