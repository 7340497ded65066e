#include "Protocols/HTTP/Escape.h"

#include "Utils/EString.h"

namespace Protocols {
namespace HTTP {

namespace {

bool isSafe(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
  case '_':
  case '$':
  case '!':
  case '(':
  case ')':
  case '*':
  case ',':
  case '-':
  case '.':
  case '/':
    return true;
  default:
    return false;
  }
}

// Hexadecimal digit value; any other character counts as if it were a digit
// (its code minus '0'), so malformed escapes decode to something, never fail.
unsigned char nibble(unsigned char c) {
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
  return static_cast<unsigned char>(c - '0');
}

} // namespace

void appendEscapedString(std::string& out, const char* text) {
  appendEscapedString(out, Utils::EString(text));
}

void appendEscapedString(std::string& out, const Utils::EString& text) {
  static const char hex[] = "0123456789ABCDEF";
  out.reserve(out.size() + text.length());
  for (unsigned i = 0; i < text.length(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (isSafe(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xF]);
    }
  }
}

void appendEscapedSegment(std::string& out, const Utils::EString& text) {
  std::string escaped;
  appendEscapedString(escaped, text);
  out.reserve(out.size() + escaped.size());
  for (char c : escaped) {
    if (c == '/')
      out += "%2F";
    else
      out.push_back(c);
  }
}

void appendURLDecode(std::string& out, const Utils::EString& text) {
  const unsigned n = text.length();
  out.reserve(out.size() + n);
  for (unsigned i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == '%' && n - i > 2) {
      const unsigned char hi = nibble(static_cast<unsigned char>(text[i + 1]));
      const unsigned char lo = nibble(static_cast<unsigned char>(text[i + 2]));
      out.push_back(static_cast<char>(static_cast<unsigned char>((hi << 4) | lo)));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
}

} // namespace HTTP
} // namespace Protocols
