// The preferences' secrets in the user's Secret Service: a real keyring
// daemon on a private session bus, the preferences store over the
// application's master, a temporary home. A "run" is what one start of the
// program does with them: load the file, attach the store, write, save.

#include "Mootline/UserFiles.h"
#include "Mootline/Utils/SecretStore.h"
#include "UIResources.h"
#include "UIValue/TextConvert.h"
#include "preferences.h"

#include "Log/LogCapture.h"
#include "support/KeyringDaemon.h"
#include "support/PrivateBuses.h"
#include "support/ProgramDesktop.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>

using sciter::value;
using testsupport::KeyringDaemon;
using testsupport::PrivateBuses;

namespace {

const char kApplication[] = "Quorivox";
const char* const kAllSecrets[] = {"at-7f3a91", "rt-0c55e2", "ws-9d1b44", "pp-41ac07"};
// The keyring re-encrypts and writes its file on every change, which took
// several seconds at high load: the cases that expect answers wait as long
// as a peer's start may take. The wait itself is the silent service's case.
constexpr std::chrono::milliseconds kAnswerWait = testsupport::kPeerStartLimit;

// The test program's private buses, for the rest of the program: GDBus
// keeps its session-bus connection, which must not end the process when
// that bus goes (its default).
PrivateBuses& sharedBuses() {
  static PrivateBuses* buses = [] {
    PrivateBuses* b = &testsupport::ProgramDesktop::instance()->buses();
    GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (shared) g_dbus_connection_set_exit_on_close(shared, FALSE); // kept for the process
    return b;
  }();
  return *buses;
}

std::string text(const value& v) {
  return aux::w2utf(v.to_string());
}

value map(std::initializer_list<std::pair<const char*, value>> entries) {
  value m = value::make_map();
  for (const auto& [key, v] : entries)
    m.set_item(key, v);
  return m;
}

// One start of the program as far as the secrets go, in the program's
// order: the file is loaded, then the store is attached.
struct ProgramRun {
  explicit ProgramRun(std::chrono::milliseconds wait = kAnswerWait)
      : store(std::make_shared<SecretStore>(kApplication, wait)) {
    prefs.load();
    prefs.setSecretStore(store);
  }
  std::string get(const char16_t* path) { return text(prefs.getProperty(path)); }
  // As the scripts sign in: the identity, then the user's name, each saved.
  void signIn(const std::string& access, const std::string& refresh) {
    prefs.setPropertySafe(u"identity", map({{"version", value(4)},
                                            {"access_token", value(aux::utf2w(access.c_str()))},
                                            {"refresh_token", value(aux::utf2w(refresh.c_str()))},
                                            {"ws_token", value(u"ws-9d1b44")},
                                            {"subscription_id", value(u"4711")}}));
    prefs.save();
    prefs.setPropertySafe(u"general.name", value(u"Ann Example"));
    prefs.save();
  }
  void signOut() {
    prefs.setPropertySafe(u"identity", map({{"access_token", value(u"")},
                                            {"refresh_token", value(u"")},
                                            {"ws_token", value(u"")},
                                            {"subscription_id", value(u"")}}));
    prefs.save();
  }
  // As the proxy settings save the section: replaced whole.
  void setProxy(const std::string& password) {
    prefs.setProperty(u"connection", map({{"proxy_type", value(1)},
                                          {"host", value(u"proxy.test")},
                                          {"port", value(3128)},
                                          {"has_auth", value(true)},
                                          {"proxy_login", value(u"ann")},
                                          {"proxy_pass", value(aux::utf2w(password.c_str()))}}));
    prefs.save();
  }

