#include "Mootline/Deployment.h"

#include "Log/Log.h"
#include "UIValue/TextConvert.h"
#include "UIValue/Value.h"
#include "Utils/AnnotatedMutex.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace os {

const char* const Deployment::kKeys[] = {
    "web_api",               // the web API's base address (URL.BASE, URL.BASE_SERVER)
    "config_server",         // the configuration server over HTTPS (URL.CONFIG_URL_HTTPS)
    "config_server_http",    // the same over plain HTTP (URL.CONFIG_URL_HTTP)
    "site",                  // the public web site (URL.SIGNUP_BASE_URL, URL.WEB_SITE_URL)
    "join",                  // the meeting join page (URL.JOIN)
    "client_app_id",         // the web-API client id
    "client_secret",         // the web-API client secret
    "crash_collector",       // the crash-report collector's submission endpoint
    "crash_token",           // the collector's submission token
    "report_collector",      // problem reports' collector (the crash collector's otherwise)
    "sso",                   // single sign-on's authorization page (URL.SSO); none: not offered
    "analytics_events",      // the service's own analytics event collector
    "analytics_measurement", // the measurement-protocol collector
    "analytics_tracking_id",
    "file_storage",             // the storage service's base address
    "file_storage_token",       // its access token
    "file_storage_sid",         // the storage id of team chats
    "video_dump_storage",       // the storage service of video dump uploads
    "video_dump_storage_token", // its access token
    "video_dump_storage_sid",   // the storage container of video dumps
    "secret_service_wait",      // ms the UI thread waits for the Secret Service (3000)
    nullptr};

namespace {

bool knownKey(const std::string& key) {
  for (const char* const* k = Deployment::kKeys; *k; ++k)
    if (key == *k) return true;
  return false;
}

// Function-local statics on purpose: the settings may be asked for from
// another file's static initialisation, which must find the lock and the
// values built (a file-level object need not be yet). The values are
// reached through functions that require the lock.
Utils::Mutex& settingsLock() {
  static Utils::Mutex m;
  return m;
}

bool& settingsLoaded() VX_REQUIRES(settingsLock()) {
  static bool loaded = false;
  return loaded;
}

Deployment& settings() VX_REQUIRES(settingsLock()) {
  static Deployment d;
  return d;
}

} // namespace

std::string Deployment::get(const std::string& key, const std::string& fallback) const {
  auto it = m_values.find(key);
  return it == m_values.end() ? fallback : it->second;
}

bool Deployment::read(const std::string& path, Deployment& into, std::string* error) {
  into = Deployment();
  into.m_source = path;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot be opened";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  const std::string bytes = text.str();
  const sciter::value root = sciter::parse_json_literal(aux::utf2w(bytes.data(), bytes.size()));
  if (!root.is_map()) {
    if (error) *error = "is not a JSON object";
    return false;
  }
  std::string ignored;
  root.each([&](const sciter::value& key, const sciter::value& val) {
    const std::string name = aux::w2utf(key.get_chars());
    if (!knownKey(name) || !val.is_string()) {
      ignored += (ignored.empty() ? "" : ", ") + name;
      return true;
    }
    into.m_values[name] = aux::w2utf(val.get_chars());
    return true;
  });
  if (error) *error = ignored.empty() ? std::string() : "ignored keys: " + ignored;
  return true;
}

Deployment deployment() {
  Utils::LockGuard<Utils::Mutex> lock(settingsLock());
  if (!settingsLoaded()) {
    settingsLoaded() = true;
    settings() = Deployment();
    const char* path = std::getenv("VX_DEPLOYMENT");
    if (path && *path) {
      std::string error;
      Deployment d;
      if (Deployment::read(path, d, &error)) {
        settings() = d;
        if (!error.empty()) VXLOG(Log::WRN, "Deployment settings %s: %s", path, error.c_str());
      } else {
        VXLOG(Log::WRN, "Deployment settings not used: %s %s; the build's values hold", path,
              error.c_str());
      }
    }
  }
  return settings();
}

void reload_deployment() {
  Utils::LockGuard<Utils::Mutex> lock(settingsLock());
  settingsLoaded() = false;
}

} // namespace os
