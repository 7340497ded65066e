#pragma once

namespace Protocols {
namespace HTTP {

// HTTP request methods. Values outside the list print as "UNKNOWN".
enum RequestType : unsigned {
  Get = 1,
  Post = 2,
  Head = 3,
  Put = 4,
  Delete = 5,
  Connect = 6,
  Options = 7,
  Trace = 8,
  Patch = 9,
};

// The method word ("GET", ...), or "UNKNOWN".
const char* requestTypeName(unsigned type);

} // namespace HTTP
} // namespace Protocols
