// JSON-literal text: the reader accepts JSON and the leniencies of the
// preferences master file (bare keys and words, comments, ";" or no
// separator, a trailing separator); the writer produces strict JSON.

#include "UIValue/Nodes.h"
#include "UIValue/Value.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace sciter {

namespace {

// Only stored and handed out here; a parse takes its limit as an argument and does not look at
// this value while running.
std::atomic<unsigned> g_maxDepth{512};

bool isBlank(char16_t c) {
  // The byte order mark counts as a blank, so a text that starts with one still parses.
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v' ||
         c == 0xFEFF || c == 0xA0 || c == 0x2028 || c == 0x2029;
}

// Characters of a bare word: anything but blanks, structure, quotes and '/'
// (which starts a comment).
struct WordTable {
  bool ascii[128];
  WordTable() {
    // Control characters and DEL are no word characters, so outside strings and comments any that
    // is not a blank fails the parse.
    for (int c = 0; c < 128; ++c)
      ascii[c] = c > ' ' && c != 0x7F;
    for (char c : {'{', '}', '[', ']', ':', ',', ';', '"', '\'', '/', '\\'})
      ascii[static_cast<unsigned char>(c)] = false;
  }
};
const WordTable g_words;

inline bool isWordChar(char16_t c) {
  // Beyond ASCII every unit that is not a blank belongs to a word, halves of surrogate pairs
  // included.
  return c < 0x80 ? g_words.ascii[c] : !isBlank(c);
}

int hexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// A recursive descent parser for one text. m_p is the only cursor: each read method starts on the
// first character of its token and, on success, leaves the cursor just behind it. A false result
// is passed straight up and ends the parse, so the scratch stacks are not rolled back on failure.
class Reader {
public:
  Reader(const char16_t* text, size_t length, unsigned maxDepth)
      : m_p(text), m_end(text + length), m_maxDepth(maxDepth) {
    if (length > 256) {
      m_members.reserve(64);
      m_items.reserve(64);
    }
  }

  // Accepts exactly one value with blanks and comments around it. Empty text fails, and so does
  // anything left over after the value.
  bool document(value& out) {
    if (!skip()) return false;
    if (m_p == m_end) return false;
    if (!readValue(out, 0)) return false;
    if (!skip()) return false;
    return m_p == m_end;
  }

private:
  // Skips blanks and comments; false on an unterminated block comment.
  bool skip() {
    // Most calls find the next token right away.
    if (m_p<m_end&& * m_p> u' ' && *m_p != u'/' && *m_p < 0x80) return true;
    for (;;) {
      while (m_p < m_end && isBlank(*m_p))
        ++m_p;
      if (m_p + 1 < m_end && m_p[0] == u'/' && m_p[1] == u'/') {
        m_p += 2;
        while (m_p < m_end && *m_p != u'\n' && *m_p != u'\r')
          ++m_p;
        continue;
      }
      if (m_p + 1 < m_end && m_p[0] == u'/' && m_p[1] == u'*') {
        m_p += 2;
        for (;;) {
          if (m_p + 1 >= m_end) return false;
          if (m_p[0] == u'*' && m_p[1] == u'/') break;
          ++m_p;
        }
        m_p += 2;
        continue;
      }
      // A single '/' that starts no comment is left in place; the callers then refuse it, as it
      // can begin neither a value nor a word.
      return true;
    }
  }

  // The caller must have skipped blanks and made sure that the cursor is before m_end, because the
  // first character is read unchecked.
  bool readValue(value& out, unsigned depth) {
    char16_t c = *m_p;
    if (c == u'{') return readMap(out, depth + 1);
    if (c == u'[') return readArray(out, depth + 1);
    if (c == u'"') return readString(out);
    if (isWordChar(c)) return readWord(out);
    return false;
  }

