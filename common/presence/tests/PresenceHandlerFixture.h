#pragma once

// The presence handler in tests: a host that records every event as a line
// ("name payload", "sync name payload" for the synchronous ones), the chat
// server preferences, and a fixture that makes the handler over the team
// client suites' TEAM thread and GLib loop, with the per-user folder in a
// folder of the test.

#include "UI/handlers/PresenceUI.h"

#include "TeamClientFixture.h"

#include "UIValue/TextConvert.h"
#include "Util/Singleton.h"
#include "preferences.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace presencetest {

using sciter::value;

class PresenceRecordingHost : public IUserInterfaceHost {
public:
  void Initialize(const value&) override {}
  void SendEvent(const std::u16string& name, const value& data) override {
    events.push_back(aux::w2utf(name) + " " +
                     aux::w2utf(data.to_string(sciter::ConvertJsonLiteral)));
  }
  void SendEventSync(const std::u16string& name, const value& data) override {
    events.push_back("sync " + aux::w2utf(name) + " " +
                     aux::w2utf(data.to_string(sciter::ConvertJsonLiteral)));
  }
  GtkWidget* GetWindow() override { return nullptr; }
  value call(const char*) override { return value(); }
  value call(const char*, const value&) override { return value(); }
  // The names of the events so far, in order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const std::string& e : events)
      out.push_back(e.substr(0, e.find(' ', e.rfind("sync ", 0) == 0 ? 5 : 0)));
    // ("sync " names keep their prefix.)
    return out;
  }
  bool has(const std::string& prefix) const {
    return std::any_of(events.begin(), events.end(),
                       [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
  }
  std::vector<std::string> events;
};

// A port on 127.0.0.1 that nobody listens on.
inline unsigned presenceClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t n = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

inline void presenceServerPrefs(const std::string& host, unsigned port, const std::string& domain,
                                bool plain) {
  AppPreferences& prefs = Util::Singleton<AppPreferences>::instance();
  if (prefs.getProperty(u"presence").is_undefined())
    prefs.setProperty(u"presence", value::make_map());
  if (prefs.getProperty(u"presence.server").is_undefined())
    prefs.setProperty(u"presence.server", value::make_map());
  prefs.setProperty(u"presence.server.host", json::to_val(host));
  prefs.setProperty(u"presence.server.port", value(static_cast<int>(port)));
  prefs.setProperty(u"presence.server.ssl_domain", json::to_val(domain));
  prefs.setProperty(u"presence.server.allow_plain", value(plain));
}

class PresenceHandler : public teamtest::TeamClientFixture {
protected:
  void SetUp() override {
    teamtest::TeamClientFixture::SetUp();
    home.reset(new testsupport::TempDir());
    // The per-user folder (the outbox) in a folder of the test.
    homeEnv.reset(new testsupport::ScopedEnv("Home", home->path().c_str()));
    presenceServerPrefs("127.0.0.1", presenceClosedPort(), "", false);
    presence.reset(new CPresenceUI(&host));
  }
  void TearDown() override {
    presence.reset();
    teamtest::drainMain();
    teamtest::TeamClientFixture::TearDown();
    homeEnv.reset();
  }
  value callPresence(const char* name, std::vector<value> args, bool* handled = nullptr) {
    value r("untouched");
    const bool h =
        presence->on_script_call(nullptr, name, static_cast<unsigned>(args.size()), args.data(), r);
    if (handled) *handled = h;
    return r;
  }
  static std::string json(const value& v) {
    return aux::w2utf(v.to_string(sciter::ConvertJsonLiteral));
  }

  PresenceRecordingHost host;
  std::unique_ptr<testsupport::TempDir> home;
  std::unique_ptr<testsupport::ScopedEnv> homeEnv;
  std::unique_ptr<CPresenceUI> presence;
};

} // namespace presencetest
