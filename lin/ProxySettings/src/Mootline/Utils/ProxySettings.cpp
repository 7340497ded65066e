#include "Mootline/Utils/ProxySettings.h"

#include "Mootline/Proxy.h"
#include "UIValue/TextConvert.h"
#include "Util/Singleton.h"
#include "preferences.h"

#include "Log/Log.h"

using sciter::value;

namespace {

ProxySettings* s_instance = nullptr;

int intAt(const value& section, const char16_t* key) {
  value v = section.get_item(key);
  return v.is_int() ? v.get(0) : 0;
}

std::u16string textAt(const value& section, const char16_t* key) {
  value v = section.get_item(key);
  return v.is_undefined() ? std::u16string() : v.to_string();
}

} // namespace

ProxySettings::ProxySettings() {
  VXLOG(Log::INF, "ProxySettings has been created");
}

ProxySettings* ProxySettings::instance() {
  if (!s_instance) s_instance = new ProxySettings;
  return s_instance;
}

void ProxySettings::cleanUp() {
  VXLOG(Log::INF, "ProxySettings cleanUp");
  delete s_instance;
  s_instance = nullptr;
}

void ProxySettings::Load() {
  value section = Util::Singleton<AppPreferences>::instance().getProperty(u"connection");
  if (!section.has_keys()) section = value(); // every key then reads as missing
  proxyType = intAt(section, u"proxy_type");
  host = textAt(section, u"host");
  port = intAt(section, u"port");
  value auth = section.get_item(u"has_auth");
  hasAuth = (auth.is_int() && auth.get(0) != 0) || (auth.is_bool() && auth.get(false));
  login = textAt(section, u"proxy_login");
  password = textAt(section, u"proxy_pass");
}

void ProxySettings::Save() {
  value section = value::make_map();
  section.set_item(u"proxy_type", value(proxyType));
  section.set_item(u"host", value(host));
  section.set_item(u"port", value(port));
  section.set_item(u"has_auth", value(hasAuth));
  section.set_item(u"proxy_login", value(login));
  section.set_item(u"proxy_pass", value(password));
  AppPreferences& preferences = Util::Singleton<AppPreferences>::instance();
  preferences.setProperty(u"connection", section, false);
  preferences.save();
}

std::u16string ProxySettings::GetProxyURL() const {
  if (host.empty() || port == 0) return std::u16string();
  return host + u":" + aux::utf2w(std::to_string(port).c_str());
}

std::string ProxySettings::EffectiveProxy() const {
  switch (proxyType) {
  case Manual:
    return aux::w2utf(GetProxyURL());
  case Direct:
    return std::string();
  default:
    return os::proxyHostPort(os::getProxyURL());
  }
}
