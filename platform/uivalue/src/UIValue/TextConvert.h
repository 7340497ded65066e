#pragma once

// Text helpers between native UTF-8 and the engine's UTF-16, and the two
// simple value helpers of the application (neither writes nor parses JSON).

#include "UIValue/Value.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace aux {

// UTF-8 to UTF-16; length 0 means up to the first NUL. A byte-order mark at
// the very start is dropped, characters above U+FFFF become surrogate pairs,
// a byte that cannot start a sequence (or a sequence broken by a byte that
// does not continue it) becomes "?", and a sequence cut off by the end of the
// text becomes "?" and ends the text.
std::u16string utf2w(const char* text, size_t length = 0);
// The same over exactly `length` bytes (NUL bytes included).
std::u16string utf2w_n(const char* text, size_t length);
// The number of units utf2w_n makes of the bytes, and the same units written
// into room for that many: a caller that owns the room converts with one
// allocation.
size_t utf16_length(const char* text, size_t length);
void write_utf16(char16_t* out, const char* text, size_t length);
// utf2w_n's units as a string value of the given unit, in one allocation.
sciter::value utf8_value(const char* text, size_t length, uint32_t unit = sciter::UnitString);

// Appends one code point (below U+110000) as UTF-8 of one to four bytes.
void append_utf8(std::string& out, uint32_t codePoint);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string w2utf(std::u16string_view text);
// Appends the UTF-8 form of the units (as w2utf gives it).
void append_w2utf(std::string& out, std::u16string_view text);

// One byte to one UTF-16 unit, without decoding (the archive's JSON items
// are ASCII).
std::u16string widen_bytes(const char* bytes, size_t length);

} // namespace aux

namespace json {

// The value's simple text in UTF-8 (a string's characters, a symbol's name,
// a number in decimal; undefined gives the empty text).
std::string to_string(const sciter::value& v);
// A plain string (unit 0) holding the UTF-8 text, decoded up to its first NUL.
sciter::value to_val(const std::string& text);

} // namespace json
