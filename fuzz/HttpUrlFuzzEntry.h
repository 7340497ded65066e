#pragma once

// The work of the URL fuzz target, shared with the test that replays its seed
// corpus: the parse of an absolute URL (a redirect's Location from the network
// lands there), copies of a parsed URL, the request and Host lines built from
// it, and the masking of its text for log lines. httpUrlFuzzOne() returns
// false when an invariant broke.

#include "ASIO/HTTPLogMask.h"
#include "Exception/Exception.h"
#include "Protocols/HTTP/URL.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vxfuzz {

// The view lies inside the URL's own text.
inline bool urlViewInside(const Protocols::HTTP::URL& u, const Utils::EString& v) {
  if (v.length() == 0) return true;
  const char* b = u.url.data();
  return v.data() >= b && v.data() + v.length() <= b + u.url.size();
}

inline bool urlViewsSound(const Protocols::HTTP::URL& u) {
  return urlViewInside(u, u.scheme) && urlViewInside(u, u.host) && urlViewInside(u, u.port) &&
         urlViewInside(u, u.path);
}

inline bool urlSameViews(const Protocols::HTTP::URL& a, const Protocols::HTTP::URL& b) {
  return a.url == b.url && a.scheme.str() == b.scheme.str() && a.host.str() == b.host.str() &&
         a.port.str() == b.port.str() && a.path.str() == b.path.str();
}

inline bool httpUrlFuzzOne(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return true;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string masked = ASIO::HTTPLogMask::maskURL(text);
  (void)masked;

  Protocols::HTTP::URL u;
  u.url = text;
  try {
    u.parse();
  } catch (const Exception&) {
    // A refused URL keeps no views.
    return u.scheme.empty() && u.host.empty() && u.port.empty() && u.path.empty();
  }
  if (!urlViewsSound(u) || u.scheme.empty()) return false;
  // The port decides where we connect: digits of a real port number only.
  if (!u.port.empty() && (!u.port.isNumber() || u.port.toUnsigned() > 65535)) return false;
  if (u.connectPort() > 65535) return false;
  // The target starts at the end of the authority and never holds the
  // fragment; the host is never empty and never carries user information.
  if (!u.path.empty() && u.path[0] != '/' && u.path[0] != '?') return false;
  if (u.path.findChar('#') != 0xFFFFFFFFu) return false;
  if (u.host.empty() || u.host.findChar('@') != 0xFFFFFFFFu) return false;
  // The parts come in the order of the text.
  if (u.host.data() < u.scheme.data() + u.scheme.length()) return false;

  // Copies and moves point into their own text.
  Protocols::HTTP::URL copy(u);
  Protocols::HTTP::URL assigned;
  assigned = u;
  Protocols::HTTP::URL moved(std::move(copy));
  for (const Protocols::HTTP::URL* c : {&assigned, &moved})
    if (!urlViewsSound(*c) || !urlSameViews(*c, u)) return false;

  std::string line, host;
  u.generateRequestLine(Protocols::HTTP::Get, line);
  u.generateHostLine(host);
  if (line.compare(0, 5, "GET /") != 0 || line.size() < 15) return false;
  if (host.compare(0, 6, "Host: ") != 0) return false;
  return true;
}

} // namespace vxfuzz
