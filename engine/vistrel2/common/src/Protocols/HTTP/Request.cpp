/*
 * Splits a request's first line at spaces into three parts and keeps the method and target,
 * raising on a different shape or method.
 */
#include "Protocols/HTTP/Request.h"

#include "Exception/Exception.h"
#include "Log/Log.h"

#include <string>
#include <vector>

namespace Protocols {
namespace HTTP {

Request::~Request() = default;

void Request::applyFirstLine(Utils::EString& line) {
  std::vector<Utils::EString> parts;
  line.split(' ', parts, false, 3);
  // "GET /a HTTP/1.1" gives three parts; "GET /a" gives two and raises.
  if (parts.size() != 3) Exception::raise("Bad first line '" + line.str() + "' in HTTP request");
  if (parts[0] == "GET")
    type = Get;
  else if (parts[0] == "POST")
    type = Post;
  else
    Exception::raise("Bad method '" + parts[0].str() + "' in initial line '" + line.str() + "'");
  location = parts[1];
  VXLOGS(Log::DBG, "Requested Location: " << location);
}

} // namespace HTTP
} // namespace Protocols
