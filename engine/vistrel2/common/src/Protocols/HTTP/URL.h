#pragma once

// A parsed absolute URL ("scheme://host[:port][/path...]"). Every view points
// into the object's own copy of the text; copies and moves re-point them.

#include "Protocols/HTTP/RequestType.h"
#include "Utils/EString.h"

#include <string>

namespace Protocols {
namespace HTTP {

class URL {
public:
  URL();
  // Copies the text and parses it; raises "Malformed URL '%s'" (also for an
  // empty host and, with the user information masked, for a URL that carries
  // user information).
  explicit URL(const std::string& text);
  URL(const URL& other);
  URL(URL&& other);
  URL& operator=(const URL& other);
  URL& operator=(URL&& other);
  virtual ~URL();

  // Fills the views from `url`; raises "Malformed URL '%s'" (the views are
  // then empty).
  void parse();

  // out = the method word and one space ("GET ", ..., "UNKNOWN ").
  static void getRequestPrefix(RequestType type, std::string& out);
  // out = prefix, path (with a leading "/" when it has none), " HTTP/1.1\r\n".
  // The target goes as written.
  void generateRequestLine(RequestType type, std::string& out) const;
  // Appends host, or host ':' port (an IPv6 host in brackets).
  void generateHostValue(std::string& out) const;
  // Appends "Host: " value CR LF.
  void generateHostLine(std::string& out) const;
  // The port, or 443 for "https"/"wss", else 80.
  unsigned connectPort() const;

  std::string url;       // the whole text, owned
  Utils::EString scheme; // before the first ':'
  Utils::EString host;   // after "//", up to ':', '/', '?' or '#'; never empty;
                         // an IPv6 literal without its brackets
  Utils::EString port;   // after the host's ':'; empty when absent
  // From the end of the authority (its first '/', '?' or '#'), query
  // included, fragment excluded; empty when absent.
  Utils::EString path;

private:
  void clearViews();
  void rebase(const URL& from);
};

} // namespace HTTP
} // namespace Protocols
