/*
 * Runs a table of request and response bodies through the log masking and compares the whole
 * result, so text around a secret must survive unchanged.
 */
#include "ASIO/HTTPLogMask.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct MaskCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  std::string in;
  std::string out;
};

class BodyMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(BodyMask, SecretValuesAreHidden) {
  EXPECT_EQ(ASIO::HTTPLogMask::maskBodySecrets(GetParam().in), GetParam().out);
}

// Masking goes by key, not by value: "x":"password" stays. An escaped quote does not end a value,
// and an unterminated one is masked to the end.
INSTANTIATE_TEST_SUITE_P(
    Table, BodyMask,
    ::testing::Values(
        MaskCase{"JsonTokens", "{\"access_token\":\"a1\",\"refresh_token\": \"r\\\"2\",\"n\":1}",
                 "{\"access_token\":\"***\",\"refresh_token\": \"***\",\"n\":1}"},
        MaskCase{"JsonScalarSecret", "{\"password\" : 1234 , \"x\":\"password\"}",
                 "{\"password\" : *** , \"x\":\"password\"}"},
        MaskCase{"NestedClientSecret", "{\"a\":{\"clientSecret\":\"s\"},\"b\":[\"secret\"]}",
                 "{\"a\":{\"clientSecret\":\"***\"},\"b\":[\"secret\"]}"},
        MaskCase{"ObjectValuePasses", "{\"token\":{\"v\":1}}", "{\"token\":{\"v\":1}}"},
        MaskCase{"Form", "user=a&password=p%20w&x=1", "user=a&password=***&x=1"},
        MaskCase{"PlainText", "hello world = fine", "hello world = fine"},
        MaskCase{"Unterminated", "{\"token\":\"abc", "{\"token\":\"***"},
        MaskCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<MaskCase>& i) { return std::string(i.param.name); });

} // namespace
