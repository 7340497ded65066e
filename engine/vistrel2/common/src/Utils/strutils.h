#pragma once

#include <cstdarg>
#include <string>

namespace Utils {

// Append printf-formatted text to s; return s.
std::string& strcatf(std::string& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
std::string& _strcatf(std::string& s, const char* fmt, va_list ap)
    __attribute__((format(printf, 2, 0)));

} // namespace Utils
