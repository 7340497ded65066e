/*
 * Keeps its own copy of the message, so what() stays valid while the exception lives.
 */
#include "VoIPException.h"

namespace kvx {

VoIPException::VoIPException() = default;
VoIPException::VoIPException(const std::string& message) : m_message(message) {}
VoIPException::~VoIPException() = default;

const char* VoIPException::what() const noexcept {
  return m_message.c_str();
}

} // namespace kvx
