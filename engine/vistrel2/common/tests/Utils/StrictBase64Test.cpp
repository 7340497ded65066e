// Base64 as keys are written: the alphabet, then at most two "=" that pad
// the last group. A "=" anywhere else is no zero bits but a broken text.

#include "Utils/EngineText.h"

#include <boost/archive/iterators/dataflow_exception.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using boost::archive::iterators::dataflow_exception;

// RFC 4568's example key (30 bytes), and the same with one character
// replaced by "=" at various places.
const char* const Key = "PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR";

std::string withPadAt(size_t at) {
  std::string s(Key);
  s[at] = '=';
  return s;
}

class StrictBase64Refused : public ::testing::TestWithParam<std::string> {};

TEST_P(StrictBase64Refused, Throws) {
  EXPECT_THROW(kvx::base64_decode(GetParam()), dataflow_exception) << GetParam();
  EXPECT_THROW(kvx::base64_2str(GetParam()), dataflow_exception) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Table, StrictBase64Refused,
                         ::testing::Values(withPadAt(0), withPadAt(1), withPadAt(20), withPadAt(37),
                                           withPadAt(38), std::string("YQ=Jj"), std::string("YQ=a"),
                                           std::string("Y=Q="), std::string("YWI=YWI="),
                                           std::string("YQ==YQ=="),
                                           // More padding than a group can hold.
                                           std::string("YQ==="), std::string("Y==="),
                                           std::string("YWJj===="),
                                           // A padded text that does not fill its last group.
                                           std::string("YQ="), std::string("YWJjYQ="),
                                           // One character left over carries no whole byte.
                                           std::string("Y"), std::string("YWJjZ"),
                                           std::string("YWJjZ=="), std::string("YWJjZ===")));

struct Accepted {
  const char* in;
  std::string out;
};

class StrictBase64Accepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(StrictBase64Accepted, Decodes) {
  const std::string& out = GetParam().out;
  EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.end()), kvx::base64_decode(GetParam().in))
      << GetParam().in;
}

INSTANTIATE_TEST_SUITE_P(Table, StrictBase64Accepted,
                         ::testing::Values(Accepted{"", ""}, Accepted{"YQ==", "a"},
                                           Accepted{"YQ", "a"}, Accepted{"YWI=", "ab"},
                                           Accepted{"YWI", "ab"}, Accepted{"YWJj", "abc"},
                                           Accepted{"YWJjZA==", "abcd"},
                                           Accepted{"//4A", std::string("\xff\xfe\x00", 3)},
                                           Accepted{Key, "=-n@%^x!Bjufr9)?,#5h\\`=&]{qiPQ"}));

} // namespace
