/*
 * Maps a method number to its word; the parameter is a plain unsigned, so a number outside the
 * enum is accepted and takes the default branch.
 */
#include "Protocols/HTTP/RequestType.h"

namespace Protocols {
namespace HTTP {

const char* requestTypeName(unsigned type) {
  switch (type) {
  case Get:
    return "GET";
  case Post:
    return "POST";
  case Head:
    return "HEAD";
  case Put:
    return "PUT";
  case Delete:
    return "DELETE";
  case Connect:
    return "CONNECT";
  case Options:
    return "OPTIONS";
  case Trace:
    return "TRACE";
  case Patch:
    return "PATCH";
  default:
    return "UNKNOWN";
  }
}

} // namespace HTTP
} // namespace Protocols
