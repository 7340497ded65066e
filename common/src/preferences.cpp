#include "preferences.h"

#include "Mootline/UserFiles.h"
#include "UIValue/Archive.h"
#include "UIValue/TextConvert.h"

#include "Log/Log.h"
#include "Utils/functions.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <vector>

using sciter::value;

namespace {

const char16_t kMasterItem[] = u"tis/app/Preferences.master.json";
const char16_t kGuidPath[] = u"personal_number.guid";

std::vector<std::u16string> split(const std::u16string& path) {
  std::vector<std::u16string> out;
  size_t start = 0;
  for (;;) {
    size_t dot = path.find(u'.', start);
    if (dot == std::u16string::npos) {
      out.push_back(path.substr(start));
      return out;
    }
    out.push_back(path.substr(start, dot - start));
    start = dot + 1;
  }
}

// The values of secret keys, at any depth, replaced for the debug line.
void maskSecrets(value& v) {
  static const char16_t* const secret[] = {u"password", u"proxy_pass", u"access_token",
                                           u"refresh_token", u"ws_token"};
  if (v.is_array()) {
    for (size_t i = 0; i < v.length(); ++i) {
      value item = v.get_item(i);
      maskSecrets(item);
      v.set_item(i, item);
    }
    return;
  }
  if (!v.has_keys()) return;
  for (size_t i = 0; i < v.length(); ++i) {
    value k = v.key(i);
    std::u16string_view name = k.get_chars();
    if (k.is_string() && std::any_of(std::begin(secret), std::end(secret),
                                     [&](const char16_t* s) { return name == s; })) {
      v.set_item(k, value(u"********"));
      continue;
    }
    value item = v.get_item(i);
    maskSecrets(item);
  }
}

void readRandom(uint8_t* out, unsigned length) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open /dev/urandom");
  int got = Utils::readBlock(fd, out, length); // retries interrupted reads
  int err = got < 0 ? errno : EIO;
  ::close(fd);
  if (got != static_cast<int>(length))
    throw std::system_error(err, std::generic_category(), "read");
}

} // namespace

value AppPreferences::merge(const value& user, const value& master) {
  if (!master.has_keys()) return user;
  value r;
  if (user.has_keys()) {
    for (size_t i = 0; i < user.length(); ++i) {
      value k = user.key(i);
      if (!master.get_item(k).is_undefined()) r.set_item(k, user.get_item(i));
    }
  } else {
    r = user;
  }
  for (size_t i = 0; i < master.length(); ++i) {
    value k = master.key(i);
    value m = master.get_item(i);
    if (k.is_undefined() || m.is_undefined()) continue;
    value u = r.has_keys() ? r.get_item(k) : value();
    if (!u.is_undefined()) {
      if (m.has_keys()) r.set_item(k, merge(u, m));
    } else if (m.has_keys()) {
      r.set_item(k, merge(value(), m));
    } else {
      // A copy: the document never shares an array with the master.
      r.set_item(k, m.isolate());
    }
  }
  return r;
}

value AppPreferences::readMaster() {
  aux::bytes item = sciter::archive::instance().get(kMasterItem);
  std::u16string text = aux::widen_bytes(reinterpret_cast<const char*>(item.start), item.length);
  return sciter::parse_json_literal(text);
}

value AppPreferences::getMaster() {
  if (!m_master.is_map()) {
    m_master = readMaster();
    if (!m_master.is_map()) VXLOG(Log::FLT, "Master JSON preferences are invalid.");
  }
  return m_master;
}

bool AppPreferences::load() {
  value parsed = sciter::parse_json_literal(os::loadPreferences());
  if (parsed.is_undefined()) VXLOG(Log::WRN, "JSON preferences are invalid. Applying default");
  m_document = merge(parsed, getMaster());
  if (Log::Logger::isEnabled(Log::DBG)) {
    value shown = m_document.isolate();
    maskSecrets(shown);
    VXLOGS(Log::DBG,
           "load preferences - values=" << aux::w2utf(shown.to_string(sciter::ConvertJsonLiteral)));
  }
  return !m_document.is_undefined();
}