  // Members and elements wait on one scratch stack until their container
  // closes, so that each container is allocated once at its final size.
  bool readMap(value& out, unsigned depth) {
    // The outermost container has depth 1, so with a limit of 1 "[1]" is read and "[[1]]" fails.
    // The limit also bounds the recursion on the call stack.
    if (depth > m_maxDepth) return false;
    ++m_p;
    // Members from base upward belong to this map; those below belong to the maps around it. In
    // {"a":1,"b":{"c":2}} the inner map starts at base 2, takes one member and cuts the stack back
    // to 2 before the outer map goes on.
    size_t base = m_members.size();
    bool allInterned = true;
    for (;;) {
      if (!skip() || m_p == m_end) return false;
      if (*m_p == u'}') {
        ++m_p;
        break;
      }
      m_members.emplace_back();
      value& key = m_members.back().first;
      if (*m_p == u'"') {
        if (!readString(key, true)) return false;
      } else if (isWordChar(*m_p)) {
        const char16_t* start = m_p;
        while (m_p < m_end && isWordChar(*m_p))
          ++m_p;
        key = internKey(start, static_cast<size_t>(m_p - start));
      } else {
        return false;
      }
      // Must be noted before the value is read, since a map nested in the value overwrites
      // m_lastInterned with the state of its own keys.
      allInterned = allInterned && m_lastInterned;
      if (!skip() || m_p == m_end || *m_p != u':') return false;
      ++m_p;
      if (!skip() || m_p == m_end) return false;
      // Read into a local first: a nested map may grow m_members and move its elements, which
      // would leave a reference into it dangling. For the same reason the pair is looked up again
      // by index afterwards.
      value item;
      if (!readValue(item, depth)) return false;
      m_members[m_members.size() - 1].second = std::move(item);
      if (!afterMember(u'}')) return false;
    }
    size_t count = m_members.size() - base;
    out = detail::mapWithRoom(count, &m_alloc);
    detail::MapNode* map = static_cast<detail::MapNode*>(out.node());
    // A repeated key keeps its first place and takes the last value; an
    // undefined value removes the key.
    if (allInterned && count < detail::MapNode::IndexFrom) {
      // Interned keys share one string per text: the same text is the same
      // string, so a small map finds repeats by identity.
      auto& entries = map->entries;
      // For {a:1, b:2, a:3} the result is a:3, b:2. A later a:undefined would erase the entry, and
      // an a after that would be appended behind b.
      for (size_t i = base; i < m_members.size(); ++i) {
        value& k = m_members[i].first;
        value& v = m_members[i].second;
        size_t at = 0;
        while (at < entries.size() && entries[at].first.raw_data() != k.raw_data())
          ++at;
        if (v.is_undefined()) {
          if (at < entries.size()) entries.erase(entries.begin() + at);
        } else if (at < entries.size()) {
          entries[at].second = std::move(v);
        } else {
          entries.emplace_back(std::move(k), std::move(v));
        }
      }
    } else {
      // A key that missed the intern table has a string of its own, so equal texts may sit at
      // different addresses and identity cannot find repeats.
      for (size_t i = base; i < m_members.size(); ++i)
        map->set(std::move(m_members[i].first), std::move(m_members[i].second));
    }
    m_members.resize(base);
    return true;
  }

  bool readArray(value& out, unsigned depth) {
    if (depth > m_maxDepth) return false;
    ++m_p;
    size_t base = m_items.size();
    for (;;) {
      if (!skip() || m_p == m_end) return false;
      if (*m_p == u']') {
        ++m_p;
        break;
      }
      // Kept in a local while it is read, because an inner array pushes to and truncates the same
      // m_items stack.
      value item;
      if (!readValue(item, depth)) return false;
      m_items.push_back(std::move(item));
      if (!afterMember(u']')) return false;
    }
    out = detail::arrayWithRoom(m_items.size() - base, &m_alloc);
    auto& items = static_cast<detail::ArrayNode*>(out.node())->items;
    for (size_t i = base; i < m_items.size(); ++i)
      items.push_back(std::move(m_items[i]));
    m_items.resize(base);
    return true;
  }

  // After a member: one ',' or ';', or none when the next member or the
  // closing bracket follows directly.
  bool afterMember(char16_t close) {
    // "[1,2;3 4]" reads as four elements and "[1,]" as one, since the closing bracket may follow a
    // separator. "[1,,2]" fails here at the second comma, and a bracket of the wrong kind fails at
    // the last line.
    if (!skip() || m_p == m_end) return false;
    if (*m_p == u',' || *m_p == u';') {
      ++m_p;
      if (!skip() || m_p == m_end) return false;
      // A second separator in a row names no member.
      return *m_p != u',' && *m_p != u';';
    }
    return *m_p == close || *m_p == u'"' || *m_p == u'{' || *m_p == u'[' || isWordChar(*m_p);
  }

