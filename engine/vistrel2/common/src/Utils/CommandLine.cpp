#include "Utils/CommandLine.h"

namespace Utils {

namespace {

inline bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// Scans one token starting at p (not a blank, p < e); returns where the
// token ends (the closing quote, the blank, or e) and its start.
const char* scanToken(const char* p, const char* e, const char*& start) {
  if (*p == '"' || *p == '\'') {
    char q = *p++;
    start = p;
    while (p < e && *p && *p != q) {
      // A backslash keeps the next character (even the quote) in the token.
      if (*p == '\\' && p + 1 < e && p[1])
        p += 2;
      else
        ++p;
    }
    return p;
  }
  start = p;
  while (p < e && *p && !isBlank(*p))
    ++p;
  return p;
}

} // namespace

void parseCommandLine(char* line, Vector<EString, 1u, true>& out) {
  out.clear();
  if (!line) return;
  char* p = line;
  const char* e = line + std::strlen(line);
  while (p < e && isBlank(*p))
    ++p;
  while (p < e) {
    const char* start = nullptr;
    char* end = const_cast<char*>(scanToken(p, e, start));
    out.push_back(EString(start, static_cast<unsigned>(end - start)));
    p = end;
    if (p < e) {
      *p = '\0';
      ++p;
    }
    while (p < e && isBlank(*p))
      ++p;
  }
}

void parseCommandLine(const EString& line, Vector<EString, 1u, true>& out) {
  out.clear();
  const char* p = line.data();
  if (!p) return;
  const char* e = p + line.length();
  // Text ends at a NUL, as for the in-place variant.
  if (const void* nul = std::memchr(p, 0, line.length())) e = static_cast<const char*>(nul);
  while (p < e && isBlank(*p))
    ++p;
  while (p < e) {
    const char* start = nullptr;
    const char* end = scanToken(p, e, start);
    out.push_back(EString(start, static_cast<unsigned>(end - start)));
    p = end < e ? end + 1 : e;
    while (p < e && isBlank(*p))
      ++p;
  }
}

} // namespace Utils
