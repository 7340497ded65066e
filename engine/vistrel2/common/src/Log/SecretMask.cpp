#include "Log/SecretMask.h"

#include <strings.h>

#include <cctype>

namespace Log {

namespace {

const char* const Masked = "***";

bool isWordChar(char c) {
  return isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// A bare value ends at white space, a quote, markup or a parameter separator.
bool endsBareValue(char c) {
  return isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '<' || c == '>' ||
         c == '&' || c == ',' || c == ';' || c == '}';
}

bool matchIC(const char* s, size_t left, const char* word, size_t n) {
  return left >= n && strncasecmp(s, word, n) == 0;
}

// Skips a bare value from `i`; returns the end.
size_t bareEnd(const char* t, size_t len, size_t i) {
  while (i < len && !endsBareValue(t[i]))
    ++i;
  return i;
}

} // namespace

std::string maskSecrets(const char* t, size_t len) {
  std::string out;
  if (!t) return out;
  out.reserve(len);
  size_t i = 0;
  while (i < len) {
    const bool boundary = i == 0 || !isWordChar(t[i - 1]);
    if (boundary && matchIC(t + i, len - i, "inline:", 7)) {
      out.append(t + i, 7);
      const size_t end = bareEnd(t, len, i + 7);
      if (end > i + 7) out += Masked;
      i = end;
      continue;
    }
    if (boundary && matchIC(t + i, len - i, "sec:", 4)) {
      out.append(t + i, 4);
      const size_t end = bareEnd(t, len, i + 4);
      if (end > i + 4) out += Masked;
      i = end;
      continue;
    }
    if (boundary && matchIC(t + i, len - i, "usertoken", 9) &&
        (i + 9 >= len || !isWordChar(t[i + 9]))) {
      // userToken="v", userToken='v', userToken=v, "UserToken": "v".
      size_t j = i + 9;
      if (j < len && (t[j] == '"' || t[j] == '\'')) ++j;
      while (j < len && t[j] == ' ')
        ++j;
      if (j < len && (t[j] == '=' || t[j] == ':')) {
        ++j;
        while (j < len && t[j] == ' ')
          ++j;
        out.append(t + i, j - i);
        if (j < len && (t[j] == '"' || t[j] == '\'')) {
          const char q = t[j];
          size_t end = j + 1;
          while (end < len && t[end] != q)
            ++end;
          out += q;
          if (end > j + 1) out += Masked;
          i = end; // the closing quote (if any) is copied next
        } else {
          const size_t end = bareEnd(t, len, j);
          if (end > j) out += Masked;
          i = end;
        }
        continue;
      }
    }
    out += t[i];
    ++i;
  }
  return out;
}

} // namespace Log
