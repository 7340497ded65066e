/*
 * Checks the two tables the UI scripts get by reading them back as text. The command-line half
 * feeds the process-wide parser, turns the resulting map into compact JSON and compares it with a
 * literal, so key order and value types count as well as values. The configuration half points
 * Home at a temporary folder and compares the table built from it. Parser, environment and loaded
 * deployment outlive a single test, so the fixtures reset them. A test that changes VX_DEPLOYMENT
 * has to call reload_deployment before it reads the table.
 */
#include "CommandLine/CommandLine.h"
#include "Mootline/Deployment.h"
#include "Mootline/ScriptTables.h"
#include "UIValue/TextConvert.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

namespace {

std::string json(const sciter::value& v) {
  return aux::w2utf(v.to_string(sciter::ConvertJsonLiteral));
}

// Expected objects are written with bare keys; the literal quotes them.
std::string quoteKeys(const std::string& compact) {
  return std::regex_replace(compact, std::regex("([{,])([A-Za-z_]+):"), "$1\"$2\":");
}

std::string text(const sciter::value& v) {
  return aux::w2utf(v.to_string());
}

// The parser is a singleton that keeps its fields from one test to the next, so each test starts
// by resetting it. The ui field is cleared by hand as well, or the address set in
// UiFromProgramArguments could turn up in a later expected object.
class ParsedCommandLineTest : public ::testing::Test {
protected:
  void SetUp() override {
    cl().ui.clear();
    os::clean_command_line();
  }
  static CommandLine& cl() { return *Singleton<CommandLine>::inst(false); }
  static std::string from(const std::string& line) {
    // Whatever the parser prints is swallowed. A capture has to be ended by GetCapturedStderr
    // before another may start, which is why both calls sit here around the parse.
    testing::internal::CaptureStderr();
    cl().parse_cmdline(line);
    testing::internal::GetCapturedStderr();
    return json(os::get_parsed_command_line());
  }
};

struct ObjectCase {
  const char* line;
  const char* object;
};

class ParsedObjectTest : public ParsedCommandLineTest,
                         public ::testing::WithParamInterface<ObjectCase> {};

TEST_P(ParsedObjectTest, BuildsScriptObject) {
  EXPECT_EQ(quoteKeys(GetParam().object), from(GetParam().line)) << GetParam().line;
}

// Some rows pin down edge cases. With -t and only one value the identity object is there but
// empty. A session id of 0 after -r drops both session_id and session_key, while 4294967295, the
// largest 32-bit unsigned number, is kept as a string. The spaces in a tel: address are taken out,
// giving +155512. updateCode is in each map, as -1 when -u is not given.
INSTANTIATE_TEST_SUITE_P(
    Table, ParsedObjectTest,
    ::testing::Values(
        ObjectCase{"", "{updateCode:-1}"},
        ObjectCase{"--join 2-811-111 -n \"myName myLastName\"",
                   "{join:true,credentials:{meetingId:\"2-811-111\",name:\"myName myLastName\","
                   "email:\"\",join_password:\"\"},updateCode:-1}"},
        ObjectCase{"--host -s ann secret",
                   "{host:true,studio:false,credentials:{email:\"ann\",password:\"secret\","
                   "name:\"\"},updateCode:-1}"},
        ObjectCase{"--studio -i ref tok",
                   "{host:true,studio:true,identity:{access_token:\"tok\",refresh_token:\"ref\"},"
                   "updateCode:-1}"},
        ObjectCase{
            "--host -t sub tok",
            "{host:true,studio:false,identity:{access_token:\"tok\",subscription_id:\"sub\"},"
            "updateCode:-1}"},
        ObjectCase{"--host -t sub", "{host:true,studio:false,identity:{},updateCode:-1}"},
        ObjectCase{"--st shared -l", "{shared_config_token:\"shared\",updateCode:-1}"},
        ObjectCase{"--join 1 -r 0 5",
                   "{join:true,credentials:{meetingId:\"1\",name:\"\",email:\"\","
                   "join_password:\"\"},updateCode:-1}"},
        ObjectCase{"-r 4294967295 7",
                   "{session_id:\"4294967295\",session_key:\"7\",updateCode:-1}"},
        ObjectCase{"-u 10", "{updated:true,updateCode:10}"},
        // Received text never names the signalling server: no sbc_url.
        ObjectCase{"--phone 555 -p --sbc sbc.example -b --locale de --user_locale en_US "
                   "--spc_call_to 66",
                   "{phone:\"555\",remember:true,updateCode:-1,"
                   "broadcast:true,locale:\"de\",user_locale:\"en_US\",spc_call_to:\"66\"}"},
        ObjectCase{"tel:+1 555 12", "{updateCode:-1,tel:\"+155512\"}"}));

TEST_F(ParsedCommandLineTest, LeaveModeIsReported) {
  from("");
  cl().action = CommandLine::ActionLeave;
  EXPECT_EQ(quoteKeys("{leave:true,updateCode:-1}"), json(os::get_parsed_command_line()));
}

TEST_F(ParsedCommandLineTest, UiFromProgramArguments) {
  const char* argv[] = {"QZV", "--ui", "file:///ui/"};
  cl().parse_cmdline(3, argv);
  EXPECT_EQ(quoteKeys("{updateCode:-1,ui:\"file:///ui\"}"), json(os::get_parsed_command_line()));
}

TEST_F(ParsedCommandLineTest, SbcFromProgramArguments) {
  const char* argv[] = {"QZV", "--phone", "555", "--sbc", "wss://sbc.example"};
  // The --sbc option that has no effect in a received line does count here, where the overload
  // taking an argument list is used.
  cl().parse_cmdline(5, argv);
  EXPECT_EQ(quoteKeys("{phone:\"555\",sbc_url:\"wss://sbc.example\",updateCode:-1}"),
            json(os::get_parsed_command_line()));
}

TEST_F(ParsedCommandLineTest, CleanLeavesOnlyUpdateCode) {
  from("--join 1 -u 3 --phone 5");
  os::clean_command_line();
  EXPECT_EQ(quoteKeys("{updateCode:-1}"), json(os::get_parsed_command_line()));
}

TEST_F(ParsedCommandLineTest, ReadingDoesNotChangeTheParser) {
  from("--join 77");
  os::get_parsed_command_line();
  EXPECT_EQ("77", cl().meeting_id);
  EXPECT_EQ(3, cl().action);
}

class ConfigTableTest : public ::testing::Test {
protected:
  // Runs after the members below have set the environment, so the reload sees no deployment file.
  void SetUp() override { os::reload_deployment(); }
  // A test's own VX_DEPLOYMENT override has ended by now while the members still hold, so this
  // reload drops settings that the test loaded from a file.
  void TearDown() override { os::reload_deployment(); }

