#pragma once

// Escaping for the XML writers and entity decoding of attribute values. Only
// the five predefined entities are known.

#include <string>

namespace Utils {
class EString;
}

namespace XML {

// Appends c, or its entity for '"', '&', '\'', '<' and '>'.
void _appendChar(std::string& out, char c);

// Every character of the view, escaped as by _appendChar.
void appendEncode(std::string& out, const Utils::EString& text);
// Characters up to the first NUL, escaped as by _appendChar.
void appendEncode(std::string& out, const char* text);
void appendEncode(std::string& out, const std::string& text);

// Characters up to the first NUL; only '<', '>' and '&' are escaped.
void appendEncodeText(std::string& out, const std::string& text);

// Appends `in` with "&amp;", "&apos;", "&quot;", "&lt;" and "&gt;" replaced by
// their characters; any other '&' is copied as it is.
void appendDecode(std::string& out, const std::string& in);
void appendDecode(std::string& out, const char* in, size_t len);

std::string strEncode(const std::string& text);
std::string strDecode(const std::string& text);

} // namespace XML
