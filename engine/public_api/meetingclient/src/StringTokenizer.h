#pragma once

// A tokenizer over a text in place: tokens separated by any character of a
// delimiter set, with optional quoted sections (opened and closed by the same
// character of a quote set) inside which delimiters are plain and a backslash
// makes the next character plain. Quote characters and backslashes stay in
// the token. Without quote characters the text is cut into runs of
// non-delimiters (the line mode).

#include <array>
#include <string>

namespace tvrq {

template <class String, class Iterator = typename String::const_iterator> class StringTokenizerT {
public:
  enum Options : unsigned {
    ReturnDelimiters = 1, // each delimiter character is a token of its own
    ReturnEmptyTokens = 2,
  };

  StringTokenizerT(Iterator begin, Iterator end, const String& delimiters,
                   const String& quotes = String(), unsigned options = 0)
      : m_tokenStart(begin), m_current(begin), m_end(end), m_delimiters(delimiters),
        m_quotes(quotes), m_options(options) {
    // One look-up per character instead of a search of both sets.
    m_class.fill(0);
    for (char c : m_delimiters)
      m_class[static_cast<unsigned char>(c)] |= Delimiter;
    for (char c : m_quotes)
      m_class[static_cast<unsigned char>(c)] |= Quote;
  }

  bool GetNext() {
    if (m_quotes.empty() && !(m_options & (ReturnDelimiters | ReturnEmptyTokens))) return nextRun();
    for (;;) {
      if (!m_fresh) {
        if (m_current == m_end) {
          m_fresh = true;
          m_delimiterGiven = false;
          return false;
        }
        if ((m_options & ReturnDelimiters) && !m_delimiterGiven) {
          // The delimiter that ended the last token is a token of its own.
          m_tokenStart = m_current;
          ++m_current;
          m_delimiterGiven = true;
          return true;
        }
        if (!m_delimiterGiven) ++m_current;
        m_delimiterGiven = false;
      }
      m_fresh = false;
      m_tokenStart = m_current;
      scanToken();
      if (m_tokenStart != m_current || (m_options & ReturnEmptyTokens)) return true;
      if (m_current == m_end) {
        m_fresh = true;
        return false;
      }
    }
  }

  Iterator tokenBegin() const { return m_tokenStart; }
  Iterator tokenEnd() const { return m_current; }
  String GetToken() const { return String(m_tokenStart, m_current); }

private:
  enum : unsigned char { Delimiter = 1, Quote = 2 };
  bool isDelimiter(char c) const { return m_class[static_cast<unsigned char>(c)] & Delimiter; }
  bool isQuote(char c) const { return m_class[static_cast<unsigned char>(c)] & Quote; }

  // Line mode: skip every delimiter, take the longest run of others.
  bool nextRun() {
    while (m_current != m_end && isDelimiter(*m_current))
      ++m_current;
    if (m_current == m_end) {
      m_tokenStart = m_current;
      return false;
    }
    m_tokenStart = m_current;
    while (m_current != m_end && !isDelimiter(*m_current))
      ++m_current;
    return true;
  }

  // Up to the end or an unquoted delimiter, which is left unconsumed.
  void scanToken() {
    char quote = 0;
    while (m_current != m_end) {
      const char c = *m_current;
      if (quote) {
        if (c == '\\') {
          ++m_current;
          if (m_current == m_end) break;
        } else if (c == quote) {
          quote = 0;
        }
      } else if (isDelimiter(c)) {
        break;
      } else if (isQuote(c)) {
        quote = c;
      }
      ++m_current;
    }
  }

  Iterator m_tokenStart;
  Iterator m_current;
  Iterator m_end;
  String m_delimiters;
  String m_quotes;
  unsigned m_options;
  std::array<unsigned char, 256> m_class;
  bool m_fresh = true;
  bool m_delimiterGiven = false;
};

using StringTokenizer = StringTokenizerT<std::string>;

} // namespace tvrq