  // A string without escapes is taken straight from the source text. The first backslash switches
  // to m_buf, which starts with the part already scanned. Raw line breaks inside the quotes are
  // accepted as they are.
  bool readString(value& out, bool isKey = false) {
    ++m_p; // the opening quote
    const char16_t* start = m_p;
    while (m_p < m_end && *m_p != u'"' && *m_p != u'\\')
      ++m_p;
    if (m_p == m_end) return false;
    if (*m_p == u'"') {
      size_t n = static_cast<size_t>(m_p - start);
      out = isKey ? internKey(start, n) : detail::stringIn(m_alloc, start, n);
      ++m_p;
      return true;
    }
    m_buf.assign(start, m_p);
    while (m_p < m_end) {
      char16_t c = *m_p++;
      if (c == u'"') {
        out = isKey ? internKey(m_buf.data(), m_buf.size())
                    : detail::stringIn(m_alloc, m_buf.data(), m_buf.size());
        return true;
      }
      if (c != u'\\') {
        m_buf.push_back(c);
        continue;
      }
      if (m_p == m_end) return false;
      char16_t e = *m_p++;
      switch (e) {
      case u'b':
        m_buf.push_back(u'\b');
        break;
      case u'f':
        m_buf.push_back(u'\f');
        break;
      case u'n':
        m_buf.push_back(u'\n');
        break;
      case u'r':
        m_buf.push_back(u'\r');
        break;
      case u't':
        m_buf.push_back(u'\t');
        break;
      case u'u': {
        if (m_end - m_p < 4) return false;
        unsigned cp = 0;
        for (int k = 0; k < 4; ++k) {
          int d = hexDigit(m_p[k]);
          if (d < 0) return false;
          cp = cp * 16 + static_cast<unsigned>(d);
        }
        m_p += 4;
        m_buf.push_back(static_cast<char16_t>(cp));
        break;
      }
      default:
        // '"', '\\', '/' and any other escaped character stand for themselves.
        m_buf.push_back(e);
        break;
      }
    }
    // The text ended before the closing quote.
    return false;
  }

  bool readWord(value& out) {
    const char16_t* start = m_p;
    while (m_p < m_end && isWordChar(*m_p))
      ++m_p;
    size_t n = static_cast<size_t>(m_p - start);
    char16_t c = *start;
    // Only these characters can begin a number. When the whole word is not one, as in 12px or a
    // lone minus, it falls through and becomes a string.
    if ((c >= u'0' && c <= u'9') || c == u'-' || c == u'+' || c == u'.') {
      if (readNumber(start, n, out)) return true;
    }
    // The comparison is exact, so True with a capital reads as a string. An unquoted undefined
    // gives the undefined value, which removes its key in a map but stays as an element in an
    // array.
    if (equalsAscii(start, n, "true")) {
      out = value(true);
    } else if (equalsAscii(start, n, "false")) {
      out = value(false);
    } else if (equalsAscii(start, n, "null")) {
      out = value::null();
    } else if (equalsAscii(start, n, "undefined")) {
      out = value();
    } else {
      out = detail::stringIn(m_alloc, start, n);
    }
    return true;
  }

  static bool equalsAscii(const char16_t* s, size_t n, const char* word) {
    size_t len = std::strlen(word);
    if (n != len) return false;
    for (size_t i = 0; i < n; ++i)
      if (s[i] != static_cast<unsigned char>(word[i])) return false;
    return true;
  }

