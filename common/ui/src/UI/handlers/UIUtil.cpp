#include "UI/handlers/UIUtil.h"

#include "ASIO/HTTPLogMask.h"
#include "Log/Log.h"
#include "Mootline/Mootline.h"
#include "UIEngine/Engine.h"
#include "UIValue/TextConvert.h"
#include "UIValue/Value.h"

#include <boost/regex.hpp>

#include <cstring>
#include <exception>

// ---------------------------------------------------------------- AppWindows

void AppWindows::notifyWindowOpened(GtkWidget* window, const char* name) {
  auto it = m_windows.find(name);
  if (it != m_windows.end() && it->second) VXLOG(Log::WRN, "Another window is opened: %s", name);
  // emplace leaves an existing entry alone, so findWindow keeps returning the earlier window,
  // while the listeners below are still told of the new one.
  m_windows.emplace(name, window);
  // A listener may add or remove listeners: walk a copy.
  const std::set<WindowEventListener*> listeners(m_listeners);
  for (WindowEventListener* l : listeners)
    l->onWindowOpened(window, name);
}

void AppWindows::notifyWindowClosed(const char* name) {
  auto it = m_windows.find(name);
  if (it == m_windows.end()) {
    VXLOG(Log::WRN, "Closing non-existant window: %s", name);
    return;
  }
  // Window and key are taken out before the walk, because a listener that closes the same name
  // would invalidate the iterator.
  GtkWidget* window = it->second;
  const char* registered = it->first;
  const std::set<WindowEventListener*> listeners(m_listeners);
  for (WindowEventListener* l : listeners)
    l->onWindowClosed(window, registered);
  // Looked up again: a listener may have closed it already.
  it = m_windows.find(name);
  if (it != m_windows.end()) m_windows.erase(it);
}

GtkWidget* AppWindows::findWindow(const char* name) {
  auto it = m_windows.find(name);
  return it == m_windows.end() ? nullptr : it->second;
}

void AppWindows::addWindowListener(WindowEventListener* listener) {
  // The set holds plain pointers: adding a listener twice registers it once, and a listener must
  // be removed before it is destroyed.
  m_listeners.insert(listener);
}

void AppWindows::removeWindowListener(WindowEventListener* listener) {
  m_listeners.erase(listener);
}

// -------------------------------------------------------------- UIDebugOutput

UIDebugOutput::~UIDebugOutput() {}

void UIDebugOutput::install() {
  // The object itself is the callback parameter that proc casts back, so it must stay alive as
  // long as the engine may report.
  SciterSetupDebugOutput(nullptr, this, &UIDebugOutput::proc);
}

void UIDebugOutput::proc(void* param, unsigned subsystem, unsigned severity, const char16_t* text,
                         unsigned length) {
  static_cast<UIDebugOutput*>(param)->output(subsystem, severity, text, length);
}

// Subsystem 3 with the text "x" and a line feed gives "Sciter script: x". A subsystem of 4 or more
// gets no label, and text that is refused leaves just the prefix.
std::string UIDebugOutput::format(unsigned subsystem, const char16_t* text, unsigned length) {
  static const char* const labels[] = {"DOM:", "csss!:", "css:", "script:"};
  std::string line = "Sciter ";
  if (subsystem < 4) line += labels[subsystem];
  line += ' ';
  // The engine says where the text ends; text that does not end there is
  // not trusted.
  if (text && text[length] == 0) {
    std::u16string_view units(text, length);
    // A zero inside the given length ends the text early; trailing line feeds are then stripped so
    // that the entry does not end in blank lines.
    const size_t nul = units.find(u'\0');
    if (nul != std::u16string_view::npos) units = units.substr(0, nul);
    while (!units.empty() && units.back() == u'\n')
      units.remove_suffix(1);
    line += aux::conv_u2utf(std::u16string(units));
  }
  return line;
}

void UIDebugOutput::output(unsigned subsystem, unsigned severity, const char16_t* text,
                           unsigned length) {
  // Warnings, and errors too: a script's exception that is only dropped here
  // would reach no log at all (the engine reports it nowhere else). Both go
  // at WRN, with the message and where it was thrown.
  if (severity != 1 && severity != 2) return;
  if (!Log::Logger::isEnabled(Log::WRN)) return;
  Log::Logger::sPrint(Log::WRN, __FILE__, __LINE__, format(subsystem, text, length));
}

