#include "Protocols/HTTP/Header.h"

namespace Protocols {
namespace HTTP {

Header::~Header() = default;

void Header::addLine(Utils::EString& line) {
  if (firstLinePending) {
    applyFirstLine(line);
    firstLinePending = false;
    return;
  }
  // The value keeps any further ':' (URLs, times).
  const unsigned colon = line.findChar(':');
  if (colon == Utils::EString::npos || colon == 0 || colon + 1 >= line.length()) return;
  Utils::EString name(line.data(), colon);
  Utils::EString value(line.data() + colon + 1, line.length() - colon - 1);
  name.trim();
  value.trim();
  // Blanks alone are no name either: such a line is dropped like one that
  // starts with ':'.
  if (name.empty()) return;
  addParam(name, value);
}

void Header::addParam(Utils::EString&, Utils::EString&) {}

unsigned Header::getHeaderSize(const void* data, unsigned len) {
  const unsigned char* d = static_cast<const unsigned char*>(data);
  auto isBreak = [](unsigned char c) { return c == '\r' || c == '\n'; };
  // The terminator ends at `end`; when its last byte is CR an LF may follow
  // and completes it, so the answer waits for that byte.
  auto finish = [&](unsigned end) -> unsigned {
    if (d[end - 1] != '\r') return end;
    if (end >= len) return 0;
    return d[end] == '\n' ? end + 1 : end;
  };
  unsigned i = 0;
  while ((i = findBreak(static_cast<const char*>(data), i, len)) < len) {
    const unsigned char t = d[i];
    if (i + 1 >= len) return 0;
    const unsigned char next = d[i + 1];
    if (next == t) // CR CR or LF LF: an empty line
      return finish(i + 2);
    if (isBreak(next)) { // CR LF or LF CR: one line break
      if (i + 2 >= len) return 0;
      if (isBreak(d[i + 2])) // and a second break right after it
        return finish(i + 3);
      i += 2;
      continue;
    }
    ++i; // a lone break before text
  }
  return 0;
}

} // namespace HTTP
} // namespace Protocols