  // Declared before homeEnv, which takes its path; on destruction Home is restored before the
  // folder object goes.
  testsupport::TempDir home;
  testsupport::ScopedEnv homeEnv{"Home", home.path().c_str()};
  // The build's values, whatever the test's environment names.
  testsupport::ScopedEnv deploymentEnv{"VX_DEPLOYMENT", nullptr};
};

TEST_F(ConfigTableTest, TopLevelKeysInOrder) {
  const sciter::value table = os::get_config_parameters();
  const char* keys[] = {"VERSION", "VERSION_SHORT",   "APP_NAME", "APP_NAME_SHORT",
                        "URL",     "WEB_API_VERSION", "KEYS"};
  ASSERT_EQ(7u, table.length());
  for (size_t i = 0; i < 7; ++i)
    EXPECT_EQ(keys[i], text(table.key(i)));
  EXPECT_EQ(VX_APP_VERSION, text(table.get_item("VERSION")));
  EXPECT_EQ("Quorivox", text(table.get_item("APP_NAME")));
  EXPECT_EQ("QZV", text(table.get_item("APP_NAME_SHORT")));
  EXPECT_TRUE(table.get_item("WEB_API_VERSION").is_string());
  // The version has to be the string "4"; the number 4 must compare unequal, because the type is
  // part of the value.
  EXPECT_EQ(sciter::value("4"), table.get_item("WEB_API_VERSION"));
  EXPECT_NE(sciter::value(4), table.get_item("WEB_API_VERSION"));
  EXPECT_EQ(VX_CLIENT_APP_ID, text(table.get_item("KEYS").get_item("client_app_id")));
  EXPECT_EQ(VX_CLIENT_SECRET, text(table.get_item("KEYS").get_item("secret_key")));
}

TEST_F(ConfigTableTest, UrlMap) {
  testsupport::TempDir tmp;
  testsupport::ScopedEnv tmpEnv("TMPDIR", tmp.path().c_str());
  const sciter::value url = os::get_config_parameters().get_item("URL");
  const std::string user = home.path() + "/.qzv";
  // Listed in the order of the map, since the loop compares key number i with row i. With a home
  // of /h the user folder is /h/.qzv and the log /h/.qzv/QZV.log, but RESOURCES_DIR is
  // /h/QZV/resources, without the dot. TEMP_DIR ends in a slash, the per-user folders do not.
  const std::pair<const char*, std::string> expected[] = {
      {"CONFIG_URL_HTTPS", std::string("https://") + VX_CONFIG_HOST},
      {"CONFIG_URL_HTTP", std::string("http://") + VX_CONFIG_HOST},
      {"BASE_SERVER", std::string("https://") + VX_WEBAPP_HOST + "/"},
      {"BASE", std::string("https://") + VX_WEBAPP_HOST + "/"},
      {"SIGNUP_BASE_URL", std::string("https://") + VX_SITE_HOST + "/"},
      {"JOIN", std::string("https://") + VX_JOIN_HOST + "/"},
      {"WEB_SITE_URL", std::string("https://") + VX_SITE_HOST + "/"},
      {"TEMP_DIR", tmp.path() + "/"},
      {"LOCAL_DIR", user},
      {"CHANGELOG_DIR", user},
      {"PRESENCE_DIR", user},
      {"APP_DATA_DIR", user},
      {"LOG_FILE", user + "/QZV.log"},
      {"RESOURCES_DIR", home.path() + "/QZV/resources"},
      {"EXTERNAL_RESOURCES_DIR", user + "/resources"}};
  // Also proves that SSO and CRASH_COLLECTOR, which appear once a deployment file names them, are
  // absent without one.
  ASSERT_EQ(std::size(expected), url.length());
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(expected[i].first, text(url.key(i)));
    EXPECT_EQ(expected[i].second, text(url.get_item(expected[i].first))) << expected[i].first;
  }
}