  std::shared_ptr<SecretStore> store;
  AppPreferences prefs;
};

class SecretStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string missing = KeyringDaemon::missingTools();
    if (missing.empty()) missing = testsupport::ProgramDesktop::missingTools();
    if (!missing.empty()) GTEST_SKIP() << "no keyring daemon or private bus: " << missing;
    sharedBuses();
    ASSERT_TRUE(load_ui_resources());
    ASSERT_TRUE(testsupport::waitFor([] { return !testsupport::serviceOwned(); }))
        << "a Secret Service left by an earlier case";
  }
  void TearDown() override {
    m_keyring.stop();
    sharedBuses().stopMocks();
  }

  std::string prefsPath() const { return m_home.path() + "/.qzv/QZV.json"; }
  std::string fileText() const { return testsupport::readFile(prefsPath()); }
  value fileDocument() const { return sciter::parse_json_literal(aux::utf2w(fileText().c_str())); }
  void writeFile(const std::string& content) {
    std::string path;
    ASSERT_TRUE(os::ensurePreferencesFileLocation(path, true));
    std::ofstream(path, std::ios::binary) << content;
  }
  std::map<std::string, KeyringDaemon::Item> stored() { return m_keyring.items(kApplication); }

  // The file holds none of the secrets, not even their keys, and every
  // other key of their sections.
  void expectNoSecretInTheFile() {
    const std::string content = fileText();
    ASSERT_FALSE(content.empty());
    for (const char* secret : kAllSecrets)
      EXPECT_EQ(std::string::npos, content.find(secret)) << content;
    const value file = fileDocument();
    for (const char* key : {"access_token", "refresh_token", "ws_token"})
      EXPECT_TRUE(file.get_item("identity").get_item(key).is_undefined()) << key << ": " << content;
    EXPECT_TRUE(file.get_item("connection").get_item("proxy_pass").is_undefined()) << content;
    for (const char* key : {"version", "subscription_id", "managed"})
      EXPECT_FALSE(file.get_item("identity").get_item(key).is_undefined())
          << key << ": " << content;
    for (const char* key : {"proxy_type", "host", "port", "has_auth", "proxy_login"})
      EXPECT_FALSE(file.get_item("connection").get_item(key).is_undefined())
          << key << ": " << content;
  }
  void expectSignedIn(ProgramRun& run, const std::string& access, const std::string& refresh) {
    EXPECT_EQ(access, run.get(u"identity.access_token"));
    EXPECT_EQ(refresh, run.get(u"identity.refresh_token"));
    EXPECT_EQ("4711", run.get(u"identity.subscription_id"));
  }

  testsupport::TempDir m_home;
  testsupport::ScopedEnv m_homeEnv{"Home", m_home.path().c_str()};
  KeyringDaemon m_keyring;
};

std::vector<std::string> eventLines(LogTest::ScopedCapture& log) {
  std::vector<std::string> out;
  for (const LogTest::Entry& e : log->entries())
    if (e.level == Log::EVT) out.push_back(e.text);
  return out;
}

TEST_F(SecretStoreTest, SecretsLeaveTheFileAndTheSignInSurvivesARestart) {
  m_keyring.start();
  LogTest::ScopedCapture log(Log::EVT | Log::INF);
  {
    ProgramRun run;
    ASSERT_TRUE(run.store->usable());
    run.signIn("at-7f3a91", "rt-0c55e2");
    run.setProxy("pp-41ac07");
  }
  expectNoSecretInTheFile();
  EXPECT_TRUE(eventLines(log).empty()) << eventLines(log).front();

  // One item per secret, found by the application and the setting, named
  // for the user after the application and the account.
  std::map<std::string, KeyringDaemon::Item> items = stored();
  ASSERT_EQ(4u, items.size());
  EXPECT_EQ("at-7f3a91", items["identity.access_token"].secret);
  EXPECT_EQ("rt-0c55e2", items["identity.refresh_token"].secret);
  EXPECT_EQ("ws-9d1b44", items["identity.ws_token"].secret);
  EXPECT_EQ("pp-41ac07", items["connection.proxy_pass"].secret);
  EXPECT_EQ("Quorivox access token for Ann Example (subscription 4711)",
            items["identity.access_token"].label);
  EXPECT_EQ("Quorivox refresh token for Ann Example (subscription 4711)",
            items["identity.refresh_token"].label);
  EXPECT_EQ("Quorivox proxy password for ann@proxy.test:3128",
            items["connection.proxy_pass"].label);
  EXPECT_EQ("Quorivox", items["connection.proxy_pass"].attributes["application"]);
  EXPECT_EQ("com.Quorivox.Preferences", items["connection.proxy_pass"].attributes["xdg:schema"]);

  // The session ends and a new one starts the keyring again: the next run
  // reads every secret back, and its saves keep the file clean.
  m_keyring.stop();
  m_keyring.start();
  ProgramRun next;
  expectSignedIn(next, "at-7f3a91", "rt-0c55e2");
  EXPECT_EQ("ws-9d1b44", next.get(u"identity.ws_token"));
  EXPECT_EQ("pp-41ac07", next.get(u"connection.proxy_pass"));
  EXPECT_EQ("Ann Example", next.get(u"general.name"));
  next.prefs.setProperty(u"general.first_run", value(false));
  EXPECT_TRUE(next.prefs.save());
  expectNoSecretInTheFile();
}