// ------------------------------------------------------------- script calls

namespace {

// Replaces the value of every "guid" member (string or scalar) by "***":
// the installation's guid is the phone's application token.
std::string maskGuids(const std::string& t) {
  static const std::string key = "\"guid\"";
  std::string out;
  size_t pos = 0;
  // Each round copies the text up to the value, writes the mask and moves pos past the value:
  // {"guid": "ab", "n": 1} becomes {"guid": "***", "n": 1}, with spacing kept.
  for (;;) {
    const size_t k = t.find(key, pos);
    if (k == std::string::npos) break;
    size_t v = k + key.size();
    while (v < t.size() && (t[v] == ' ' || t[v] == '\t' || t[v] == '\r' || t[v] == '\n'))
      ++v;
    // Without a colon this is not a member name but, say, a string value; it is copied as it
    // stands and the search goes on behind it.
    if (v >= t.size() || t[v] != ':') {
      out.append(t, pos, v - pos);
      pos = v;
      continue;
    }
    ++v;
    while (v < t.size() && (t[v] == ' ' || t[v] == '\t' || t[v] == '\r' || t[v] == '\n'))
      ++v;
    out.append(t, pos, v - pos);
    if (v < t.size() && t[v] == '"') {
      size_t e = v + 1;
      // A backslash skips the character after it too, so an escaped quote does not end the value
      // early.
      while (e < t.size() && t[e] != '"')
        e += t[e] == '\\' ? 2 : 1;
      out += "\"***\"";
      // A backslash at the very end can carry e past the text. pos is clamped because the append
      // after the loop throws for a start beyond the size.
      pos = e < t.size() ? e + 1 : t.size();
    } else {
      // A number, true or null has no closing quote, so it runs to the next comma or closing
      // bracket. With nothing in between, no mask is written.
      size_t e = v;
      while (e < t.size() && t[e] != ',' && t[e] != '}' && t[e] != ']')
        ++e;
      if (e > v) out += "***";
      pos = e;
    }
  }
  out.append(t, pos, std::string::npos);
  return out;
}

} // namespace

namespace json {

std::string function_call_text(const char* name, unsigned argc, const sciter::value* argv) {
  std::string line = "Sciter script: >>>> ";
  line += name ? name : "";
  line += '(';
  for (unsigned i = 0; i < argc; ++i) {
    if (i) line += ", ";
    line += aux::conv_u2utf(argv[i].to_string(sciter::ConvertSimple));
  }
  line += ')';
  return maskGuids(ASIO::HTTPLogMask::maskBodySecrets(line));
}

void log_function_call(const char* name, unsigned argc, const sciter::value* argv) {
  // Checked first so that the arguments are not converted and masked for a line nobody will see.
  if (!Log::Logger::isEnabled(Log::EVT)) return;
  Log::Logger::sPrint(Log::EVT, __FILE__, __LINE__, function_call_text(name, argc, argv));
}

} // namespace json

// ---------------------------------------------------------------- converters

