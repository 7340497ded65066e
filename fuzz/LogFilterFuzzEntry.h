#pragma once

// The work of the log filter fuzz target, shared with the test that replays
// its seed corpus. The input builds a log line: byte 0x01 followed by a
// byte k puts the begin marker of filter k (of the application's list), a
// run of secret bytes (0x7F, which nothing else may hold) and, when the
// next byte is odd, that filter's end marker; any other byte is copied
// (0x7F becomes '?'). The filtered line must hold no secret byte and be
// the line with some bytes taken out; a line with no begin marker must
// pass unchanged. logFilterFuzzOne() returns false when that breaks.

#include "Utils/LogFilters.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vxfuzz {

inline bool logFilterFuzzOne(const uint8_t* data, size_t size) {
  const std::vector<logfilters::Filter>& filters = logfilters::standardFilters();
  const char secret = '\x7f';
  std::string line;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0x01 && i + 1 < size) {
      const logfilters::Filter& f = filters[data[++i] % filters.size()];
      line += f.first;
      line.append(1 + data[i] % 4, secret);
      if (i + 1 < size && (data[i + 1] & 1)) {
        ++i;
        line += f.second;
      }
      continue;
    }
    line += data[i] == 0x7f ? '?' : static_cast<char>(data[i]);
  }
  std::string out;
  const bool cut = logfilters::apply(filters, line, out);
  bool anyBegin = false;
  for (const logfilters::Filter& f : filters)
    anyBegin = anyBegin || line.find(f.first) != std::string::npos;
  if (!cut) return !anyBegin || line.find(secret) == std::string::npos;
  if (!anyBegin) return false;
  if (out.find(secret) != std::string::npos) return false;
  // Bytes taken out, none added or moved.
  size_t j = 0;
  for (char c : out) {
    while (j < line.size() && line[j] != c)
      ++j;
    if (j == line.size()) return false;
    ++j;
  }
  return out.size() < line.size();
}

} // namespace vxfuzz