TEST_F(ConfigTableTest, TempDirNamingNoFolderFallsBackToTmp) {
  testsupport::ScopedEnv tmpEnv("TMPDIR", (home.path() + "/missing").c_str());
  const sciter::value url = os::get_config_parameters().get_item("URL");
  EXPECT_EQ("/tmp/", text(url.get_item("TEMP_DIR")));
}

TEST(ConfigTable, EmptyHomeIsNotRefused) {
  testsupport::ScopedEnv homeEnv("Home", "");
  const sciter::value url = os::get_config_parameters().get_item("URL");
  EXPECT_EQ("/.qzv", text(url.get_item("LOCAL_DIR")));
  EXPECT_EQ("/QZV/resources", text(url.get_item("RESOURCES_DIR")));
}

TEST_F(ConfigTableTest, TwoCallsGiveSeparateTables) {
  sciter::value first = os::get_config_parameters();
  const sciter::value second = os::get_config_parameters();
  EXPECT_EQ(first, second);
  first.set_item("APP_NAME", sciter::value("changed"));
  sciter::value url = first.get_item("URL");
  // The nested map is changed too: if the calls shared it, comparing only top-level entries would
  // not show it.
  url.set_item("JOIN", sciter::value("changed"));
  EXPECT_EQ("Quorivox", text(second.get_item("APP_NAME")));
  EXPECT_EQ(std::string("https://") + VX_JOIN_HOST + "/",
            text(second.get_item("URL").get_item("JOIN")));
}

class DeploymentTest : public ConfigTableTest {
protected:
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = home.file(name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    return path;
  }
};

