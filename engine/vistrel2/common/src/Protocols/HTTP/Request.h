#pragma once

// The header of a received HTTP request: method and target.

#include "Protocols/HTTP/Header.h"
#include "Protocols/HTTP/RequestType.h"

namespace Protocols {
namespace HTTP {

class Request : public Header {
public:
  Request() : type(static_cast<RequestType>(0)) {}
  ~Request() override;

  // "METHOD target version"; only GET and POST are accepted.
  void applyFirstLine(Utils::EString& line) override;

  RequestType type;        // 0 until parsed
  Utils::EString location; // the request target, a view into the parsed text
};

} // namespace HTTP
} // namespace Protocols
