#pragma once

// Percent-escaping of query and path text.

#include <string>

namespace Utils {
class EString;
}

namespace Protocols {
namespace HTTP {

// Appends text with every byte outside A-Z a-z 0-9 _ $ ! ( ) * , - . / written
// as '%' and two upper-case hexadecimal digits. '/' passes, so whole paths can
// be escaped.
void appendEscapedString(std::string& out, const char* text);
void appendEscapedString(std::string& out, const Utils::EString& text);
// The same for one path segment: '/' is escaped too, so the text can neither
// end the segment nor climb out of it (callers refuse "." and "..").
void appendEscapedSegment(std::string& out, const Utils::EString& text);

// Appends text with every '%' followed by two characters replaced by one byte.
// A '%' with fewer than two characters after it is copied; '+' stays '+'.
void appendURLDecode(std::string& out, const Utils::EString& text);

} // namespace HTTP
} // namespace Protocols
