#include "Exception/Exception.h"

#include "Log/Log.h"
#include "Utils/strutils.h"

#include <cstdarg>
#include <cstdio>
#include <ostream>

namespace {

std::string vformat(const char* fmt, va_list ap) {
  std::string s;
  Utils::_strcatf(s, fmt, ap);
  return s;
}

} // namespace

Printable::~Printable() = default;

std::ostream& operator<<(std::ostream& os, const Printable& p) {
  p.printOn(os);
  return os;
}

Exception::Exception() = default;
Exception::Exception(const std::string& msg) : m_msg(msg) {}
Exception::Exception(const char* msg) : m_msg(msg ? msg : "") {}
Exception::~Exception() = default;

const char* Exception::what() const noexcept {
  return m_msg.c_str();
}

void Exception::printOn(std::ostream& os) const {
  os << m_msg;
}

const char* Exception::name() const {
  return "Exception";
}

void Exception::raise(const std::string& msg) {
  throw Exception(msg);
}

void Exception::raisef(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string msg = vformat(fmt, ap);
  va_end(ap);
  throw Exception(msg);
}

void Exception::panic(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string msg = vformat(fmt, ap);
  va_end(ap);
  if (Log::Logger::isEnabled(Log::PNC)) Log::Logger::sPrint(Log::PNC, __FILE__, __LINE__, msg);
  throw Exception(msg);
}

MemoryException::MemoryException(int size) {
  char buf[96];
  snprintf(buf, sizeof buf, "Cannot allocate memmory (%i bytes)", size);
  m_msg = buf;
}

MemoryException::MemoryException(int from, int to) {
  char buf[128];
  snprintf(buf, sizeof buf, "Cannot reallocate memmory from %i to %i bytes)", from, to);
  m_msg = buf;
}

MemoryException::~MemoryException() = default;

const char* MemoryException::name() const {
  return "MemoryException";
}
