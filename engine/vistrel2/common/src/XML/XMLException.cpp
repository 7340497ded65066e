/*
 * Composes the full error text once, during construction, into the m_msg inherited from Exception,
 * while the separate fields stay readable through the accessors.
 */
#include "XML/XMLException.h"

#include "Utils/strutils.h"

namespace XML {

XMLException::XMLException(const std::string& message, const std::string& source,
                           const StreemPosition& pos)
    : XMLException(message, source, pos.line, pos.linePos, pos.absPos) {}

XMLException::XMLException(const std::string& message, const std::string& source, int line,
                           int linePos, int absPos)
    : m_errorMessage(message), m_errorSource(source), m_line(line), m_linePos(linePos),
      m_absPos(absPos) {
  buildText();
}

// buildText() is not called here, so the copy's text depends on what Exception's copy constructor
// carries over.
XMLException::XMLException(const XMLException& other)
    : Exception(other), m_errorMessage(other.m_errorMessage), m_errorSource(other.m_errorSource),
      m_line(other.m_line), m_linePos(other.m_linePos), m_absPos(other.m_absPos) {}

XMLException::~XMLException() = default;

const char* XMLException::name() const {
  return "XML::XMLException";
}

void XMLException::buildText() {
  m_msg.clear();
  m_msg.reserve(m_errorSource.size() + m_errorMessage.size() + 48);
  m_msg += '[';
  m_msg += m_errorSource;
  m_msg += "] ";
  m_msg += m_errorMessage;
  if (m_line >= 0 || m_linePos >= 0 || m_absPos >= 0) {
    m_msg += " at";
    if (m_line >= 0) Utils::strcatf(m_msg, " line:%u", static_cast<unsigned>(m_line));
    if (m_linePos >= 0) Utils::strcatf(m_msg, " linePos:%u", static_cast<unsigned>(m_linePos));
    if (m_absPos >= 0) Utils::strcatf(m_msg, " absPos:%u", static_cast<unsigned>(m_absPos));
  }
}

} // namespace XML
