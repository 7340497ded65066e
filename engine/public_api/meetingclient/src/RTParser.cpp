/*
 * Splits a message in two stages: one tokenizer walks the lines, and for each line a second one
 * walks its tokens directly inside the message text. Call getNextLine() before each getTokens(),
 * which uses up the current line.
 */
#include "RTParser.h"

#include "RTConstants.h"

namespace tvrq {

namespace {

const std::string& lineDelimiters() {
  static const std::string s("\r\n");
  return s;
}
const std::string& tokenDelimiters() {
  static const std::string s(RT_TOKEN_DELIMITER);
  return s;
}
const std::string& quoteCharacters() {
  static const std::string s = std::string(RT_NOTIFICATION_QUOTE) + RT_NOTIFICATION_SINGLEQUOTE;
  return s;
}

} // namespace

RTParser::RTParser(const std::string& text)
    : m_sText(text), m_xLineTokenizer(m_sText.begin(), m_sText.end(), lineDelimiters()) {}

bool RTParser::getNextLine() {
  if (!m_xLineTokenizer.GetNext()) {
    // Without this, getTokens() after the last line would still work on the old line.
    m_xTokenTokenizer.reset();
    return false;
  }
  m_xTokenTokenizer.emplace(m_xLineTokenizer.tokenBegin(), m_xLineTokenizer.tokenEnd(),
                            tokenDelimiters(), quoteCharacters());
  return true;
}

std::vector<std::string> RTParser::getTokens() {
  std::vector<std::string> out;
  getTokens(out);
  return out;
}

void RTParser::getTokens(std::vector<std::string>& out) {
  size_t n = 0;
  if (m_xTokenTokenizer) {
    while (m_xTokenTokenizer->GetNext()) {
      auto b = m_xTokenTokenizer->tokenBegin();
      auto e = m_xTokenTokenizer->tokenEnd();
      // The length test keeps a lone quote character from serving as both ends; a token of just
      // two quotes becomes empty.
      if (e - b >= 2 && (*b == '"' || *b == '\'') && *(e - 1) == *b) {
        ++b;
        --e;
      }
      // Strings of the last line are refilled in place, keeping their room.
      if (n < out.size())
        out[n].assign(b, e);
      else
        out.emplace_back(b, e);
      ++n;
    }
  }
  // Drops strings left from a longer previous line.
  out.resize(n);
}

} // namespace tvrq
