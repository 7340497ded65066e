#include "Protocols/HTTP/URL.h"

#include "Exception/Exception.h"

#include <cstring>
#include <strings.h>

namespace Protocols {
namespace HTTP {

URL::URL() = default;

URL::URL(const std::string& text) : url(text) {
  parse();
}

URL::URL(const URL& other) : url(other.url) {
  rebase(other);
}

URL::URL(URL&& other) : url(other.url) {
  rebase(other);
}

URL& URL::operator=(const URL& other) {
  if (this != &other) {
    url = other.url;
    rebase(other);
  }
  return *this;
}

URL& URL::operator=(URL&& other) {
  return *this = static_cast<const URL&>(other);
}

URL::~URL() = default;

void URL::clearViews() {
  scheme.clear();
  host.clear();
  port.clear();
  path.clear();
}

// The views of `from` point into from.url; point ours at the same offsets of
// our copy.
void URL::rebase(const URL& from) {
  const char* base = from.url.data();
  auto move = [&](const Utils::EString& v) {
    return v.isNull() ? Utils::EString()
                      : Utils::EString(url.data() + (v.data() - base), v.length());
  };
  scheme = move(from.scheme);
  host = move(from.host);
  port = move(from.port);
  path = move(from.path);
}

void URL::parse() {
  clearViews();
  const char* const text = url.data();
  const size_t len = url.size();
  auto malformed = [&]() { Exception::raisef("Malformed URL '%s'", url.c_str()); };

  const size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) malformed();
  // After the scheme's ':' must come "//".
  if (len - colon - 1 < 2 || text[colon + 1] != '/' || text[colon + 2] != '/') malformed();

  const size_t authority = colon + 3;
  const size_t sep = url.find_first_of(":/", authority);
  Utils::EString schemeV(text, static_cast<unsigned>(colon));
  Utils::EString hostV, portV, pathV;
  if (sep == std::string::npos) {
    hostV.set(text + authority, static_cast<unsigned>(len - authority));
  } else {
    hostV.set(text + authority, static_cast<unsigned>(sep - authority));
    if (text[sep] == ':') {
      const size_t slash = url.find('/', sep + 1);
      const size_t portEnd = slash == std::string::npos ? len : slash;
      portV.set(text + sep + 1, static_cast<unsigned>(portEnd - sep - 1));
      if (slash != std::string::npos) pathV.set(text + slash, static_cast<unsigned>(len - slash));
    } else {
      pathV.set(text + sep, static_cast<unsigned>(len - sep));
    }
  }
  // The port decides where we connect: only decimal digits of a real port
  // number are taken (a Location header from the network lands here too).
  if (!portV.empty() && (portV.length() > 5 || !portV.isNumber() || portV.toUnsigned() > 65535))
    malformed();

  scheme = schemeV;
  host = hostV;
  port = portV;
  path = pathV;
}

void URL::getRequestPrefix(RequestType type, std::string& out) {
  out = requestTypeName(type);
  out.push_back(' ');
}

void URL::generateRequestLine(RequestType type, std::string& out) const {
  getRequestPrefix(type, out);
  if (path.empty())
    out.push_back('/');
  else
    out.append(path.data(), path.length());
  out.append(" HTTP/1.1\r\n");
}

void URL::generateHostValue(std::string& out) const {
  out.append(host.data(), host.length());
  if (!port.empty()) {
    out.push_back(':');
    out.append(port.data(), port.length());
  }
}

void URL::generateHostLine(std::string& out) const {
  out.append("Host: ");
  generateHostValue(out);
  out.append("\r\n");
}

unsigned URL::connectPort() const {
  if (!port.empty()) return port.toUnsigned();
  auto is = [&](const char* z) {
    const size_t n = strlen(z);
    return scheme.length() == n && strncasecmp(scheme.data(), z, n) == 0;
  };
  return is("https") || is("wss") ? 443u : 80u;
}

} // namespace HTTP
} // namespace Protocols
