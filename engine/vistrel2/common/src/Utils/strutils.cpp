/*
 * Appends printf-style text to a string; strcatf only gathers its arguments into a va_list for
 * _strcatf.
 */
#include "Utils/strutils.h"

#include <cstdio>

namespace Utils {

std::string& _strcatf(std::string& s, const char* fmt, va_list ap) {
  char buf[1024];
  va_list copy;
  // The first vsnprintf uses ap up, so a second pass needs its own copy.
  va_copy(copy, ap);
  int n = std::vsnprintf(buf, sizeof(buf), fmt, ap);
  if (n < 0) {
    va_end(copy);
    return s;
  }
  if (n < static_cast<int>(sizeof(buf)) - 1) {
    s.append(buf, static_cast<size_t>(n));
  } else {
    // Too long for the stack buffer: format again straight into the string.
    size_t old = s.size();
    s.resize(old + static_cast<size_t>(n));
    // The extra byte is the terminator, which lands on the string's own.
    std::vsnprintf(&s[old], static_cast<size_t>(n) + 1, fmt, copy);
  }
  va_end(copy);
  return s;
}

std::string& strcatf(std::string& s, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  _strcatf(s, fmt, ap);
  va_end(ap);
  return s;
}

} // namespace Utils