TEST_F(SecretStoreTest, AnOldFileWithClearSecretsMovesThemIntoTheStoreAndLosesNothing) {
  m_keyring.start();
  {
    // What an earlier run left in the store: the file is the newer.
    SecretStore earlier(kApplication, kAnswerWait);
    ASSERT_TRUE(earlier.open());
    ASSERT_TRUE(earlier.store({{"identity.access_token", {"at-stale", "stale"}}}));
  }
  writeFile(R"({identity: {access_token: "at-7f3a91", refresh_token: "rt-0c55e2", version: "4",)"
            R"( ws_token: "", subscription_id: "4711", managed: false},)"
            R"( connection: {proxy_type: 1, host: "proxy.test", port: 3128, has_auth: true,)"
            R"( proxy_login: "ann", proxy_pass: "pp-41ac07", actual_proxy: ""},)"
            R"( general: {name: "Ann Example"}})");
  LogTest::ScopedCapture log(Log::EVT | Log::INF);
  {
    ProgramRun run;
    // Nothing lost on the way, and the file is clean at once.
    expectSignedIn(run, "at-7f3a91", "rt-0c55e2");
    EXPECT_EQ("pp-41ac07", run.get(u"connection.proxy_pass"));
    expectNoSecretInTheFile();
  }
  EXPECT_TRUE(eventLines(log).empty());
  const std::vector<std::string> texts = log->texts();
  EXPECT_NE(texts.end(),
            std::find(texts.begin(), texts.end(),
                      "Preferences: 3 secrets moved from the file to the Secret Service"));
  std::map<std::string, KeyringDaemon::Item> items = stored();
  EXPECT_EQ("at-7f3a91", items["identity.access_token"].secret);
  EXPECT_EQ("rt-0c55e2", items["identity.refresh_token"].secret);
  EXPECT_EQ("pp-41ac07", items["connection.proxy_pass"].secret);
  EXPECT_EQ(0u, items.count("identity.ws_token")) << "an empty secret is no item";

  ProgramRun next;
  expectSignedIn(next, "at-7f3a91", "rt-0c55e2");
  EXPECT_EQ("pp-41ac07", next.get(u"connection.proxy_pass"));
}

TEST_F(SecretStoreTest, SigningOutRemovesTheItems) {
  m_keyring.start();
  ProgramRun run;
  run.signIn("at-7f3a91", "rt-0c55e2");
  run.setProxy("pp-41ac07");
  run.signOut();
  std::map<std::string, KeyringDaemon::Item> items = stored();
  EXPECT_EQ(1u, items.size());
  EXPECT_EQ("pp-41ac07", items["connection.proxy_pass"].secret);
  ProgramRun next;
  EXPECT_EQ("", next.get(u"identity.access_token"));
  EXPECT_EQ("", next.get(u"identity.refresh_token"));
}

// A run without the service (here: none on the bus) cannot read what the
// store keeps: it leaves those keys out of the file as long as it does not
// write them, so that the next run with the service is signed in again; a
// sign-out in such a run counts.
TEST_F(SecretStoreTest, ARunWithoutTheServiceLeavesTheStoredSecretsAloneButNotASignOut) {
  m_keyring.start();
  {
    ProgramRun run;
    run.signIn("at-7f3a91", "rt-0c55e2");
  }
  m_keyring.stop();
  {
    ProgramRun without;
    EXPECT_FALSE(without.store->usable());
    EXPECT_EQ("", without.get(u"identity.access_token"));
    without.prefs.setProperty(u"general.first_run", value(false));
    without.prefs.save();
  }
  expectNoSecretInTheFile();
  m_keyring.start();
  {
    ProgramRun again;
    expectSignedIn(again, "at-7f3a91", "rt-0c55e2");
  }
  m_keyring.stop();
  {
    ProgramRun without;
    without.signOut();
  }
  m_keyring.start();
  ProgramRun after;
  EXPECT_EQ("", after.get(u"identity.access_token"));
  EXPECT_EQ("", after.get(u"identity.refresh_token"));
  EXPECT_EQ(0u, stored().count("identity.access_token"));
  expectNoSecretInTheFile();
}

TEST_F(SecretStoreTest, AKeyringLockedDuringTheRunFallsBackWithOneLineAndLosesNothing) {
  m_keyring.start();
  LogTest::ScopedCapture log(Log::EVT);
  {
    ProgramRun run;
    run.signIn("at-7f3a91", "rt-0c55e2");
    m_keyring.lock();
    // A renewed access token cannot reach the store: it goes to the file;
    // the refresh token, kept in the store and unchanged, stays out.
    run.prefs.setProperty(u"identity.access_token", value(u"at-renewed"));
    run.prefs.save();
    run.prefs.setProperty(u"general.first_run", value(false));
    run.prefs.save();
    EXPECT_FALSE(run.store->usable());
  }
  EXPECT_EQ((std::vector<std::string>{"Secret Service unusable (default collection locked): "
                                      "secrets stay in the preferences file"}),
            eventLines(log));
  const value file = fileDocument();
  EXPECT_EQ("at-renewed", text(file.get_item("identity").get_item("access_token")));
  EXPECT_TRUE(file.get_item("identity").get_item("refresh_token").is_undefined()) << fileText();

  // Unlocked again (a new session): the renewed token moves into the store.
  m_keyring.stop();
  m_keyring.start();
  {
    ProgramRun next;
    expectSignedIn(next, "at-renewed", "rt-0c55e2");
  }
  expectNoSecretInTheFile();
  EXPECT_EQ("at-renewed", stored()["identity.access_token"].secret);
}

