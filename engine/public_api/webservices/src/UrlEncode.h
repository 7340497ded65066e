#pragma once

// Escaping of one URL path segment (RFC 3986: every byte outside the
// unreserved set A-Z a-z 0-9 - . _ ~ as '%' and two upper-case hexadecimal
// digits) and decoding of form-style text ('+' is a space).

#include <string>

namespace tvrq {

std::string url_encode(const std::string& text);
// '%' takes the (at most) two characters after it, read as the C conversion
// "%x" reads them, and appends the low 8 bits as one byte; the walk goes on
// three positions further. A '%' with no hexadecimal digit after it appends
// '%' itself.
std::string url_decode(const std::string& text);

} // namespace tvrq
