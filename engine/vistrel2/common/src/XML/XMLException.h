#pragma once

#include "Exception/Exception.h"
#include "XML/StreemPosition.h"

#include <string>

namespace XML {

// A syntax or content error of an XML document. The text reads
// "[source] message at line:L linePos:P absPos:A", leaving out negative fields.
class XMLException : public Exception {
public:
  XMLException(const std::string& message, const std::string& source, const StreemPosition& pos);
  XMLException(const std::string& message, const std::string& source, int line, int linePos,
               int absPos);
  XMLException(const XMLException& other);
  ~XMLException() override;

  const char* name() const override;

  const std::string& errorMessage() const { return m_errorMessage; }
  const std::string& errorSource() const { return m_errorSource; }
  int line() const { return m_line; }
  int linePos() const { return m_linePos; }
  int absPos() const { return m_absPos; }

private:
  void buildText();

  std::string m_errorMessage;
  std::string m_errorSource;
  int m_line;
  int m_linePos;
  int m_absPos;
};

} // namespace XML