// Without a session bus named, none is looked for: GDBus would start one
// of its own through X11 autolaunch, which would outlive the program.
TEST_F(SecretStoreTest, NoSessionBusMeansNoServiceAndNoBusStarted) {
  testsupport::TempDir runtime;
  testsupport::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  testsupport::ScopedEnv noUserBus("XDG_RUNTIME_DIR", runtime.path().c_str());
  LogTest::ScopedCapture log(Log::EVT);
  SecretStore store(kApplication, kAnswerWait);
  EXPECT_FALSE(store.open());
  EXPECT_EQ((std::vector<std::string>{"No Secret Service on the session bus (no session bus): "
                                      "secrets stay in the preferences file"}),
            eventLines(log));
}

// ---- no usable service: today's file, one EVT line a run ----

struct Unusable {
  const char* name;
  std::function<void(KeyringDaemon&, PrivateBuses&)> prepare;
  const char* line; // the EVT line, as a regular expression
  std::chrono::milliseconds wait = kAnswerWait;
};

void PrintTo(const Unusable& u, std::ostream* os) {
  *os << u.name;
}

void nothing(KeyringDaemon&, PrivateBuses&) {}
void locked(KeyringDaemon& keyring, PrivateBuses&) {
  keyring.start();
  keyring.lock();
}
// Owns the name and answers every call with an error.
void refusing(KeyringDaemon&, PrivateBuses& buses) {
  buses.startMock({"--session", "org.freedesktop.secrets", "/org/freedesktop/secrets",
                   "org.freedesktop.Secret.Service"},
                  PrivateBuses::Session, "org.freedesktop.secrets");
}
void silent(KeyringDaemon& keyring, PrivateBuses&) {
  keyring.start();
  keyring.pause();
}

const Unusable kUnusable[] = {
    {"Absent", nothing,
     R"(No Secret Service on the session bus \(org\.freedesktop\.secrets has no owner\): )"
     R"(secrets stay in the preferences file)"},
    {"Locked", locked,
     R"(Secret Service unusable \(default collection locked\): secrets stay in the preferences file)"},
    {"Refusing", refusing,
     R"(Secret Service unusable \(session: .*\): secrets stay in the preferences file)"},
    {"NotAnswering", silent,
     R"(Secret Service unusable \(no answer within 200 ms\): secrets stay in the preferences file)",
     std::chrono::milliseconds(200)},
};

class SecretStoreUnusable : public SecretStoreTest,
                            public ::testing::WithParamInterface<Unusable> {};

TEST_P(SecretStoreUnusable, KeepsTodaysFileWithOneEventLineAndTheSignInSurvives) {
  GetParam().prepare(m_keyring, sharedBuses());
  {
    LogTest::ScopedCapture log(Log::EVT);
    ProgramRun run(GetParam().wait);
    EXPECT_FALSE(run.store->usable());
    run.signIn("at-7f3a91", "rt-0c55e2");
    run.setProxy("pp-41ac07");
    const std::vector<std::string> lines = eventLines(log);
    ASSERT_EQ(1u, lines.size()) << ::testing::PrintToString(lines);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(GetParam().line))) << lines[0];
  }
  // The file as it always was: the keys in their places, owner-only.
  const value file = fileDocument();
  EXPECT_EQ("at-7f3a91", text(file.get_item("identity").get_item("access_token"))) << fileText();
  EXPECT_EQ("rt-0c55e2", text(file.get_item("identity").get_item("refresh_token")));
  EXPECT_EQ("ws-9d1b44", text(file.get_item("identity").get_item("ws_token")));
  EXPECT_EQ("pp-41ac07", text(file.get_item("connection").get_item("proxy_pass")));

  LogTest::ScopedCapture log(Log::EVT);
  ProgramRun next(GetParam().wait);
  expectSignedIn(next, "at-7f3a91", "rt-0c55e2");
  EXPECT_EQ("pp-41ac07", next.get(u"connection.proxy_pass"));
  EXPECT_EQ(1u, eventLines(log).size());
}

INSTANTIATE_TEST_SUITE_P(Services, SecretStoreUnusable, ::testing::ValuesIn(kUnusable),
                         [](const ::testing::TestParamInfo<Unusable>& info) {
                           return std::string(info.param.name);
                         });

} // namespace
