#pragma once

// Line-by-line splitting of text (lines end with CR, LF, CR LF or LF CR).

#include "Utils/EString.h"

namespace Utils {

class LbLParser {
public:
  virtual void addLine(EString& line) = 0;
  virtual ~LbLParser() = default;

  // Calls addLine for every line of the data; an unterminated non-empty tail
  // is a line too; no empty line is reported for data ending with a break.
  void loadData(const void* data, unsigned len);
  // True when the data end with an empty line (e.g. "...\r\n\r\n", "\n\n").
  static bool isEndWithEmptyLine(const void* data, unsigned len);
  // Index of the first CR or LF of p[from, len), or len when there is none.
  static unsigned findBreak(const char* p, unsigned from, unsigned len);
};

// Cursor over text returning one line at a time; runs of line breaks are
// skipped, so only a leading empty line is ever returned.
class LbLIterator {
public:
  LbLIterator(const char* p, int len) : m_p(p), m_iRemain(p && len > 0 ? len : 0) {}
  explicit LbLIterator(const EString& s) : m_p(s.data()), m_iRemain(static_cast<int>(s.length())) {}

  bool hasNext() const { return m_iRemain > 0; }
  // The next line ((null, 0) once the text is exhausted).
  EString next();
  // The same; false once the text is exhausted.
  bool next(EString& line) {
    if (!hasNext()) return false;
    line = next();
    return true;
  }
  EString rest() const { return EString(m_p, m_iRemain > 0 ? unsigned(m_iRemain) : 0u); }

private:
  const char* m_p;
  int m_iRemain;
};

} // namespace Utils
