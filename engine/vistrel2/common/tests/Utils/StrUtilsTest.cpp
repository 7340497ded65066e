/*
 * Checks that printf-style output is appended to a string, which is returned by reference.
 */
#include "Utils/strutils.h"

#include <gtest/gtest.h>

#include <string>

TEST(StrUtilsTest, Strcatf) {
  std::string s = "x=";
  EXPECT_EQ(&s, &Utils::strcatf(s, "%d, %s", 5, "y"));
  EXPECT_EQ("x=5, y", s);
  Utils::strcatf(s, "%s", "");
  EXPECT_EQ("x=5, y", s);
}

TEST(StrUtilsTest, LongResultsAreFormattedTwice) {
  // Around the 1024-byte stack buffer of the first attempt.
  for (size_t n : {1021u, 1022u, 1023u, 1024u, 1025u, 5000u}) {
    // "|42" adds three characters, so 1021 already gives 1024, leaving no room for the terminator.
    std::string big(n, 'a');
    std::string s = "<";
    Utils::strcatf(s, "%s|%d", big.c_str(), 42);
    EXPECT_EQ("<" + big + "|42", s) << n;
  }
}
