// The proxy section of the preferences through ProxySettings, with the
// preferences file in a temporary home folder; the environment's proxy and
// the bypass rules in tables.

#include "Mootline/Proxy.h"
#include "Mootline/UserFiles.h"
#include "Mootline/Utils/ProxySettings.h"
#include "UIValue/TextConvert.h"
#include "Util/Singleton.h"
#include "preferences.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using sciter::value;

namespace {

std::string json(const value& v) {
  return aux::w2utf(v.to_string(sciter::ConvertJsonLiteral));
}

class ProxySettingsTest : public ::testing::Test {
protected:
  void SetUp() override { ProxySettings::cleanUp(); }
  void TearDown() override {
    ProxySettings::cleanUp();
    Util::Singleton<AppPreferences>::instance().cleanup();
  }

  // Writes the preferences file and loads it into the process's store.
  void loadPreferences(const std::string& text) {
    std::string path;
    ASSERT_TRUE(os::ensurePreferencesFileLocation(path, true));
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_TRUE(prefs().load());
  }
  AppPreferences& prefs() { return Util::Singleton<AppPreferences>::instance(); }
  std::string savedFile() const { return testsupport::readFile(m_dir.path() + "/.qzv/QZV.json"); }

  testsupport::TempDir m_dir;
  testsupport::ScopedEnv m_home{"Home", m_dir.path().c_str()};
};

TEST_F(ProxySettingsTest, ANewInstanceIsAutomaticAndEmpty) {
  ProxySettings* p = ProxySettings::instance();
  EXPECT_EQ(p, ProxySettings::instance());
  EXPECT_EQ(ProxySettings::Automatic, p->proxyType);
  EXPECT_TRUE(p->host.empty());
  EXPECT_EQ(0, p->port);
  EXPECT_FALSE(p->hasAuth);
  EXPECT_TRUE(p->login.empty());
  EXPECT_TRUE(p->password.empty());
}

TEST_F(ProxySettingsTest, LoadReadsTheSectionOrDefaults) {
  struct Case {
    const char* file;
    int type;
    const char16_t* host;
    int port;
    bool auth;
    const char16_t* login;
    const char16_t* password;
  };
  const Case cases[] = {
      {R"({"general":{}})", 0, u"", 0, false, u"", u""},
      {R"({"connection":{"proxy_type":"1","port":"8080","has_auth":"yes"}})", 0, u"", 0, false, u"",
       u""},
      {R"({"connection":{"proxy_type":1,"host":"10.1.2.3","port":3128,"has_auth":true,)"
       R"("proxy_login":"ann","proxy_pass":"s3cret","actual_proxy":"x"}})",
       1, u"10.1.2.3", 3128, true, u"ann", u"s3cret"},
      {R"({"connection":{"proxy_type":2,"host":"proxy.lan","port":0,"has_auth":7}})", 2,
       u"proxy.lan", 0, true, u"", u""},
      {R"({"connection":{"has_auth":0}})", 0, u"", 0, false, u"", u""},
      {R"({"connection":7})", 0, u"", 0, false, u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    loadPreferences(c.file);
    ProxySettings* p = ProxySettings::instance();
    p->Load();
    EXPECT_EQ(c.type, p->proxyType);
    EXPECT_EQ(std::u16string(c.host), p->host);
    EXPECT_EQ(c.port, p->port);
    EXPECT_EQ(c.auth, p->hasAuth);
    EXPECT_EQ(std::u16string(c.login), p->login);
    EXPECT_EQ(std::u16string(c.password), p->password);
  }
}

TEST_F(ProxySettingsTest, SaveReplacesTheSectionWithTheSixKeysAndWritesTheFile) {
  loadPreferences(R"({"connection":{"proxy_type":0,"host":"","port":0,"has_auth":true,)"
                  R"("proxy_login":"ann","proxy_pass":"s3cret","actual_proxy":"old"}})");
  ProxySettings* p = ProxySettings::instance();
  p->Load();
  p->proxyType = ProxySettings::Manual;
  p->host = u"proxy.lan";
  p->port = 8080;
  p->Save();
  const char* expected = R"({"proxy_type":1,"host":"proxy.lan","port":8080,"has_auth":true,)"
                         R"("proxy_login":"ann","proxy_pass":"s3cret"})";
  EXPECT_EQ(expected, json(prefs().getProperty(u"connection")));
  // The file holds the same section: a fresh store reads it back.
  AppPreferences reread;
  ASSERT_TRUE(reread.load());
  EXPECT_EQ(expected, json(reread.getProperty(u"connection")));
  EXPECT_NE(std::string::npos, savedFile().find("proxy.lan"));
}

TEST_F(ProxySettingsTest, SaveWithoutLoadWritesEmptyCredentialsOverStoredOnes) {
  loadPreferences(R"({"connection":{"proxy_login":"ann","proxy_pass":"s3cret"}})");
  ProxySettings::instance()->Save();
  value section = prefs().getProperty(u"connection");
  EXPECT_EQ(u"", section.get_item(u"proxy_login").to_string());
  EXPECT_EQ(u"", section.get_item(u"proxy_pass").to_string());
  EXPECT_EQ(std::string::npos, savedFile().find("s3cret"));
}

TEST_F(ProxySettingsTest, SaveTellsTheSectionsListeners) {
  loadPreferences(R"({"connection":{}})");
  struct Listener : AppPreferences::PropertyChangeListener {
    void onPropertyChanged(const std::u16string& path, const value& v) override {
      seen.push_back(aux::w2utf(path) + "=" + json(v.get_item(u"port")));
    }
    std::vector<std::string> seen;
  } listener;
  prefs().addPropertyChangeListener(u"connection", &listener);
  ProxySettings::instance()->port = 3128;
  ProxySettings::instance()->Save();
  prefs().removePropertyChangeListener(u"connection", &listener);
  EXPECT_EQ(std::vector<std::string>{"connection=3128"}, listener.seen);
}

TEST_F(ProxySettingsTest, CleanUpGivesAFreshInstance) {
  ProxySettings::instance()->port = 99;
  ProxySettings::cleanUp();
  EXPECT_EQ(0, ProxySettings::instance()->port);
}

TEST_F(ProxySettingsTest, ProxyURLIsHostColonPort) {
  struct Case {
    const char16_t* host;
    int port;
    const char16_t* url;
  };
  const Case cases[] = {
      {u"192.168.1.10", 3128, u"192.168.1.10:3128"},
      {u"proxy.lan", 0, u""},
      {u"", 8080, u""},
      {u"proxy.lan", -5, u"proxy.lan:-5"},
  };
  ProxySettings* p = ProxySettings::instance();
  for (const Case& c : cases) {
    p->proxyType = ProxySettings::Direct; // the type is not part of the result
    p->host = c.host;
    p->port = c.port;
    p->login = u"ann";
    EXPECT_EQ(std::u16string(c.url), p->GetProxyURL()) << c.port;
  }
}

TEST(ProxySettingsEnvironment, GetProxyURLReadsOnlyTheLowerCaseVariable) {
  {
    testsupport::ScopedEnv lower("http_proxy", nullptr);
    testsupport::ScopedEnv upper("HTTP_PROXY", "http://upper:1");
    EXPECT_EQ("", os::getProxyURL());
  }
  testsupport::ScopedEnv lower("http_proxy", "http://user:pw@proxy.lan:3128/");
  EXPECT_EQ("http://user:pw@proxy.lan:3128/", os::getProxyURL())
      << "raw, as the environment has it";
}

TEST(ProxySettingsEnvironment, ProxyURLsReduceToHostAndPort) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://proxy.lan:3128", "proxy.lan:3128"},
      {"http://proxy.lan:3128/", "proxy.lan:3128"},
      {"proxy.lan:8080", "proxy.lan:8080"},
      {"http://ann:s3cret@proxy.lan:3128", "proxy.lan:3128"},
      {"http://a@b:c@proxy.lan:1", "proxy.lan:1"},
      {"http://proxy.lan", "proxy.lan:80"},
      {"https://proxy.lan", "proxy.lan:443"},
      {"http://[::1]:3128", "[::1]:3128"},
      {"http://[::1]", "[::1]:80"},
      {"  10.0.0.1:0080  ", "10.0.0.1:80"},
      {"", ""},
      {"http://", ""},
      {"http://proxy.lan:port", ""},
      {"http://proxy.lan:70000", ""},
      {"http://proxy.lan:0", ""},
      {"http://[::1", ""},
      {"http://ann:pw@:3128", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.second, os::proxyHostPort(c.first)) << c.first;
}

TEST(ProxySettingsEnvironment, LoopbackAndNoProxyHostsGoDirect) {
  struct Case {
    const char* noProxy; // null: unset
    const char* host;
    bool bypass;
  };
  const Case cases[] = {
      {nullptr, "localhost", true},
      {nullptr, "LocalHost.", true},
      {nullptr, "app.localhost", true},
      {nullptr, "127.0.0.1", true},
      {nullptr, "127.255.3.4", true},
      {nullptr, "::1", true},
      {nullptr, "[::1]", true},
      {nullptr, "::ffff:127.0.0.1", true},
      {nullptr, "128.0.0.1", false},
      {nullptr, "api.example.com", false},
      {nullptr, "localhost.example.com", false},
      {"example.com", "api.example.com", true},
      {"example.com", "EXAMPLE.COM", true},
      {"example.com", "badexample.com", false},
      {".example.com", "api.example.com", true},
      {" a.org , example.com:443 ", "x.example.com", true},
      {"a.org", "example.com", false},
      {"*", "anything.net", true},
      {"10.1.2.3", "10.1.2.3", true},
      {"[fd00::1]:8080", "fd00::1", true},
      {"", "example.com", false},
      {",,", "example.com", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.noProxy ? c.noProxy : "(unset)") + " / " + c.host);
    testsupport::ScopedEnv lower("no_proxy", c.noProxy);
    testsupport::ScopedEnv upper("NO_PROXY", nullptr);
    EXPECT_EQ(c.bypass, os::bypassProxy(c.host));
    EXPECT_EQ(c.bypass ? "" : "proxy.lan:3128", os::proxyFor("proxy.lan:3128", c.host));
  }
  testsupport::ScopedEnv lower("no_proxy", nullptr);
  testsupport::ScopedEnv upper("NO_PROXY", "example.com");
  EXPECT_TRUE(os::bypassProxy("example.com")) << "NO_PROXY counts when no_proxy is unset";
}

TEST_F(ProxySettingsTest, EffectiveProxyFollowsTheType) {
  struct Case {
    int type;
    const char16_t* host;
    int port;
    const char* env; // http_proxy, null: unset
    const char* effective;
  };
  const Case cases[] = {
      {ProxySettings::Manual, u"proxy.lan", 3128, "http://other:1", "proxy.lan:3128"},
      {ProxySettings::Manual, u"proxy.lan", 0, "http://other:1", ""},
      {ProxySettings::Direct, u"proxy.lan", 3128, "http://other:1", ""},
      {ProxySettings::Automatic, u"proxy.lan", 3128, "http://ann:pw@envproxy:8080/",
       "envproxy:8080"},
      {ProxySettings::Automatic, u"", 0, nullptr, ""},
      {7, u"proxy.lan", 3128, "envproxy:81", "envproxy:81"},
  };
  ProxySettings* p = ProxySettings::instance();
  for (const Case& c : cases) {
    testsupport::ScopedEnv env("http_proxy", c.env);
    p->proxyType = c.type;
    p->host = c.host;
    p->port = c.port;
    EXPECT_EQ(c.effective, p->EffectiveProxy()) << c.type << " " << (c.env ? c.env : "(unset)");
  }
}

} // namespace
