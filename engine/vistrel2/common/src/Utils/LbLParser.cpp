#include "Utils/LbLParser.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Utils {

namespace {
inline bool isBreak(char c) {
  return c == '\r' || c == '\n';
}
} // namespace

unsigned LbLParser::findBreak(const char* p, unsigned from, unsigned len) {
  unsigned i = from;
#if defined(__SSE2__)
  // Sixteen bytes at a time where the processor has the instructions.
  const __m128i cr16 = _mm_set1_epi8('\r'), lf16 = _mm_set1_epi8('\n');
  while (len - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const unsigned m = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr16), _mm_cmpeq_epi8(v, lf16))));
    if (m) return i + static_cast<unsigned>(__builtin_ctz(m));
    i += 16;
  }
#endif
  // Eight bytes at a time while none of them is a break: a byte equal to CR
  // or LF becomes zero after the XOR, and the classic zero-byte test finds
  // whether a word holds one (never wrongly for the whole word).
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  while (len - i >= 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    const uint64_t cr = w ^ (ones * '\r'), lf = w ^ (ones * '\n');
    if (((cr - ones) & ~cr & highs) | ((lf - ones) & ~lf & highs)) break;
    i += 8;
  }
  while (i < len && !isBreak(p[i]))
    ++i;
  return i;
}

void LbLParser::loadData(const void* data, unsigned len) {
  const char* p = static_cast<const char*>(data);
  if (!p) return;
  unsigned start = 0;
  for (unsigned i = findBreak(p, 0, len); i < len; i = findBreak(p, i + 1, len)) {
    char c = p[i];
    EString line(p + start, i - start);
    addLine(line);
    // CR LF and LF CR are one break; CR CR and LF LF are two.
    if (i + 1 < len && isBreak(p[i + 1]) && p[i + 1] != c) ++i;
    start = i + 1;
  }
  if (start < len) {
    EString line(p + start, len - start);
    addLine(line);
  }
}

bool LbLParser::isEndWithEmptyLine(const void* data, unsigned len) {
  const char* p = static_cast<const char*>(data);
  if (!p || len < 2) return false;
  char a = p[len - 1], b = p[len - 2];
  if (!isBreak(a)) return false;
  if (b == a) return true;
  if (!isBreak(b)) return false;
  return len >= 3 && isBreak(p[len - 3]);
}

EString LbLIterator::next() {
  if (m_iRemain <= 0) return EString();
  int n = 0;
  while (n < m_iRemain && !isBreak(m_p[n]))
    ++n;
  EString line(m_p, static_cast<unsigned>(n));
  while (n < m_iRemain && isBreak(m_p[n]))
    ++n;
  m_p += n;
  m_iRemain -= n;
  return line;
}

} // namespace Utils