// The file sets what it names; every other entry keeps the build's value.
TEST_F(DeploymentTest, FileSettingsReplaceTheBuildsValues) {
  // web_api comes without a trailing slash and BASE gets one, while config_server is used as
  // written and replaces only the HTTPS address. The number given for site is not a string, so
  // WEB_SITE_URL keeps the build's host.
  const std::string path = write("deployment.json", R"({"web_api": "https://127.0.0.1:4431",
      "config_server": "https://127.0.0.1:4432", "client_app_id": "00000000000000aa",
      "client_secret": "bb", "crash_token": "cc", "unknown": "x", "site": 5,
      "sso": "https://127.0.0.1:4431/api/v4/authorize?client_id=a",
      "crash_collector": "https://127.0.0.1:4433/", "report_collector": "https://127.0.0.1:4434/"})");
  testsupport::ScopedEnv env("VX_DEPLOYMENT", path.c_str());
  os::reload_deployment();
  const sciter::value table = os::get_config_parameters();
  const sciter::value url = table.get_item("URL");
  EXPECT_EQ("https://127.0.0.1:4431/", text(url.get_item("BASE")));
  EXPECT_EQ("https://127.0.0.1:4431/", text(url.get_item("BASE_SERVER")));
  EXPECT_EQ("https://127.0.0.1:4432", text(url.get_item("CONFIG_URL_HTTPS")));
  EXPECT_EQ(std::string("http://") + VX_CONFIG_HOST, text(url.get_item("CONFIG_URL_HTTP")));
  EXPECT_EQ(std::string("https://") + VX_SITE_HOST + "/", text(url.get_item("WEB_SITE_URL")));
  EXPECT_EQ(std::string("https://") + VX_JOIN_HOST + "/", text(url.get_item("JOIN")));
  EXPECT_EQ("00000000000000aa", text(table.get_item("KEYS").get_item("client_app_id")));
  EXPECT_EQ("bb", text(table.get_item("KEYS").get_item("secret_key")));
  // Single sign-on's page and the problem reports' own collector.
  EXPECT_EQ("https://127.0.0.1:4431/api/v4/authorize?client_id=a", text(url.get_item("SSO")));
  // Filled from report_collector, port 4434; crash_collector has another port, so a mix-up of the
  // two would show.
  EXPECT_EQ("https://127.0.0.1:4434/", text(url.get_item("CRASH_COLLECTOR")));
  const os::Deployment d = os::deployment();
  EXPECT_EQ(path, d.source());
  EXPECT_EQ("cc", d.get("crash_token"));
  // An unknown key and a value that is no string are left out.
  EXPECT_FALSE(d.has("unknown"));
  EXPECT_FALSE(d.has("site"));
  EXPECT_EQ("fallback", d.get("file_storage", "fallback"));
}

TEST_F(DeploymentTest, UnusableFileLeavesTheBuildsValues) {
  const std::string cases[] = {home.file("missing.json"), write("array.json", "[\"web_api\"]"),
                               write("cut.json", "{\"web_api\": "), write("empty.json", "")};
  for (const std::string& path : cases) {
    testsupport::ScopedEnv env("VX_DEPLOYMENT", path.c_str());
    os::reload_deployment();
    const sciter::value url = os::get_config_parameters().get_item("URL");
    EXPECT_EQ(std::string("https://") + VX_WEBAPP_HOST + "/", text(url.get_item("BASE"))) << path;
    // New for each path, so an error text from an earlier one cannot satisfy the check below. The
    // table only shows the fallback, so read is called directly to see the failure reported.
    std::string error;
    os::Deployment d;
    EXPECT_FALSE(os::Deployment::read(path, d, &error)) << path;
    EXPECT_FALSE(error.empty());
  }
}

TEST(VersionShort, CutBeforeFirstDash) {
  // 1-2-3 gives 1 and not 1-2, which tells the first dash from the last; a leading dash leaves an
  // empty text.
  const std::pair<const char*, const char*> cases[] = {
      {"1.0.100-0abc123", "1.0.100"}, {"2.1", "2.1"}, {"1-2-3", "1"}, {"-x", ""}, {"", ""}};
  for (const auto& c : cases)
    EXPECT_EQ(c.second, os::version_short(c.first)) << c.first;
}

} // namespace
