// The soft-phone look-up status read as its word and cause.

#include "softphone/Phone.h"

#include <gtest/gtest.h>

namespace {

TEST(ChatMixerLookupStatus, WordAndCause) {
  struct Row {
    const char* status;
    const char* first;
    const char* second;
  };
  // An expected "before" means parseStatus left that half alone: "allow" has no colon, so its
  // cause stays, whereas "deny:" overwrites it with an empty one.
  const std::vector<Row> rows = {
      {"allow", "allow", "before"},
      {"deny:blocked", "deny", "blocked"},
      {"deny:blocked:extra", "deny", "blocked"},
      {"deny:", "deny", ""},
      {":cause", "", "cause"},
      {"", "before", "before"},
  };
  for (const Row& r : rows) {
    // Seeded afresh for each row, so untouched halves show and no earlier result carries over.
    std::pair<std::string, std::string> out("before", "before");
    softphone::NumberLookupListener::parseStatus(r.status, out);
    EXPECT_EQ(out.first, r.first) << r.status;
    EXPECT_EQ(out.second, r.second) << r.status;
  }
}

} // namespace
