#include "Protocols/HTTP/Lengths.h"

#include "Utils/EString.h"

namespace Protocols {
namespace HTTP {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace

bool parseContentLength(const Utils::EString& value, uint64_t& out, uint64_t limit) {
  unsigned i = 0;
  const unsigned n = value.length();
  while (i < n && isBlank(value[i]))
    ++i;
  const unsigned start = i;
  uint64_t v = 0;
  while (i < n && value[i] >= '0' && value[i] <= '9') {
    if (i - start >= 19) // 19 digits never overflow 64 bits
      return false;
    v = v * 10 + static_cast<unsigned>(value[i] - '0');
    ++i;
  }
  if (i == start) return false;
  while (i < n && isBlank(value[i]))
    ++i;
  if (i != n || v > limit) return false;
  out = v;
  return true;
}

bool parseChunkSize(const Utils::EString& line, uint64_t& out, uint64_t limit) {
  unsigned i = 0;
  const unsigned n = line.length();
  uint64_t v = 0;
  for (; i < n; ++i) {
    const int d = hexValue(line[i]);
    if (d < 0) break;
    if (i >= 16) return false;
    v = (v << 4) | static_cast<unsigned>(d);
  }
  if (i == 0) return false;
  while (i < n && (line[i] == ' ' || line[i] == '\t'))
    ++i;
  // What may follow the size: extensions, or the end of the line.
  if (i < n && line[i] != ';' && line[i] != '\r' && line[i] != '\n') return false;
  if (v > limit) return false;
  out = v;
  return true;
}

} // namespace HTTP
} // namespace Protocols
