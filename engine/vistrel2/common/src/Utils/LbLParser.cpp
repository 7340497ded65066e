#include "Utils/LbLParser.h"

namespace Utils {

namespace {
inline bool isBreak(char c) {
  return c == '\r' || c == '\n';
}
} // namespace

void LbLParser::loadData(const void* data, unsigned len) {
  const char* p = static_cast<const char*>(data);
  if (!p) return;
  unsigned start = 0;
  for (unsigned i = 0; i < len; ++i) {
    char c = p[i];
    if (!isBreak(c)) continue;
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
