#include "ASIO/HTTPLogMask.h"

#include <strings.h>

#include <cstring>

namespace ASIO {
namespace HTTPLogMask {

namespace {

const char* const Masked = "***";

bool containsIC(const char* s, size_t len, const char* part) {
  const size_t n = strlen(part);
  for (size_t i = 0; i + n <= len; ++i)
    if (strncasecmp(s + i, part, n) == 0) return true;
  return false;
}

bool equalsIC(const char* s, size_t len, const char* word) {
  return strlen(word) == len && strncasecmp(s, word, len) == 0;
}

// Masks the values of secret parameters in "a=1&b=2" (no leading '?').
void maskQuery(const std::string& query, std::string& out) {
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string::npos) amp = query.size();
    const size_t eq = query.find('=', pos);
    if (eq != std::string::npos && eq < amp && isSecretParam(query.data() + pos, eq - pos)) {
      out.append(query, pos, eq + 1 - pos);
      out += Masked;
    } else
      out.append(query, pos, amp - pos);
    if (amp < query.size()) out += '&';
    pos = amp + 1;
  }
}

} // namespace

bool isSecretParam(const char* name, size_t len) {
  static const char* const parts[] = {"token",   "password", "passwd",    "secret",  "apikey",
                                      "api_key", "auth",     "signature", "session", "credential"};
  static const char* const words[] = {
      "key", "sig", "code", "pwd", "pass", "sid", "access_code", "restriction_sig", "publish_uri"};
  for (const char* p : parts)
    if (containsIC(name, len, p)) return true;
  for (const char* w : words)
    if (equalsIC(name, len, w)) return true;
  return false;
}

std::string maskURL(const std::string& url) {
  std::string out;
  out.reserve(url.size());
  size_t start = 0;
  // User information: "scheme://user:password@host".
  const size_t slashes = url.find("//");
  if (slashes != std::string::npos) {
    const size_t hostStart = slashes + 2;
    const size_t hostEnd = url.find_first_of("/?#", hostStart);
    const size_t at = url.rfind('@', hostEnd == std::string::npos ? url.size() : hostEnd);
    if (at != std::string::npos && at >= hostStart) {
      out.append(url, 0, hostStart);
      out += Masked;
      start = at;
    }
  }
  const size_t q = url.find('?', start);
  if (q == std::string::npos) {
    out.append(url, start, std::string::npos);
    return out;
  }
  out.append(url, start, q + 1 - start);
  size_t hash = url.find('#', q);
  if (hash == std::string::npos) hash = url.size();
  maskQuery(url.substr(q + 1, hash - q - 1), out);
  out.append(url, hash, std::string::npos);
  return out;
}

std::string maskHeaderBlock(const char* text, size_t len) {
  std::string out;
  out.reserve(len);
  size_t pos = 0;
  bool first = true;
  while (pos < len) {
    size_t eol = pos;
    while (eol < len && text[eol] != '\n')
      ++eol;
    const size_t next = eol < len ? eol + 1 : len;
    size_t end = eol;
    if (end > pos && text[end - 1] == '\r') --end;
    const char* line = text + pos;
    const size_t lineLen = end - pos;
    if (lineLen == 0) {
      // The empty line ends the header; the body is not shown.
      out.append(line, next - pos);
      if (next < len) out += "[body: " + std::to_string(len - next) + " bytes]";
      return out;
    }
    if (first) {
      first = false;
      // "METHOD target HTTP/1.1" (a status line has no query to mask).
      const char* sp1 = static_cast<const char*>(memchr(line, ' ', lineLen));
      if (sp1) {
        const size_t targetStart = sp1 + 1 - line;
        const char* sp2 = static_cast<const char*>(memchr(sp1 + 1, ' ', lineLen - targetStart));
        const size_t targetEnd = sp2 ? static_cast<size_t>(sp2 - line) : lineLen;
        out.append(line, targetStart);
        out += maskURL(std::string(line + targetStart, targetEnd - targetStart));
        out.append(line + targetEnd, next - pos - targetEnd);
      } else
        out.append(line, next - pos);
      pos = next;
      continue;
    }
    const char* colon = static_cast<const char*>(memchr(line, ':', lineLen));
    if (colon) {
      const size_t nameLen = colon - line;
      const bool isAuth = equalsIC(line, nameLen, "Authorization") ||
                          equalsIC(line, nameLen, "Proxy-Authorization");
      const bool isCookie =
          equalsIC(line, nameLen, "Cookie") || equalsIC(line, nameLen, "Set-Cookie");
      if (isAuth || isCookie) {
        out.append(line, nameLen + 1);
        size_t v = nameLen + 1;
        while (v < lineLen && (line[v] == ' ' || line[v] == '\t'))
          ++v;
        out += ' ';
        if (isAuth) {
          size_t w = v;
          while (w < lineLen && line[w] != ' ')
            ++w;
          if (w < lineLen) {
            out.append(line + v, w - v);
            out += ' ';
          }
        }
        out += Masked;
        out.append(text + end, next - end);
        pos = next;
        continue;
      }
    }
    out.append(line, next - pos);
    pos = next;
  }
  return out;
}

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The end of a JSON string literal that starts at `open` (its quote), or
// npos when it does not end.
size_t stringEnd(const std::string& t, size_t open) {
  for (size_t i = open + 1; i < t.size(); ++i) {
    if (t[i] == '\\')
      ++i;
    else if (t[i] == '"')
      return i;
  }
  return std::string::npos;
}

} // namespace

std::string maskBodySecrets(const std::string& t) {
  std::string out;
  out.reserve(t.size());
  size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '"') {
      const size_t close = stringEnd(t, i);
      if (close == std::string::npos) break;
      out.append(t, i, close + 1 - i);
      size_t j = close + 1;
      while (j < t.size() && isBlank(t[j]))
        ++j;
      if (j < t.size() && t[j] == ':' && isSecretParam(t.data() + i + 1, close - i - 1)) {
        // A member name: mask a string or scalar value (objects and arrays pass).
        size_t v = j + 1;
        while (v < t.size() && isBlank(t[v]))
          ++v;
        if (v < t.size() && t[v] == '"') {
          const size_t vEnd = stringEnd(t, v);
          out.append(t, close + 1, v + 1 - close - 1);
          out += Masked;
          if (vEnd == std::string::npos) return out;
          out += '"';
          i = vEnd + 1;
          continue;
        }
        if (v < t.size() && t[v] != '{' && t[v] != '[') {
          size_t vEnd = v;
          while (vEnd < t.size() && t[vEnd] != ',' && t[vEnd] != '}' && t[vEnd] != ']' &&
                 !isBlank(t[vEnd]))
            ++vEnd;
          out.append(t, close + 1, v - close - 1);
          out += Masked;
          i = vEnd;
          continue;
        }
      }
      i = close + 1;
      continue;
    }
    // A form field "name=value" at the start or after '&'.
    if ((i == 0 || t[i - 1] == '&') && c != '{' && c != '[') {
      const size_t amp = t.find('&', i);
      const size_t fieldEnd = amp == std::string::npos ? t.size() : amp;
      const size_t eq = t.find('=', i);
      if (eq != std::string::npos && eq < fieldEnd && eq > i &&
          t.find_first_of(" \t\r\n\"{", i) >= eq && isSecretParam(t.data() + i, eq - i)) {
        out.append(t, i, eq + 1 - i);
        out += Masked;
        i = fieldEnd;
        continue;
      }
    }
    out += c;
    ++i;
  }
  if (i < t.size()) out.append(t, i, std::string::npos);
  return out;
}

} // namespace HTTPLogMask
} // namespace ASIO
