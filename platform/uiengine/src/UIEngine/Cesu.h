#pragma once

// The script VM's string encoding: CESU-8, UTF-8 in which every UTF-16 unit
// (a surrogate too) is encoded on its own. Text crosses the VM boundary in
// this form, so that characters above U+FFFF keep their two units and
// unpaired surrogates survive.

#include <cstddef>
#include <string>
#include <string_view>

namespace sciter {
namespace engine {

// Appends the CESU-8 form of the units.
void appendCesu8(std::string& out, std::u16string_view text);

// Appends the units of CESU-8 (or UTF-8) bytes: a 4-byte UTF-8 sequence
// becomes a surrogate pair; a byte that starts no sequence, or a sequence cut
// short, becomes U+FFFD.
void appendUtf16(std::u16string& out, const char* bytes, size_t length);

} // namespace engine
} // namespace sciter
