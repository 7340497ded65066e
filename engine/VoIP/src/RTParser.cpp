#include "RTParser.h"

#include "Log/Log.h"

#include <exception>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kvx {

namespace {

inline bool isBreak(char c) {
  return c == '\r' || c == '\n';
}

// Calls `line(begin, end)` for every non-empty run of characters other than
// CR and LF.
template <class Fn> void forEachLine(const char* p, const char* e, Fn line) {
  while (p < e) {
    while (p < e && isBreak(*p))
      ++p;
    if (p == e) break;
    const char* b = p;
    while (b < e && !isBreak(*b))
      ++b;
    line(p, b);
    p = b;
  }
}

// The words of [p, e), each passed to `put(begin, end)`: words separated by
// runs of spaces; a word starting with a double quote runs to the next one,
// which is dropped. Returns where the words end.
template <class Put> const char* forEachWord(const char* p, const char* e, Put put) {
  auto ends = [e](const char* at, char c) { return at == e || *at == c; };
  for (;;) {
    const char* end;
    const char* next;
    if (p < e && *p == '"') {
      ++p;
      end = p;
      while (!ends(end, '"'))
        ++end;
      next = end < e && *end == '"' ? end + 1 : end;
    } else {
      end = p;
      while (!ends(end, ' '))
        ++end;
      next = end;
    }
    put(p, end);
    while (next < e && *next == ' ')
      ++next;
    if (next == e) return next;
    p = next;
  }
}

// The bytes that stop a scan of a plain or a quoted word within a line: its
// separator, a line end, and NUL, which also ends every std::string.
struct StopTable {
  bool stops[256];
  constexpr explicit StopTable(char separator) : stops() {
    stops[static_cast<unsigned char>(separator)] = true;
    stops[static_cast<unsigned char>('\r')] = true;
    stops[static_cast<unsigned char>('\n')] = true;
    stops[0] = true;
  }
};
constexpr StopTable kPlainStops(' ');
constexpr StopTable kQuotedStops('"');

// The first stop in [p, e] (*e is NUL, so the scan needs no bound); a NUL
// inside the text is an ordinary byte. Sixteen bytes at a time while that
// many remain, where the processor has the instructions.
inline const char* scanTo(const StopTable& table, char separator, const char* p, const char* e) {
#if defined(__SSE2__)
  // These sixteen bytes lie before e: a NUL among them is an ordinary byte.
  const __m128i sep = _mm_set1_epi8(separator), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  while (e - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, sep),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)));
    const unsigned m = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (m) return p + __builtin_ctz(m);
    p += 16;
  }
#else
  (void)separator;
#endif
  for (;;) {
    while (!table.stops[static_cast<unsigned char>(*p)])
      ++p;
    if (*p || p == e) return p;
    ++p;
  }
}

// The words of the line starting at p, as forEachWord cuts them, a CR or LF
// also ending the line (it is cut and tokenised in one pass); the text's end
// is a NUL (a std::string's). Returns where the words end.
template <class Put> const char* lineWords(const char* p, const char* e, Put put) {
  for (;;) {
    const char* end;
    const char* next;
    if (p < e && *p == '"') {
      ++p;
      end = scanTo(kQuotedStops, '"', p, e);
      next = end < e && *end == '"' ? end + 1 : end;
    } else {
      end = scanTo(kPlainStops, ' ', p, e);
      next = end;
    }
    put(p, end);
    while (*next == ' ')
      ++next;
    if (next == e || isBreak(*next)) return next;
    p = next;
  }
}

// Equality of [p, e) with a lower-case word, ignoring the case of ASCII
// letters only (protocol words: the process locale plays no part).
bool equalsLower(const char* p, const char* e, const char* lower) {
  for (; p < e; ++p, ++lower) {
    const char c = *p >= 'A' && *p <= 'Z' ? static_cast<char>(*p - 'A' + 'a') : *p;
    if (!*lower || c != *lower) return false;
  }
  return !*lower;
}

VoIPClient::MediaType mediaOf(const char* p, const char* e) {
  switch (e - p) {
  case 5:
    if (equalsLower(p, e, "audio")) return VoIPClient::MT_Audio;
    if (equalsLower(p, e, "video")) return VoIPClient::MT_Video;
    break;
  case 13:
    if (equalsLower(p, e, "screensharing")) return VoIPClient::MT_ScreenSharing;
    break;
  default:
    break;
  }
  return VoIPClient::MT_None;
}

