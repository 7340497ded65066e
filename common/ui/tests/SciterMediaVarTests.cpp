// The windows' media variables: the entries in order, the move of a
// requested language into the preferences, and a save on every call.

#include "UI/SciterMediaVar.h"

#include "CommandLine/CommandLine.h"
#include "Mootline/ScriptTables.h"
#include "Mootline/UserFiles.h"
#include "Util/Singleton.h"
#include "preferences.h"

#include "UIValue/TextConvert.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

using sciter::value;

namespace {

// The preferences and the parsed command line are process-wide singletons that outlive the
// fixture, so a test loads its own preferences and TearDown drops both for the next one.
class SciterMediaVarTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string path;
    // A failed assertion here keeps the test body from running, so no test goes on with an empty
    // m_path. TearDown runs all the same.
    ASSERT_TRUE(os::ensurePreferencesFileLocation(path, true));
    m_path = path;
  }
  void TearDown() override {
    os::clean_command_line();
    Util::Singleton<AppPreferences>::instance().cleanup();
  }
  void loadPrefs(const std::string& text) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before load() reads it. A named stream could still hold the text in its buffer.
    std::ofstream(m_path, std::ios::binary) << text;
    // A failure returns from this helper alone; the calling test goes on.
    ASSERT_TRUE(Util::Singleton<AppPreferences>::instance().load());
  }
  std::string file() {
    // A missing file gives an empty string, so a search in it for a setting finds nothing.
    std::ifstream in(m_path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> keys(const value& map) {
    std::vector<std::string> out;
    map.each([&out](const value& k, const value&) {
      out.push_back(aux::w2utf(k.get_chars()));
      return true;
    });
    return out;
  }

  testsupport::TempDir m_home;
  // Members are built in order: the directory must come before the variable that holds its path,
  // and both are in place before SetUp asks for the preferences' location.
  testsupport::ScopedEnv m_homeEnv{"Home", m_home.path().c_str()};
  std::string m_path;
};

TEST_F(SciterMediaVarTest, EntriesInOrderWithTheirValues) {
  loadPrefs(R"({"general":{"lang":"fr","requested_lang":""}})");
  const value vars = SciterMediaVar::initialize();
  // Absent command-line languages read as undefined.
  EXPECT_EQ(keys(vars),
            (std::vector<std::string>{
                "brand", "production", "ga-account", "beta", "global", "debug", "720p",
                "no_sciter_reload", "has_transparent_widgets", "osx_has_accelerated_rendering",
                "lang_id", "os_lang_id", "os_user_locale", "BRIDGE_V4", "env_64bit"}));
  struct Row {
    const char* key;
    value expected;
  };
  // There are 17 rows against the 15 keys above: get_item gives undefined for the two absent
  // command-line entries, and that equals a default value().
  for (const Row& row :
       {Row{"brand", value(u"qzv")}, Row{"production", value(true)},
        Row{"ga-account", value(aux::utf2w(VX_ANALYTICS_TRACKING_ID))}, Row{"beta", value(false)},
        Row{"global", value(false)}, Row{"debug", value(false)}, Row{"720p", value(true)},
        Row{"no_sciter_reload", value(true)}, Row{"has_transparent_widgets", value(false)},
        Row{"osx_has_accelerated_rendering", value(false)}, Row{"lang_id", value(u"fr")},
        Row{"os_lang_id", value(u"en")}, Row{"os_user_locale", value(u"en")},
        Row{"cmdline_lang_id", value()}, Row{"cmdline_user_locale", value()},
        Row{"BRIDGE_V4", value(true)}, Row{"env_64bit", value(true)}})
    EXPECT_EQ(vars.get_item(row.key), row.expected) << row.key;
  // A boolean, not a text or number.
  EXPECT_TRUE(vars.get_item("no_sciter_reload").is_bool());

  // Languages given on the command line come in their place.
  Singleton<CommandLine>::inst()->parse_cmdline("--locale de --user_locale en_GB");
  const value withLocale = SciterMediaVar::initialize();
  // The entries as the parsed command line holds them.
  EXPECT_EQ(std::u16string(withLocale.get_item("cmdline_lang_id").get_chars()), u"de");
  EXPECT_EQ(std::u16string(withLocale.get_item("cmdline_user_locale").get_chars()), u"en_GB");
  // The two new entries follow os_user_locale, which is at index 12, so 15 keys become 17.
  const std::vector<std::string> k = keys(withLocale);
  // Asserted, because the indexes below would run past the end of a shorter list.
  ASSERT_EQ(k.size(), 17u);
  EXPECT_EQ(k[13], "cmdline_lang_id");
  EXPECT_EQ(k[14], "cmdline_user_locale");
}

TEST_F(SciterMediaVarTest, ARequestedLanguageMovesIntoTheLanguageAndEveryCallSaves) {
  loadPrefs(R"({"general":{"lang":"en","requested_lang":"de"}})");
  AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
  // The loaded preferences stay in memory. With the file gone, what file() finds below was written
  // by initialize().
  ASSERT_EQ(::remove(m_path.c_str()), 0);

  const value first = SciterMediaVar::initialize();
  EXPECT_EQ(first.get_item("lang_id"), value(u"de"));
  EXPECT_EQ(prefs.getProperty(u"general.lang"), value(u"de"));
  EXPECT_EQ(prefs.getProperty(u"general.requested_lang"), value(u""));
  EXPECT_NE(file().find(R"("lang":"de")"), std::string::npos) << file();
  EXPECT_NE(file().find(R"("requested_lang":"")"), std::string::npos) << file();

  // Nothing left to move, yet the file is written again.
  ASSERT_EQ(::remove(m_path.c_str()), 0);
  // requested_lang is empty by now, so the language keeps the "de" moved in by the first call.
  const value second = SciterMediaVar::initialize();
  EXPECT_EQ(second.get_item("lang_id"), value(u"de"));
  EXPECT_NE(file().find(R"("lang":"de")"), std::string::npos) << file();
  // Two windows' maps are alike.
  EXPECT_TRUE(first.equals(second));
}

} // namespace
