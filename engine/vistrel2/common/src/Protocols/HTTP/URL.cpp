#include "Protocols/HTTP/URL.h"

#include "ASIO/HTTPLogMask.h"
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

  // The authority ends at the first '/', '?' or '#' (RFC 3986 3.2); the
  // request target runs from there, without the fragment, which is never sent.
  const size_t authority = colon + 3;
  size_t authorityEnd = url.find_first_of("/?#", authority);
  if (authorityEnd == std::string::npos) authorityEnd = len;
  size_t targetEnd = url.find('#', authorityEnd);
  if (targetEnd == std::string::npos) targetEnd = len;
  // Credentials in URLs are refused: sent as part of a host name they would
  // leak, and the log would show them.
  if (url.find('@', authority) < authorityEnd)
    Exception::raisef("Malformed URL '%s': user information is not accepted",
                      ASIO::HTTPLogMask::maskURL(url).c_str());
  Utils::EString schemeV(text, static_cast<unsigned>(colon));
  Utils::EString hostV, portV, pathV;
  if (authority < len && text[authority] == '[') {
    // An IPv6 literal (RFC 3986 3.2.2): the host is what the brackets hold,
    // and only a port may follow them.
    const size_t close = url.find(']', authority);
    if (close == std::string::npos || close > authorityEnd) malformed();
    hostV.set(text + authority + 1, static_cast<unsigned>(close - authority - 1));
    if (hostV.empty() || hostV.findChar(':') == Utils::EString::npos) malformed();
    if (close + 1 < authorityEnd) {
      if (text[close + 1] != ':') malformed();
      portV.set(text + close + 2, static_cast<unsigned>(authorityEnd - close - 2));
    }
  } else {
    const size_t sep = url.find(':', authority);
    if (sep < authorityEnd) {
      hostV.set(text + authority, static_cast<unsigned>(sep - authority));
      portV.set(text + sep + 1, static_cast<unsigned>(authorityEnd - sep - 1));
    } else {
      hostV.set(text + authority, static_cast<unsigned>(authorityEnd - authority));
    }
  }
  if (targetEnd > authorityEnd)
    pathV.set(text + authorityEnd, static_cast<unsigned>(targetEnd - authorityEnd));
  if (hostV.empty()) malformed();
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
  // A query right after the authority ("http://h?q=1") still needs the slash.
  if (path.empty() || path.data()[0] != '/') out.push_back('/');
  out.append(path.data(), path.length());
  out.append(" HTTP/1.1\r\n");
}

void URL::generateHostValue(std::string& out) const {
  const bool literal6 = host.findChar(':') != Utils::EString::npos;
  if (literal6) out.push_back('[');
  out.append(host.data(), host.length());
  if (literal6) out.push_back(']');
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