// The first piece of [p, e) cut at `sep`, and the next one after a run of
// separators (empty `second` when there is none), as str_tokenize cuts.
struct Pieces {
  const char* firstEnd;
  const char* second = nullptr;
  const char* secondEnd = nullptr;
};
Pieces firstTwo(const char* p, const char* e, char sep) {
  Pieces r;
  r.firstEnd = p;
  while (r.firstEnd < e && *r.firstEnd != sep)
    ++r.firstEnd;
  const char* q = r.firstEnd;
  while (q < e && *q == sep)
    ++q;
  if (q < e) {
    r.second = q;
    r.secondEnd = q;
    while (r.secondEnd < e && *r.secondEnd != sep)
      ++r.secondEnd;
  }
  return r;
}

} // namespace

std::vector<std::string> RTParser::split(const std::string& text) {
  std::vector<std::string> lines;
  forEachLine(text.data(), text.data() + text.size(),
              [&](const char* b, const char* e) { lines.emplace_back(b, e); });
  return lines;
}

std::vector<std::string> RTParser::tokenize(const std::string& line) {
  std::vector<std::string> words;
  forEachWord(line.data(), line.data() + line.size(),
              [&](const char* b, const char* e) { words.emplace_back(b, e); });
  return words;
}

void RTParser::forEachLineWords(const std::string& text, WordViews& words, const LineWordsFn& fn) {
  bool more = true;
  forEachLine(text.data(), text.data() + text.size(), [&](const char* b, const char* e) {
    if (!more) return;
    words.clear();
    forEachWord(b, e, [&](const char* wb, const char* we) {
      words.emplace_back(wb, static_cast<unsigned>(we - wb));
    });
    more = fn(Utils::EString(b, static_cast<unsigned>(e - b)), words);
  });
}

void RTParser::onRTWords(const WordViews& words) {
  std::vector<std::string> copies;
  copies.reserve(words.size());
  for (const Utils::EString& w : words)
    copies.emplace_back(w.data(), w.length());
  onRTMessage(copies);
}

VoIPClient::MediaType RTParser::str2media(const std::string& name) {
  return mediaOf(name.data(), name.data() + name.size());
}

std::string RTParser::media2str(VoIPClient::MediaType type) {
  switch (type) {
  case VoIPClient::MT_Audio:
    return "audio";
  case VoIPClient::MT_ScreenSharing:
    return "screensharing";
  case VoIPClient::MT_Video:
    return "video";
  default:
    return std::string();
  }
}

std::map<VoIPClient::MediaType, bool> RTParser::parseMedias(const std::string& list) {
  return parseMediasIn(Utils::EString(list.data(), static_cast<unsigned>(list.size())));
}

std::map<VoIPClient::MediaType, bool> RTParser::parseMediasIn(const Utils::EString& list) {
  // Items cut at runs of commas, each item's name and flag at runs of
  // colons, read in place.
  std::map<VoIPClient::MediaType, bool> result;
  const char* p = list.data();
  const char* const e = p + list.length();
  for (;;) {
    const Pieces item = firstTwo(p, e, ',');
    const Pieces parts = firstTwo(p, item.firstEnd, ':');
    const VoIPClient::MediaType type = mediaOf(p, parts.firstEnd);
    // Lists come in type order: the hint spares the comparisons. A type
    // listed again keeps its first entry.
    if (type != VoIPClient::MT_None)
      result.emplace_hint(result.end(), type,
                          parts.second && parts.secondEnd - parts.second == 1 &&
                              *parts.second == 'p');
    if (!item.second) break;
    p = item.second;
  }
  return result;
}

void RTParser::parseRawData(const std::string& text) {
  const char* p = text.data();
  const char* const e = p + text.size();
  while (p < e) {
    if (isBreak(*p)) {
      ++p;
      continue;
    }
    m_words.clear();
    const char* lineEnd = lineWords(p, e, [this](const char* wb, const char* we) {
      m_words.emplace_back(wb, static_cast<unsigned>(we - wb));
    });
    try {
      onRTWords(m_words);
    } catch (const std::exception& ex) {
      VXLOG(Log::FLT, "RT processing error: %s", ex.what());
    }
    p = lineEnd;
  }
}

} // namespace kvx
