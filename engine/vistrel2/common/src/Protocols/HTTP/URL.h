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
  // Copies the text and parses it; raises "Malformed URL '%s'".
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
  // out = prefix, path (or "/"), " HTTP/1.1\r\n". The target goes as written.
  void generateRequestLine(RequestType type, std::string& out) const;
  // Appends host, or host ':' port.
  void generateHostValue(std::string& out) const;
  // Appends "Host: " value CR LF.
  void generateHostLine(std::string& out) const;
  // The port, or 443 for "https"/"wss", else 80.
  unsigned connectPort() const;

  std::string url;       // the whole text, owned
  Utils::EString scheme; // before the first ':'
  Utils::EString host;   // after "//"
  Utils::EString port;   // after the host's ':'; empty when absent
  Utils::EString path;   // from the first '/' after the authority, query included

private:
  void clearViews();
  void rebase(const URL& from);
};

} // namespace HTTP
} // namespace Protocols