namespace aux {

// On Linux wchar_t has 32 bits, yet a surrogate pair still becomes two wide characters here, not
// one.
std::wstring conv_u2w(const std::u16string& text) {
  return std::wstring(text.begin(), text.end());
}

std::u16string conv_w2u(const std::wstring& text) {
  std::u16string out;
  out.reserve(text.size());
  // Keeping the low 16 bits undoes conv_u2w exactly, since its output never exceeds 0xFFFF.
  for (wchar_t c : text)
    out.push_back(static_cast<char16_t>(static_cast<uint32_t>(c) & 0xFFFF));
  return out;
}

std::string conv_u2utf(const std::u16string& text) {
  const size_t n = text.size();
  const char16_t* t = text.data();
  // Sized once for the longest form: one to three bytes a unit, so text
  // without surrogates gets its exact size, and a pair (four bytes for two
  // units) leaves two spare. Writing through a pointer then spares a
  // capacity check and a terminator store for every byte.
  size_t most = 0;
  for (size_t i = 0; i < n; ++i)
    most += 1 + (t[i] >= 0x80) + (t[i] >= 0x800);
  std::string out(most, '\0');
  char* const first = &out[0];
  char* o = first;
  size_t i = 0;
  while (i < n) {
    // Runs of ASCII, the common case of chat and JSON text, go four units
    // at a time.
    while (i + 4 <= n) {
      uint64_t four;
      std::memcpy(&four, t + i, sizeof four);
      if (four & 0xFF80FF80FF80FF80ull) break;
      o[0] = static_cast<char>(t[i]);
      o[1] = static_cast<char>(t[i + 1]);
      o[2] = static_cast<char>(t[i + 2]);
      o[3] = static_cast<char>(t[i + 3]);
      o += 4;
      i += 4;
    }
    if (i == n) break;
    const uint32_t u = t[i];
    if (u < 0x80) {
      *o++ = static_cast<char>(u);
      ++i;
    } else if (u < 0x800) {
      o[0] = static_cast<char>(0xC0 | (u >> 6));
      o[1] = static_cast<char>(0x80 | (u & 0x3F));
      o += 2;
      ++i;
    } else if (u < 0xD800 || u > 0xDFFF) {
      o[0] = static_cast<char>(0xE0 | (u >> 12));
      o[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      o[2] = static_cast<char>(0x80 | (u & 0x3F));
      o += 3;
      ++i;
    } else if (u <= 0xDBFF && i + 1 < n && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
      const uint32_t cp = 0x10000 + (((u & 0x3FF) << 10) | (t[i + 1] & 0x3FF));
      o[0] = static_cast<char>(0xF0 | (cp >> 18));
      o[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      o[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      o[3] = static_cast<char>(0x80 | (cp & 0x3F));
      o += 4;
      i += 2;
    } else {
      // An unpaired surrogate is dropped; whatever follows it is decoded on
      // its own, so a stray surrogate never swallows a real character.
      ++i;
    }
  }
  out.resize(static_cast<size_t>(o - first));
  return out;
}

std::u16string conv_utf2u(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  const size_t n = text.size();
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  while (i < n) {
    const unsigned b = s[i];
    if (b < 0x80) {
      out.push_back(static_cast<char16_t>(b));
      ++i;
      continue;
    }
    // These bytes cannot begin a valid sequence: 80 to BF are continuation bytes, C0 and C1 would
    // only start overlong forms, and F5 upwards would exceed 0x10FFFF. One byte is skipped.
    if (b < 0xC2 || b > 0xF4) {
      ++i;
      continue;
    }
    // need counts the continuation bytes. For E2 82 AC it is 2, and v goes from 0x2 through 0x82
    // to 0x20AC.
    const unsigned need = b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    uint32_t v = b & (need == 1 ? 0x1F : need == 2 ? 0x0F : 0x07);
    size_t j = i + 1;
    bool broken = false;
    for (unsigned k = 0; k < need; ++k, ++j) {
      if (j >= n) return out; // cut off by the end of the text
      const unsigned c = s[j];
      if ((c & 0xC0) != 0x80) {
        broken = true;
        break;
      }
      v = (v << 6) | (c & 0x3F);
    }
    // A broken sequence resumes at the byte that broke it: that byte may
    // begin a character of its own.
    i = j;
    if (broken) continue;
    static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    // least is indexed by need and catches overlong forms: E0 80 AF decodes to 0x2F, below the
    // 0x800 that two continuation bytes require.
    if (v < least[need] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) continue;
    if (v > 0xFFFF) {
      // The reverse of the pairing above: 0x1F600 less 0x10000 is 0xF600, which splits into D83D
      // and DE00.
      out.push_back(static_cast<char16_t>(0xD800 | ((v - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 | ((v - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(v));
    }
  }
  return out;
}

} // namespace aux

// ---------------------------------------------------------------- meeting ids

std::wstring FormatMeetingId(const std::wstring& id) {
  std::wstring out(id);
  if (id.size() > 3) out.insert(3, L"-");
  // Position 7 counts the dash just inserted, so this one follows the sixth character of the id.
  // Both tests use the original length: 1234567 gives 123-4567 and 12345678 gives 123-456-78.
  if (id.size() > 7) out.insert(7, L"-");
  return out;
}

std::wstring SmartFormatMeetingId(const std::wstring& id) {
  std::wstring digits;
  digits.reserve(id.size());
  for (wchar_t c : id) {
    // Existing dashes are dropped before regrouping, so 12-34567890 comes out as 123-456-7890.
    if (c == L'-') continue;
    // Only all-digit ids are regrouped: words a number parser would take
    // ("1e5", "nan", "-inf") are names, not numbers of a meeting.
    if (c < L'0' || c > L'9') return id;
    digits.push_back(c);
  }
  // Empty text or nothing but dashes comes back as it was.
  if (digits.empty()) return id;
  return FormatMeetingId(digits);
}

// ------------------------------------------------------------------ makeLink

namespace Util {

namespace {

void escape(const std::string& in, std::string& out) {
  out.reserve(in.size() + in.size() / 8);
  for (char c : in) {
    switch (c) {
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '&':
      out += "&amp;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&#39;";
      break;
    default:
      out += c;
    }
  }
}

// A top-level domain has up to 63 letters (".example", ".software",
// ".museum"): a shorter bound left such addresses as plain text.
struct WordPatterns {
  const boost::regex web{
      R"((((http|https|ftp|ftps)\:\/\/)|(www.))+[a-zA-Z0-9\-\.]+\.[a-zA-Z]{2,63}(\/\S*)?)",
      boost::regex::perl};
  const boost::regex bareWww{R"((www.)+[a-zA-Z0-9\-\.]+\.[a-zA-Z]{2,63}(\/\S*)?)",
                             boost::regex::perl};
  const boost::regex mail{R"([a-zA-Z0-9_\-\.]+@([a-zA-Z0-9_\-]+\.)+[a-zA-Z]{2,63})",
                          boost::regex::perl};
};

const WordPatterns& patterns() {
  // The patterns are compiled on the first call and reused for every later word.
  static const WordPatterns p;
  return p;
}

// A whole-word match; a word the matcher gives up on (its stack or its
// complexity limit) is no link.
bool wholeMatch(const char* b, const char* e, const boost::regex& re) {
  try {
    return boost::regex_match(b, e, re);
  } catch (const std::exception&) {
    return false;
  }
}

bool startsWith(const char* b, const char* e, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return static_cast<size_t>(e - b) >= n && std::memcmp(b, prefix, n) == 0;
}

// Only words that begin as a web address or hold an "@" can match; the
// others skip the matcher.
bool mayBeWeb(const char* b, const char* e) {
  return startsWith(b, e, "www") || startsWith(b, e, "http") || startsWith(b, e, "ftp");
}

void writeWord(const char* b, const char* e, std::string& out) {
  const WordPatterns& p = patterns();
  if (mayBeWeb(b, e) && wholeMatch(b, e, p.web)) {
    out += wholeMatch(b, e, p.bareWww) ? "<a href='http://" : "<a href='";
    out.append(b, e);
    out += "' target='_blank'>";
    out.append(b, e);
    out += "</a>";
  } else if (std::memchr(b, '@', e - b) && wholeMatch(b, e, p.mail)) {
    out += "<a href='mailto:";
    out.append(b, e);
    out += "' >";
    out.append(b, e);
    out += "</a>";
  } else {
    out.append(b, e);
  }
}

} // namespace

void makeLink(std::string& text) {
  std::string escaped;
  // Escaping must come before linking: done afterwards it would destroy the tags writeWord adds,
  // and an unescaped quote in a word could close the href.
  escape(text, escaped);
  std::string out;
  out.reserve(escaped.size() + escaped.size() / 4);
  const char* p = escaped.data();
  const char* const end = p + escaped.size();
  while (p < end) {
    const char* blank = static_cast<const char*>(std::memchr(p, ' ', end - p));
    // The search for a line feed stops at the blank, so the nearer separator wins: in "a b", line
    // feed, "c", the blank is handled first. Repeated blanks give empty words and are kept.
    const char* feed = static_cast<const char*>(std::memchr(p, '\n', blank ? blank - p : end - p));
    if (feed) {
      writeWord(p, feed, out);
      out += "<br>";
      p = feed + 1;
    } else if (blank) {
      writeWord(p, blank, out);
      out += ' ';
      p = blank + 1;
    } else {
      writeWord(p, end, out);
      p = end;
    }
  }
  // text is changed only here, so an exception on the way leaves it as it was.
  text.swap(out);
}

} // namespace Util

namespace UIUtil {
sciter::value UITestStandalone() {
  return sciter::value(true);
}
} // namespace UIUtil

sciter::value CCommonUI::UICancelPopup() {
  return sciter::value(os::cancelPopup());
}
