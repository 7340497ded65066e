#pragma once

// The script VM's string encoding: CESU-8, UTF-8 in which every UTF-16 unit
// (a surrogate too) is encoded on its own. Text crosses the VM boundary in
// this form, so that characters above U+FFFF keep their two units and
// unpaired surrogates survive.
//
// Every crossing of a string converts it, so the conversions come in two
// forms: appending to a string, and writing into room the caller sized with
// the length functions (one allocation, or none for room on the stack).

#include <cstddef>
#include <string>
#include <string_view>

namespace sciter {
namespace engine {

// Appends the CESU-8 form of the units.
void appendCesu8(std::string& out, std::u16string_view text);
// The number of CESU-8 bytes of the units.
size_t cesu8Length(std::u16string_view text);
// Writes the CESU-8 form into room for cesu8Length(text) bytes; returns the
// end of what it wrote.
char* writeCesu8(char* out, std::u16string_view text);

// Appends the units of CESU-8 (or UTF-8) bytes: a 4-byte UTF-8 sequence
// becomes a surrogate pair; a byte that starts no sequence, or a sequence cut
// short, becomes U+FFFD.
void appendUtf16(std::u16string& out, const char* bytes, size_t length);
// The number of units appendUtf16 makes of the bytes.
size_t utf16Length(const char* bytes, size_t length);
// Writes the units into room for utf16Length(bytes, length) units.
void writeUtf16(char16_t* out, const char* bytes, size_t length);

} // namespace engine
} // namespace sciter