bool AppPreferences::save() {
  return os::savePreferences(m_document.to_string(sciter::ConvertJsonLiteral));
}

value AppPreferences::getProperty(const std::u16string& path) {
  value cur = m_document;
  for (const std::u16string& segment : split(path)) {
    cur = cur.get_item(value(segment));
    if (cur.is_undefined()) return cur;
  }
  if (path == u"hostprofile" && !cur.get_item(u"email").to_string().empty())
    cur.set_item(u"password", value(u"password")); // in the shared record itself
  return cur;
}

void AppPreferences::setProperty(const std::u16string& path, const value& v) {
  setProperty(path, v, false);
}

void AppPreferences::setPropertySafe(const std::u16string& path, const value& v) {
  setProperty(path, v, true);
}

void AppPreferences::setProperty(const std::u16string& path, const value& v, bool mergeForm) {
  std::vector<std::u16string> segments = split(path);
  // A one-segment path stores into the document itself; deeper paths into
  // the map they lead to, which the document shares.
  value holder;
  value* target = &m_document;
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    value next = target->get_item(value(segments[i]));
    if (next.is_undefined()) {
      VXLOGS(Log::WRN, "Missing property path " << aux::w2utf(segments[i]) << " of "
                                                << aux::w2utf(path) << " to set property");
      return;
    }
    holder = next;
    target = &holder;
  }
  value key(segments.back());
  if (mergeForm) {
    value stored = merge(v, target->get_item(key));
    if (path == u"hostprofile" && stored.has_keys()) stored.set_item(u"password", value(u""));
    target->set_item(key, stored);
  } else {
    target->set_item(key, v);
  }
  notifyListeners(path, v);
}

void AppPreferences::addPropertyChangeListener(const std::u16string& path,
                                               PropertyChangeListener* listener) {
  m_listeners.emplace(path, listener); // after the path's earlier listeners
}

void AppPreferences::removePropertyChangeListener(const std::u16string& path,
                                                  PropertyChangeListener* listener) {
  auto range = m_listeners.equal_range(path);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == listener) {
      m_listeners.erase(it);
      return;
    }
}

void AppPreferences::notifyListeners(const std::u16string& path, const value& v) {
  doNotify(path, path, v);
  doNotify(u"*", path, v);
}

void AppPreferences::doNotify(const std::u16string& key, const std::u16string& path,
                              const value& v) {
  // A listener may add or remove listeners while it is called: walk a copy,
  // and skip one that has been removed meanwhile.
  std::vector<PropertyChangeListener*> snapshot;
  auto range = m_listeners.equal_range(key);
  for (auto it = range.first; it != range.second; ++it)
    snapshot.push_back(it->second);
  for (PropertyChangeListener* l : snapshot) {
    auto now = m_listeners.equal_range(key);
    bool registered =
        std::any_of(now.first, now.second, [l](const auto& e) { return e.second == l; });
    if (registered) l->onPropertyChanged(path, v);
  }
}

std::string AppPreferences::installation_id() {
  return aux::w2utf(getProperty(kGuidPath).to_string(sciter::ConvertSimple));
}

void AppPreferences::ensure_installation_id() {
  value guid = getProperty(kGuidPath);
  if (guid.is_string() && !guid.get_chars().empty()) return;
  uint8_t b[16];
  readRandom(b, sizeof b);
  b[6] = static_cast<uint8_t>((b[6] & 0x4F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  static const char hex[] = "0123456789abcdef";
  std::u16string text;
  for (int i = 0; i < 16; ++i) {
    text.push_back(static_cast<char16_t>(hex[b[i] >> 4]));
    text.push_back(static_cast<char16_t>(hex[b[i] & 15]));
    if (i == 3 || i == 5 || i == 7 || i == 9) text.push_back(u'-');
  }
  setProperty(kGuidPath, value(text));
}

void AppPreferences::cleanup() {
  m_master.clear();
  m_document.clear();
}
