/*
 * Checks the parsers for a decimal Content-Length and a hexadecimal chunk size. Both return
 * whether the text is valid and write the value through a reference, which must stay unchanged on
 * failure. They share one case type and the same default upper limit, 2 to the power of 40.
 */
#include "Protocols/HTTP/Lengths.h"

#include "Utils/EString.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using Protocols::HTTP::MaxBodyLength;
using Protocols::HTTP::parseChunkSize;
using Protocols::HTTP::parseContentLength;

// value is compared only when ok is true; for refused texts it is a filler.
struct LenCase {
  const char* text;
  bool ok;
  uint64_t value;
};

class HttpContentLength : public ::testing::TestWithParam<LenCase> {};

TEST_P(HttpContentLength, Validates) {
  // 777 marks an untouched output: after a refused text it must still be there.
  uint64_t v = 777;
  EXPECT_EQ(GetParam().ok, parseContentLength(Utils::EString(GetParam().text), v));
  EXPECT_EQ(GetParam().ok ? GetParam().value : 777u, v);
}

// The limit itself is accepted and one more is refused. 18446744073709551616 is 2 to the power of
// 64, which would wrap to 0 in 64 bits, so overflow must be noticed while the digits are added up.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpContentLength,
    ::testing::Values(LenCase{"0", true, 0}, LenCase{"12", true, 12}, LenCase{" 42 ", true, 42},
                      LenCase{"1099511627776", true, MaxBodyLength},
                      LenCase{"1099511627777", false, 0}, LenCase{"", false, 0},
                      LenCase{"  ", false, 0}, LenCase{"-1", false, 0}, LenCase{"+1", false, 0},
                      LenCase{"12a", false, 0}, LenCase{"1 2", false, 0}, LenCase{"0x10", false, 0},
                      LenCase{"18446744073709551616", false, 0},
                      LenCase{"99999999999999999999", false, 0}, LenCase{"12,12", false, 0}));

TEST(HttpContentLength, CustomLimit) {
  uint64_t v = 0;
  EXPECT_TRUE(parseContentLength(Utils::EString("1000"), v, 1000));
  EXPECT_FALSE(parseContentLength(Utils::EString("1001"), v, 1000));
  // The limit is inclusive, and the refused 1001 left the earlier 1000 in place.
  EXPECT_EQ(1000u, v);
}

class HttpChunkSize : public ::testing::TestWithParam<LenCase> {};

TEST_P(HttpChunkSize, Validates) {
  uint64_t v = 777;
  EXPECT_EQ(GetParam().ok, parseChunkSize(Utils::EString(GetParam().text), v));
  EXPECT_EQ(GetParam().ok ? GetParam().value : 777u, v);
}

// Hex "1a" is 26, and "10000000000" is 16 to the power of 10, the same limit as above. A line end
// or an extension after ';' may follow the digits, with a space before the ';'. A leading space is
// refused here, though Content-Length allows it.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpChunkSize,
    ::testing::Values(LenCase{"0", true, 0}, LenCase{"1a", true, 26}, LenCase{"FF\r\n", true, 255},
                      LenCase{"10;ext=1\r\n", true, 16}, LenCase{"10 ;ext\r", true, 16},
                      LenCase{"10000000000", true, MaxBodyLength}, LenCase{"10000000001", false, 0},
                      LenCase{"", false, 0}, LenCase{"\r\n", false, 0}, LenCase{"g", false, 0},
                      LenCase{"-1", false, 0}, LenCase{"1 2", false, 0}, LenCase{"0x10", false, 0},
                      LenCase{"ffffffffffffffffff", false, 0}, LenCase{" 10", false, 0}));

} // namespace
