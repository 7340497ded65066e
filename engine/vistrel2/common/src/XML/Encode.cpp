/*
 * Escapes text for XML output and turns the predefined entities back into characters. Both
 * directions copy unchanged stretches with a single append, a run marker remembering where the
 * part not yet copied begins. Results go to the end of out, so text already there stays; strEncode
 * and strDecode start from an empty string instead.
 */
#include "XML/Encode.h"

#include "Utils/EString.h"

#include <cstring>

namespace XML {

namespace {

// The replacement of c, or null when c stands for itself.
inline const char* entityOf(char c, size_t& len) {
  switch (c) {
  case '"':
    len = 6;
    return "&quot;";
  case '&':
    len = 5;
    return "&amp;";
  case '\'':
    len = 6;
    return "&apos;";
  case '<':
    len = 4;
    return "&lt;";
  case '>':
    len = 4;
    return "&gt;";
  default:
    return nullptr;
  }
}

void encodeRange(std::string& out, const char* p, size_t n) {
  const char* run = p;
  const char* end = p + n;
  for (; p != end; ++p) {
    size_t len;
    // For "a<b" this appends "a" and the entity, moves run to "b", and leaves "b" to the final
    // append.
    if (const char* e = entityOf(*p, len)) {
      out.append(run, static_cast<size_t>(p - run));
      out.append(e, len);
      run = p + 1;
    }
  }
  out.append(run, static_cast<size_t>(end - run));
}

} // namespace

void _appendChar(std::string& out, char c) {
  size_t len;
  if (const char* e = entityOf(c, len))
    out.append(e, len);
  else
    out += c;
}

void appendEncode(std::string& out, const Utils::EString& text) {
  if (text.length()) encodeRange(out, text.data(), text.length());
}

void appendEncode(std::string& out, const char* text) {
  if (text) encodeRange(out, text, std::strlen(text));
}

void appendEncode(std::string& out, const std::string& text) {
  out.reserve(out.size() + text.size());
  encodeRange(out, text.c_str(), std::strlen(text.c_str()));
}

void appendEncodeText(std::string& out, const std::string& text) {
  const char* p = text.c_str();
  const char* run = p;
  for (; *p; ++p) {
    const char* e;
    size_t len;
    switch (*p) {
    case '<':
      e = "&lt;";
      len = 4;
      break;
    case '>':
      e = "&gt;";
      len = 4;
      break;
    case '&':
      e = "&amp;";
      len = 5;
      break;
    default:
      // Continues the for loop, so an ordinary character just lengthens the run.
      continue;
    }
    out.append(run, static_cast<size_t>(p - run));
    out.append(e, len);
    run = p + 1;
  }
  out.append(run, static_cast<size_t>(p - run));
}

void appendDecode(std::string& out, const char* in, size_t len) {
  static const struct {
    const char* text;
    size_t len;
    char c;
  } entities[] = {
      {"&amp;", 5, '&'}, {"&apos;", 6, '\''}, {"&quot;", 6, '"'},
      {"&lt;", 4, '<'},  {"&gt;", 4, '>'},
  };
  size_t i = 0;
  size_t run = 0;
  while (i < len) {
    const char* amp = static_cast<const char*>(std::memchr(in + i, '&', len - i));
    if (!amp) break;
    i = static_cast<size_t>(amp - in);
    size_t left = len - i;
    bool matched = false;
    for (const auto& e : entities) {
      // The length test comes first so that an entity cut off at the end, such as "&am", is not
      // compared beyond len.
      if (left >= e.len && std::memcmp(in + i, e.text, e.len) == 0) {
        out.append(in + run, i - run);
        out += e.c;
        i += e.len;
        // Scanning goes on behind the entity and never looks at the output again, so "&amp;lt;"
        // decodes to "&lt;" and not to "<".
        run = i;
        matched = true;
        break;
      }
    }
    if (!matched) ++i; // an unknown '&' stays, and so does what follows it
  }
  out.append(in + run, len - run);
}

void appendDecode(std::string& out, const std::string& in) {
  appendDecode(out, in.data(), in.size());
}

std::string strEncode(const std::string& text) {
  std::string out;
  appendEncode(out, text);
  return out;
}

std::string strDecode(const std::string& text) {
  std::string out;
  appendDecode(out, text);
  return out;
}

} // namespace XML
