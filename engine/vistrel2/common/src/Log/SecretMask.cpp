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
  static const char* const names[] = {
      "usertoken", "subscriptiontoken", "stdtoken", "voiptoken", "key", "pswd"};
  for (const char* n : names) {
    const size_t l = strlen(n);
    if (matchIC(s, left, n, l)) return l;
  }
  return 0;
}

// The names whose values are call destinations, any case; longest first.
size_t destinationName(const char* s, size_t left) {
  static const char* const names[] = {"tonumber", "to"};
  for (const char* n : names) {
    const size_t l = strlen(n);
    if (matchIC(s, left, n, l)) return l;
  }
  return 0;
}

// RT lines whose arguments are secrets: the commands carrying a password or a
// PIN ("WORD id arguments") and the conference PIN notification ("WORD pin").
// Returns the length of the word at `s`, 0 when none; `hasId` tells the form.
size_t rtSecretWord(const char* s, size_t left, bool& hasId) {
  static const struct {
    const char* word;
    bool hasId;
  } words[] = {{"PASSWORD", true},
               {"SET-MODERATOR", true},
               {"DIALOUT", true},
               {"RP_OPEN", true},
               {"NOTIFY-PIN", false}};
  for (const auto& w : words) {
    const size_t l = strlen(w.word);
    // Blank-separated as sent, comma-separated as the incoming-line log
    // joins tokens.
    if (left > l && strncmp(s, w.word, l) == 0 && (s[l] == ' ' || s[l] == ',')) {
      hasId = w.hasId;
      return l;
    }
  }
  return 0;
}

size_t skipSeparators(const char* t, size_t len, size_t i) {
  while (i < len && (t[i] == ' ' || t[i] == ','))
    ++i;
  return i;
}

// The end of an RT line's secret part from `i`: the end of the line, of the
// markup element, or of the quoted attribute the line sits in.
size_t rtSecretEnd(const char* t, size_t len, size_t i, char quote) {
  while (i < len && t[i] != '\r' && t[i] != '\n' && t[i] != '<' && (!quote || t[i] != quote))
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
    bool hasId = false;
    const size_t rt =
        boundary && (i == 0 || t[i - 1] != '-') ? rtSecretWord(t + i, len - i, hasId) : 0;
    if (rt) {
      size_t j = skipSeparators(t, len, i + rt);
      bool idOk = true;
      if (hasId) {
        const size_t idStart = j;
        while (j < len && isdigit(static_cast<unsigned char>(t[j])))
          ++j;
        idOk = j > idStart;
        j = skipSeparators(t, len, j);
      }
      if (idOk) {
        // Inside a quoted markup attribute (msg="..."), its closing quote ends
        // the line.
        const char quote =
            i >= 2 && (t[i - 1] == '"' || t[i - 1] == '\'') && t[i - 2] == '=' ? t[i - 1] : 0;
        const size_t end = rtSecretEnd(t, len, j, quote);
        out.append(t + i, j - i);
        if (end > j) out += Masked;
        i = end;
        continue;
      }
    }
    size_t n = boundary ? tokenName(t + i, len - i) : 0;
    bool destination = false;
    if (!n && boundary) {
      n = destinationName(t + i, len - i);
      destination = n != 0;
    }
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
          if (destination)
            out += maskDestination(std::string(t + j + 1, end - j - 1));
          else if (end > j + 1)
            out += Masked;
          i = end; // the closing quote (if any) is copied next
        } else {
          const size_t end = bareEnd(t, len, j);
          if (destination)
            out += maskDestination(std::string(t + j, end - j));
          else if (end > j)
            out += Masked;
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

std::string maskDestination(const std::string& d) {
  const size_t first = d.find('_');
  if (first == std::string::npos) return d;
  const size_t second = d.find('_', first + 1);
  if (second == std::string::npos) return d;
  const size_t pin = second + 1;
  const size_t third = d.find('_', pin);
  const size_t end = third == std::string::npos ? d.size() : third;
  if (end == pin) return d;
  if (third == std::string::npos) {
    bool locale = true;
    for (size_t k = pin; k < end && locale; ++k)
      locale = isalpha(static_cast<unsigned char>(d[k])) || d[k] == '-';
    if (locale) return d;
  }
  return d.substr(0, pin) + Masked + d.substr(end);
}

} // namespace Log