  // JSON's number grammar (with an optional leading '+'); integers that fit
  // 32 bits are integers, every other number a float.
  static bool readNumber(const char16_t* s, size_t n, value& out) {
    size_t i = 0;
    bool neg = false;
    if (i < n && (s[i] == u'-' || s[i] == u'+')) neg = s[i++] == u'-';
    size_t intStart = i;
    while (i < n && s[i] >= u'0' && s[i] <= u'9')
      ++i;
    size_t intDigits = i - intStart;
    bool isFloat = false;
    if (i < n && s[i] == u'.') {
      isFloat = true;
      ++i;
      size_t f = i;
      while (i < n && s[i] >= u'0' && s[i] <= u'9')
        ++i;
      // Digits are required on both sides of the point: "1." stops here and ".5" at the next
      // check, so both end up as strings.
      if (i == f) return false;
    }
    if (intDigits == 0) return false;
    if (i < n && (s[i] == u'e' || s[i] == u'E')) {
      isFloat = true;
      ++i;
      if (i < n && (s[i] == u'+' || s[i] == u'-')) ++i;
      size_t e = i;
      while (i < n && s[i] >= u'0' && s[i] <= u'9')
        ++i;
      if (i == e) return false;
    }
    if (i != n) return false;
    // Ten digits cannot overflow the 64-bit sum, and no 32-bit integer needs more. 2147483647
    // stays an integer while 2147483648 goes on to become a float, and so does -0, because an
    // integer would lose its sign.
    if (!isFloat && intDigits <= 10) {
      int64_t v = 0;
      for (size_t k = intStart; k < intStart + intDigits; ++k)
        v = v * 10 + (s[k] - u'0');
      if (neg) v = -v;
      if (v >= INT32_MIN && v <= INT32_MAX && !(neg && v == 0)) {
        out = value(static_cast<int>(v));
        return true;
      }
    }
    char buf[64];
    std::vector<char> big;
    char* p = buf;
    // Short numbers avoid the heap. The narrowing copy loses nothing, as every unit has been
    // checked to be a digit, sign, point or exponent letter by now.
    if (n >= sizeof buf) {
      big.resize(n + 1);
      p = big.data();
    }
    size_t k = 0;
    // from_chars does not accept a leading plus sign, so it is left out of the copy.
    for (size_t j = (s[0] == u'+' ? 1 : 0); j < n; ++j)
      p[k++] = static_cast<char>(s[j]);
    double d = 0;
    auto r = std::from_chars(p, p + k, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Too small for a float: the zero of that sign. Too large: no number
      // at all (the word reads as a string), since no float could be
      // written back for it.
      bool tiny = false;
      // The sign of the exponent tells the two cases apart: 1e-400 becomes zero and 1e400 stays a
      // word. Reading p[j + 1] is within bounds because an exponent has at least one digit.
      for (size_t j = 0; j < k; ++j)
        if (p[j] == 'e' || p[j] == 'E') tiny = p[j + 1] == '-';
      if (!tiny) return false;
      d = neg ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != p + k) {
      return false;
    }
    out = value(d);
    return true;
  }

  // Map keys repeat across the records of a document: one string per
  // distinct short key, shared by every map of this parse.
  value internKey(const char16_t* s, size_t n) {
    // Cleared first so that every path that returns a private string reports it. readMap relies on
    // the flag being true only when the returned string is the table's own.
    m_lastInterned = false;
    if (n > MaxInternedLength) return detail::stringIn(m_alloc, s, n);
    // An FNV-1a hash taken over whole UTF-16 units rather than bytes.
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i)
      h = (h ^ s[i]) * 16777619u;
    // The table is allocated at the first short key, so a text without maps does not pay for it.
    if (m_keys.empty()) m_keys.resize(InternSlots);
    size_t mask = InternSlots - 1;
    // Looks at eight neighbouring slots at most, wrapping from 1023 to 0; the mask works because
    // the slot count is a power of two. Slots are never freed during a parse, so a text once
    // refused for lack of room is refused each time and never ends up both shared and private.
    for (size_t slot = h & mask, probes = 0; probes < 8; slot = (slot + 1) & mask, ++probes) {
      InternSlot& e = m_keys[slot];
      if (e.key.is_undefined()) {
        // New keys stop at 512, half the slots, which keeps probe runs short. Keys already in the
        // table are still found.
        if (m_interned >= InternSlots / 2) break;
        e.hash = h;
        e.key = detail::stringIn(m_alloc, s, n);
        ++m_interned;
        m_lastInterned = true;
        return e.key;
      }
      // Different texts can share a hash, so the characters decide.
      if (e.hash == h) {
        std::u16string_view k = e.key.get_chars();
        if (k.size() == n && std::equal(k.begin(), k.end(), s)) {
          m_lastInterned = true;
          return e.key;
        }
      }
    }
    return detail::stringIn(m_alloc, s, n);
  }

  // An undefined key marks a free slot; a used one holds a string.
  struct InternSlot {
    uint32_t hash = 0;
    value key;
  };
  static constexpr size_t MaxInternedLength = 32;
  static constexpr size_t InternSlots = 1024;

  const char16_t* m_p;
  const char16_t* m_end;
  unsigned m_maxDepth;
  // Reused for each string with escapes, so its capacity carries over. Strings do not nest, so one
  // buffer is enough.
  std::u16string m_buf;
  std::vector<std::pair<value, value>> m_members;
  std::vector<value> m_items;
  detail::BlockAllocator m_alloc;
  std::vector<InternSlot> m_keys;
  size_t m_interned = 0;
  bool m_lastInterned = false;
};

void appendAscii(std::u16string& out, const char* s, size_t n) {
  // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended into a wrong
  // unit.
  for (size_t i = 0; i < n; ++i)
    out.push_back(static_cast<unsigned char>(s[i]));
}
void appendAscii(std::u16string& out, const char* s) {
  appendAscii(out, s, std::strlen(s));
}

