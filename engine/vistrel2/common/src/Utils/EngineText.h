#pragma once

// Small text and Base64 helpers of the VoIP engine, kept in the common
// library so that programs which do not link the engine (the desktop command
// line) use the same code.

#include <string>
#include <vector>

namespace kvx {

// A copy with every byte passed through tolower.
std::string str_tolower(const std::string& text);
// Words separated by runs of `separator`; a leading separator yields an
// empty first word, an empty text one empty word; trailing separators add
// nothing.
std::vector<std::string> str_tokenize(const std::string& text, char separator);

// Standard alphabet (RFC 4648), "=" padding, no line breaks.
std::string base64_encode(const unsigned char* data, int length);
std::string base64_encode(const std::vector<unsigned char>& data);
// Strict decoding of the standard alphabet: "=" only as the padding of the
// last group (at most two, and then the text fills whole groups of four),
// unpadded texts allowed. A character outside the alphabet, a "=" anywhere
// else, and a last group of one character raise
// boost::archive::iterators::dataflow_exception.
std::vector<unsigned char> base64_decode(const std::string& text);
// The decoded bytes up to the first zero byte.
std::string base64_2str(const std::string& text);

} // namespace kvx
