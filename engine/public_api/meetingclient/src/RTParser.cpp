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
    m_pTokenTokenizer.reset();
    m_sLine.clear();
    return false;
  }
  m_sLine.assign(m_xLineTokenizer.tokenBegin(), m_xLineTokenizer.tokenEnd());
  m_pTokenTokenizer.reset(
      new StringTokenizer(m_sLine.cbegin(), m_sLine.cend(), tokenDelimiters(), quoteCharacters()));
  return true;
}

std::vector<std::string> RTParser::getTokens() {
  std::vector<std::string> out;
  getTokens(out);
  return out;
}

void RTParser::getTokens(std::vector<std::string>& out) {
  out.clear();
  if (!m_pTokenTokenizer) return;
  while (m_pTokenTokenizer->GetNext()) {
    auto b = m_pTokenTokenizer->tokenBegin();
    auto e = m_pTokenTokenizer->tokenEnd();
    const size_t n = static_cast<size_t>(e - b);
    if (n >= 2 && (*b == '"' || *b == '\'') && *(e - 1) == *b) {
      ++b;
      --e;
    }
    out.emplace_back(b, e);
  }
}

} // namespace tvrq
