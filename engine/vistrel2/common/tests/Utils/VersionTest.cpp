/*
 * Checks a version of major, minor and build numbers: how text is read or refused, how the fields
 * pack into 32 bits, how versions compare, and how an application gathers the versions of its
 * modules. The parsing tests walk tables and name the text of a failing row.
 */
#include "Utils/Version.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using Utils::Version;

TEST(VersionTest, ParsesText) {
  struct Case {
    const char* text;
    int major, minor;
    unsigned build;
  };
  // Reading a number stops at the first character that does not belong to it, so "1.2x.3" has
  // minor 2 and "a.b.c" is all zeros. One dot after the third number is accepted.
  const Case cases[] = {
      {"1.41.0", 1, 41, 0}, {"1.2.3.", 1, 2, 3}, {"10.0.65535", 10, 0, 65535},
      {"1.2x.3", 1, 2, 3},  {"a.b.c", 0, 0, 0},  {"-1.2.3", -1, 2, 3},
  };
  for (const Case& c : cases) {
    Version v{std::string(c.text)};
    EXPECT_EQ(c.major, v.majorNumber()) << c.text;
    EXPECT_EQ(c.minor, v.minorNumber()) << c.text;
    EXPECT_EQ(c.build, v.buildNumber()) << c.text;
  }
}

TEST(VersionTest, RejectsMalformedText) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The wrong number of fields gives the first error, an empty field before a dot the second. A
  // single trailing dot adds no field, so "1.2." counts as two.
  const Case cases[] = {
      {"", "Wrong format of version string"},     {"1.41", "Wrong format of version string"},
      {"1.2.", "Wrong format of version string"}, {"1.2.3.4", "Wrong format of version string"},
      {"1", "Wrong format of version string"},    {"1..2", "Version string is malformed"},
      {".1.2", "Version string is malformed"},    {"1.2.3..", "Version string is malformed"},
      {".", "Version string is malformed"},
  };
  for (const Case& c : cases) {
    try {
      Version v{std::string(c.text)};
      ADD_FAILURE() << "accepted '" << c.text << "'";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(c.error, e.what()) << c.text;
    }
  }
}

TEST(VersionTest, PackedForm) {
  Version v((1u << 24) | (41u << 16) | 0u);
  EXPECT_EQ(Version(1, 41, 0), v);
  EXPECT_EQ((1u << 24) | (41u << 16), static_cast<unsigned>(v));
  // The top byte is the major number, the next the minor and the low 16 bits the build: 0x02, 0xFF
  // = 255 and 0x1234.
  Version w(0x02FF1234u);
  EXPECT_EQ(2, w.majorNumber());
  EXPECT_EQ(255, w.minorNumber());
  EXPECT_EQ(0x1234u, w.buildNumber());
  EXPECT_EQ(0x02FF1234u, static_cast<unsigned>(w));
  EXPECT_EQ(Version(0, 0, 0), Version());
  EXPECT_EQ("1.41.0", v.toString());
}

TEST(VersionTest, ComparisonIsAConsistentOrder) {
  // Ascending; the build number counts.
  const Version ordered[] = {Version(0, 9, 9), Version(1, 2, 5),  Version(1, 2, 7),
                             Version(1, 3, 0), Version(1, 10, 0), Version(2, 0, 0),
                             Version(2, 0, 1)};
  const size_t n = sizeof(ordered) / sizeof(ordered[0]);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      const Version &a = ordered[i], &b = ordered[j];
      SCOPED_TRACE(a.toString() + " vs " + b.toString());
      // The array positions supply the expected answers. 1.3.0 standing before 1.10.0 shows that
      // fields compare as numbers, not as text.
      EXPECT_EQ(i < j, a < b);
      EXPECT_EQ(i > j, a > b);
      EXPECT_EQ(i == j, a == b);
      EXPECT_EQ(i != j, a != b);
      EXPECT_EQ(i <= j, a <= b);
      EXPECT_EQ(i >= j, a >= b);
      // Exactly one of <, > and == holds.
      EXPECT_EQ(1, int(a < b) + int(a > b) + int(a == b));
    }
  }
}

TEST(VersionTest, AppVersionListsModulesOnce) {
  Utils::AppVersion app("Client", 3, 1, 7);
  EXPECT_EQ("Client", app.name());
  EXPECT_EQ(Version(3, 1, 7), static_cast<const Version&>(app));
  CommonLib_DeclareModule(&app);
  app.addModule("Lib dp", Version(2, 0, 1));
  // A second library depending on the common library declares it again.
  CommonLib_DeclareModule(&app);
  app.addModule("Lib dp", Version(9, 9, 9)); // existing entry unchanged
  // Four additions leave two entries, in the order in which each name first came.
  ASSERT_EQ(2u, app.modules().size());
  EXPECT_EQ("Lib common", app.modules()[0].first);
  EXPECT_EQ(Version(1, 41, 0), app.modules()[0].second);
  EXPECT_EQ("Lib dp", app.modules()[1].first);
  EXPECT_EQ(Version(2, 0, 1), app.modules()[1].second);
  ASSERT_NE(nullptr, app.findModule("Lib dp"));
  EXPECT_EQ(nullptr, app.findModule("Lib x"));
  EXPECT_EQ(Version(1, 41, 0), CommonLibVersion);
}
