#pragma once

// The native copy of the preferences section "connection": how the user
// reaches the network (automatic, a manual HTTP proxy, or direct), loaded
// into the preferences dialog and saved back from it. GTK main thread only.

#include <string>

class ProxySettings {
public:
  enum Type { Automatic = 0, Manual = 1, Direct = 2 };

  // Created on the first call.
  static ProxySettings* instance();
  // Destroys the instance; a later instance() makes a fresh one.
  static void cleanUp();

  // Fills the fields from the preferences section (missing or mistyped
  // values read as type 0, empty texts, port 0, no login).
  void Load();
  // Replaces the section by the six fields and writes the preferences file.
  void Save();

  // "host:port" of the manual proxy; empty without a host or with port 0.
  std::u16string GetProxyURL() const;

  // The proxy the application's connections use, as "host:port" (empty:
  // direct). Manual: GetProxyURL(); direct: none; automatic: the
  // environment's http_proxy reduced to host and port (see Proxy.h).
  std::string EffectiveProxy() const;

  int proxyType = Automatic;
  std::u16string host;
  int port = 0;
  bool hasAuth = false;
  std::u16string login;
  std::u16string password;

  ProxySettings(const ProxySettings&) = delete;
  ProxySettings& operator=(const ProxySettings&) = delete;

private:
  ProxySettings();
  ~ProxySettings() = default;
};
