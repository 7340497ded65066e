#pragma once

// The error value that streams and protocols pass to their error callbacks:
// either a system error code (with its message) or a code and text of our own.

#include <string>

namespace boost {
namespace system {
class error_code;
}
} // namespace boost

namespace ASIO {

class Error {
public:
  explicit Error(const boost::system::error_code& ec);
  Error(const char* text, int code);
  Error(const std::string& text, int code);
  Error(const Error&) = default;
  Error& operator=(const Error&) = default;
  virtual ~Error();

  bool isSystem() const { return m_system; }
  int code() const { return m_code; }
  const std::string& message() const { return m_message; }

  // Logs at FLT "<who> error on <operation> - <message>" (or "- canceled" for
  // the cancelled-operation code).
  void writeToLog(const char* who, const char* operation) const;

private:
  bool m_system;
  int m_code;
  std::string m_message;
};

} // namespace ASIO
