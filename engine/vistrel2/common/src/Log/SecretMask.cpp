#include "Log/SecretMask.h"

#include <strings.h>

#include <cctype>
#include <cstring>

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

// The credential names whose values are masked, any case.
size_t tokenName(const char* s, size_t left) {
  static const char* const names[] = {"usertoken", "subscriptiontoken", "stdtoken", "voiptoken",
                                      "key"};
  for (const char* n : names) {
    const size_t l = strlen(n);
    if (matchIC(s, left, n, l)) return l;
  }
  return 0;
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
    if (boundary && matchIC(t + i, len - i, "meeting:", 8)) {
      // A meeting destination "meeting:ID_PIN": the PIN goes.
      const size_t end = bareEnd(t, len, i + 8);
      size_t us = i + 8;
      while (us < end && t[us] != '_')
        ++us;
      out.append(t + i, us - i);
      if (us < end) {
        out += '_';
        if (us + 1 < end) out += Masked;
      }
      i = end;
      continue;
    }
    const size_t n = boundary ? tokenName(t + i, len - i) : 0;
    if (n && (i + n >= len || !isWordChar(t[i + n]))) {
      // userToken="v", userToken='v', userToken=v, "UserToken": "v".
      size_t j = i + n;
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
