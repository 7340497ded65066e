/*
 * Builds error values from a system code or from text of our own and writes them to the log; the
 * constructor used decides what isSystem() reports.
 */
#include "ASIO/Error.h"

#include "Log/Log.h"

#include <boost/system/error_code.hpp>

namespace ASIO {

Error::Error(const boost::system::error_code& ec)
    : m_system(true), m_code(ec.value()), m_message(ec.message()) {}

// A null text becomes an empty message, because constructing a std::string from a null pointer is
// undefined.
Error::Error(const char* text, int code)
    : m_system(false), m_code(code), m_message(text ? text : "") {}

Error::Error(const std::string& text, int code) : m_system(false), m_code(code), m_message(text) {}

Error::~Error() = default;

void Error::writeToLog(const char* who, const char* operation) const {
  if (!Log::Logger::isEnabled(Log::FLT)) return;
  // ECANCELED: an operation we cancelled ourselves is not worth its message.
  if (m_code == 125)
    Log::Logger::_sPrintf(Log::FLT, __FILE__, __LINE__, "%s error on %s - canceled", who,
                          operation);
  else
    Log::Logger::_sPrintf(Log::FLT, __FILE__, __LINE__, "%s error on %s - %s", who, operation,
                          m_message.c_str());
}

} // namespace ASIO