void writeQuoted(std::u16string& out, std::u16string_view t) {
  static const char hex[] = "0123456789abcdef";
  out.push_back(u'"');
  for (size_t i = 0; i < t.size(); ++i) {
    char16_t c = t[i];
    switch (c) {
    case u'"':
      appendAscii(out, "\\\"");
      continue;
    case u'\\':
      appendAscii(out, "\\\\");
      continue;
    case u'\n':
      appendAscii(out, "\\n");
      continue;
    case u'\r':
      appendAscii(out, "\\r");
      continue;
    case u'\t':
      appendAscii(out, "\\t");
      continue;
    case u'\b':
      appendAscii(out, "\\b");
      continue;
    case u'\f':
      appendAscii(out, "\\f");
      continue;
    default:
      break;
    }
    bool escape = c < 0x20 || c == 0x7F;
    if (c >= 0xD800 && c < 0xDC00) {
      // A complete pair is copied as two units and the index moves past both. A half on its own is
      // escaped instead, so the output stays valid UTF-16 and the reader still restores the same
      // unit.
      if (i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] < 0xE000) {
        out.push_back(c);
        out.push_back(t[++i]);
        continue;
      }
      escape = true;
    } else if (c >= 0xDC00 && c < 0xE000) {
      escape = true;
    }
    if (escape) {
      appendAscii(out, "\\u");
      out.push_back(static_cast<unsigned char>(hex[(c >> 12) & 15]));
      out.push_back(static_cast<unsigned char>(hex[(c >> 8) & 15]));
      out.push_back(static_cast<unsigned char>(hex[(c >> 4) & 15]));
      out.push_back(static_cast<unsigned char>(hex[c & 15]));
    } else {
      out.push_back(c);
    }
  }
  out.push_back(u'"');
}

void writeFloat(std::u16string& out, double d) {
  // JSON has no form for infinities and NaN.
  if (!std::isfinite(d)) {
    appendAscii(out, "null");
    return;
  }
  char buf[40];
  // Gives the shortest digits that read back to the same double, whatever the locale. The value
  // 2.0 comes out as "2" and gets ".0" added below, without which the reader would make it an
  // integer.
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  size_t n = static_cast<size_t>(r.ptr - buf);
  appendAscii(out, buf, n);
  // Keep it a float when read back.
  if (std::memchr(buf, '.', n) == nullptr && std::memchr(buf, 'e', n) == nullptr)
    appendAscii(out, ".0");
}

void writeInt(std::u16string& out, int v) {
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  appendAscii(out, buf, static_cast<size_t>(r.ptr - buf));
}

// 1601 ticks as "YYYY-MM-DDTHH:MM:SS.mmmZ" (proleptic Gregorian, UTC).
void writeDate(std::u16string& out, int64_t ticks) {
  // Ticks are 100 ns, so 10000 make a millisecond. Division truncates toward zero, and the
  // corrections here and below turn it into rounding down: tick -1 gives ms -1, then day -1 with a
  // remainder of 86399999, which is 1600-12-31T23:59:59.999Z.
  int64_t ms = ticks / 10000;
  if (ticks % 10000 < 0) --ms;
  int64_t days = ms / 86400000;
  int64_t rem = ms % 86400000;
  if (rem < 0) {
    rem += 86400000;
    --days;
  }
  // Days since 1601-01-01 to days since 1970-01-01, then civil date.
  int64_t z = days - 134774 + 719468;
  // The count now starts at 0000-03-01 and is split into eras of 400 years, each 146097 days.
  // Years begin in March so that the leap day comes last. Tick 0 gives z = 584694, era 4 and day
  // 306 of the era.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // March-based months follow a pattern of 153 days per five months. For day 306 of the year, mp
  // is 1532 / 153 = 10 and d is 306 - 306 + 1 = 1.
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Back to calendar months: mp 10 is January, which belongs to the next calendar year, so 1600
  // becomes 1601 and tick 0 prints as 1601-01-01.
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  char buf[48];
  int n =
      std::snprintf(buf, sizeof buf, "\"%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ\"",
                    static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                    static_cast<long long>(rem / 3600000), static_cast<long long>(rem / 60000 % 60),
                    static_cast<long long>(rem / 1000 % 60), static_cast<long long>(rem % 1000));
  appendAscii(out, buf, static_cast<size_t>(n));
}

