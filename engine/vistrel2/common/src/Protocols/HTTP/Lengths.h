#pragma once

// Strict readers of the numbers in HTTP framing that size buffers:
// Content-Length values and chunk-size lines. Unlike the lenient EString
// number readers they reject anything but digits and refuse values above a
// limit, so that no buffer is ever sized from a malformed or hostile number.

#include <cstdint>

namespace Utils {
class EString;
}

namespace Protocols {
namespace HTTP {

// The largest length accepted by default (1 TiB): well beyond any body this
// client sends or receives, far below overflow of 64-bit arithmetic.
constexpr uint64_t MaxBodyLength = 1ull << 40;

// A Content-Length value: optional blanks, 1 to 19 decimal digits, optional
// blanks. False (out untouched) for anything else or a value above limit.
bool parseContentLength(const Utils::EString& value, uint64_t& out, uint64_t limit = MaxBodyLength);

// A chunk-size line (without or with its CR/LF): 1 to 16 hexadecimal digits,
// then optional blanks and ';' extensions. False (out untouched) for anything
// else or a size above limit.
bool parseChunkSize(const Utils::EString& line, uint64_t& out, uint64_t limit = MaxBodyLength);

} // namespace HTTP
} // namespace Protocols
