#include "Protocols/HTTP/Response.h"

#include "Exception/Exception.h"

#include <vector>

namespace Protocols {
namespace HTTP {

Response::~Response() = default;

void Response::applyFirstLine(Utils::EString& line) {
  std::vector<Utils::EString> parts;
  line.split(' ', parts, false, 3);
  // The status decides success, redirects and authentication: take it only
  // when it is the three digits it must be.
  if (parts.size() < 2 || parts[1].length() != 3 || !parts[1].isNumber())
    Exception::raise("Bad first line '" + line.str() + "' in HTTP response");
  status = parts[1].toUnsigned();
  if (parts.size() > 2)
    reason = parts[2];
  else
    reason.clear();
}

} // namespace HTTP
} // namespace Protocols