// Appends one value to m_out, recursing into containers. m_open holds the containers from the
// outermost down to the current one, so each push must be matched by the pop at the end of write.
class Writer {
public:
  explicit Writer(std::u16string& out) : m_out(out) {}

  void write(const value& v) {
    switch (v.kind()) {
    case KindUndefined:
      appendAscii(m_out, "undefined");
      return;
    case KindNull:
      appendAscii(m_out, "null");
      return;
    case KindBool:
      appendAscii(m_out, v.get(false) ? "true" : "false");
      return;
    case KindInt:
      writeInt(m_out, v.get(0));
      return;
    case KindFloat:
      writeFloat(m_out, v.get(0.0));
      return;
    case KindString:
      writeQuoted(m_out, v.get_chars());
      return;
    case KindDate:
      writeDate(m_out, v.get_date());
      return;
    case KindArray:
    case KindMap:
      break;
    // Kinds without a literal form, such as functions and bytes, keep their place as null.
    default:
      appendAscii(m_out, "null");
      return;
    }
    // A container already open further up (a cycle), or nesting beyond any
    // reader's reach, is written as null.
    const detail::Node* n = v.node();
    // Only the enclosing containers are compared, so an array that appears twice side by side is
    // written out both times.
    for (const detail::Node* open : m_open)
      if (open == n) {
        appendAscii(m_out, "null");
        return;
      }
    if (m_open.size() >= MaxDepth) {
      appendAscii(m_out, "null");
      return;
    }
    m_open.push_back(n);
    if (v.is_array()) {
      m_out.push_back(u'[');
      const auto& items = static_cast<const detail::ArrayNode*>(n)->items;
      for (size_t i = 0; i < items.size(); ++i) {
        if (i) m_out.push_back(u',');
        write(items[i]);
      }
      m_out.push_back(u']');
    } else {
      m_out.push_back(u'{');
      const auto& entries = static_cast<const detail::MapNode*>(n)->entries;
      for (size_t i = 0; i < entries.size(); ++i) {
        if (i) m_out.push_back(u',');
        const value& k = entries[i].first;
        // JSON keys must be strings, so a key of another kind is converted and quoted: the integer
        // key 1 becomes "1" and reads back as a string.
        if (k.is_string())
          writeQuoted(m_out, k.get_chars());
        else
          writeQuoted(m_out, k.to_string(ConvertSimple));
        m_out.push_back(u':');
        write(entries[i].second);
      }
      m_out.push_back(u'}');
    }
    m_open.pop_back();
  }

private:
  static constexpr size_t MaxDepth = 4096;
  std::u16string& m_out;
  std::vector<const detail::Node*> m_open;
};

} // namespace

void setMaxParseDepth(unsigned depth) {
  // Zero is raised to 1, which still lets a flat array or map through.
  g_maxDepth.store(depth ? depth : 1);
}
unsigned maxParseDepth() {
  return g_maxDepth.load();
}

value parse_json_literal(const char16_t* text, size_t length, unsigned maxDepth) {
  value out;
  if (!text) return out;
  Reader r(text, length, maxDepth);
  // The value may already be filled when the parse fails, as with "1 2", where the leftover 2 is
  // found after 1 was read. Clearing it makes each failure return undefined, which a caller cannot
  // tell from a text that says undefined.
  if (!r.document(out)) out.clear();
  return out;
}

void write_json_literal(std::u16string& out, const value& v) {
  Writer(out).write(v);
}

std::u16string value::to_string(uint32_t how) const {
  std::u16string out;
  // Handled before the switch because a literal quotes strings and dates, while the plain text
  // below does not: the string a gives "a" here and the bare letter there.
  if (how == ConvertJsonLiteral) {
    write_json_literal(out, *this);
    return out;
  }
  switch (m_kind) {
  case KindUndefined:
    return out;
  case KindString:
    return std::u16string(get_chars());
  case KindArray:
  case KindMap:
  case KindObject:
    // Containers have no plain form of their own and use the literal one; an object comes out as
    // null, by the writer's default case.
    write_json_literal(out, *this);
    return out;
  case KindDate:
    writeDate(out, get_date());
    return out.substr(1, out.size() - 2); // without the quotes
  case KindFunction:
    appendAscii(out, "[function]");
    return out;
  case KindBytes:
    appendAscii(out, "[bytes]");
    return out;
  // Null, booleans and numbers read the same in both forms, so the float 2.0 gives 2.0 here as
  // well.
  default:
    write_json_literal(out, *this);
    return out;
  }
}

} // namespace sciter
