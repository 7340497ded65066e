/*
 * Loads the user's JSON preferences, lays them over the archive's master defaults, and reads and
 * writes the result by dotted path, telling listeners of writes. Secrets take a second route: with
 * a store attached, load fetches them from it into the document, save sends changed ones back, and
 * fileForm keeps them out of the text that goes to disk. A state entry per secret remembers where
 * its value lives and so whether its key may be left out. A property write alone changes memory;
 * the disk needs a call to save.
 */
#include "preferences.h"

#include "Mootline/UserFiles.h"
#include "UIValue/Archive.h"
#include "UIValue/TextConvert.h"

#include "Log/Log.h"
#include "Utils/functions.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <iterator>
#include <system_error>
#include <unistd.h>
#include <vector>

using sciter::value;

namespace {

const char16_t kMasterItem[] = u"tis/app/Preferences.master.json";
const char16_t kGuidPath[] = u"personal_number.guid";

// The document's secrets: where each sits, the name of its item in the
// secret store and what its label calls it.
struct Secret {
  const char16_t* section;
  const char16_t* key;
  const char* name;
  const char* what;
};
// An entry's index here is also its index in m_secretStates. The name is the look-up key in the
// store, so after a rename the value saved under the old name is no longer found.
const Secret kSecrets[] = {
    {u"identity", u"access_token", "identity.access_token", "access token"},
    {u"identity", u"refresh_token", "identity.refresh_token", "refresh token"},
    {u"identity", u"ws_token", "identity.ws_token", "soft-phone token"},
    {u"connection", u"proxy_pass", "connection.proxy_pass", "proxy password"},
};
constexpr size_t kSecretCount = std::size(kSecrets);

std::string textOf(const value& v) {
  return v.is_undefined() || v.is_null() ? std::string() : aux::w2utf(v.to_string());
}

// Whose secret it is, for the label: the signed-in user and subscription,
// or the proxy's login and address.
std::string accountOf(const value& document, const Secret& secret) {
  const value section = document.get_item(secret.section);
  if (std::u16string_view(secret.section) == u"identity") {
    const std::string name = textOf(document.get_item(u"general").get_item(u"name"));
    std::string id = textOf(section.get_item(u"subscription_id"));
    if (!id.empty()) id = "subscription " + id;
    if (name.empty() || id.empty()) return name + id;
    return name + " (" + id + ")";
  }
  const std::string login = textOf(section.get_item(u"proxy_login"));
  std::string where = textOf(section.get_item(u"host"));
  const std::string port = textOf(section.get_item(u"port"));
  // A port of 0 counts as none: host "proxy" with port 3128 gives "proxy:3128", with port 0 just
  // "proxy".
  if (!where.empty() && !port.empty() && port != "0") where += ":" + port;
  if (login.empty() || where.empty()) return login + where;
  return login + "@" + where;
}

// Gives at least one segment: an empty path yields one empty segment, and "a..b" yields "a", an
// empty one and "b". setProperty relies on this when it calls back() without a check.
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
    // No write back is needed here: a nested map is shared with its parent, so masking the item
    // changes v as well.
    maskSecrets(item);
  }
}

void readRandom(uint8_t* out, unsigned length) {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open /dev/urandom");
  int got = Utils::readBlock(fd, out, length); // retries interrupted reads
  // errno is taken before close can overwrite it; a short read sets no errno and is reported as
  // EIO.
  int err = got < 0 ? errno : EIO;
  ::close(fd);
  if (got != static_cast<int>(length))
    throw std::system_error(err, std::generic_category(), "read");
}

} // namespace

// For user {a:1, x:2} and master {a:0, b:3} the first loop copies a and drops x, which the master
// does not know, and the second adds b, giving {a:1, b:3}. A master without keys imposes nothing:
// the user's value is returned as it is, even when undefined.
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
      // Merging over nothing rebuilds the master's map level by level, so that later writes to the
      // document cannot reach the cached master.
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
  // A secret's key that the file leaves out is kept elsewhere.
  m_secretStates.assign(kSecretCount, SecretState());
  // Looks at the parsed file and not at m_document, where merge may have filled the key from the
  // master.
  for (size_t i = 0; i < kSecretCount; ++i) {
    const value section = parsed.get_item(kSecrets[i].section);
    m_secretStates[i].inFile =
        section.has_keys() && !section.get_item(kSecrets[i].key).is_undefined();
    m_secretStates[i].elsewhere = !m_secretStates[i].inFile;
  }
  if (Log::Logger::isEnabled(Log::DBG)) {
    // Masking works in place, so it needs a copy of its own; otherwise the asterisks would replace
    // the user's tokens.
    value shown = m_document.isolate();
    maskSecrets(shown);
    VXLOGS(Log::DBG,
           "load preferences - values=" << aux::w2utf(shown.to_string(sciter::ConvertJsonLiteral)));
  }
  if (m_secrets) readSecrets();
  return !m_document.is_undefined();
}

bool AppPreferences::save() {
  m_secretStates.resize(kSecretCount);
  if (m_secrets && m_secrets->usable()) storeSecrets();
  return os::savePreferences(fileForm().to_string(sciter::ConvertJsonLiteral));
}

void AppPreferences::setSecretStore(std::shared_ptr<SecretStore> store) {
  m_secrets = std::move(store);
  // Stays set even when a null store is passed later, so fileForm goes on watching over secrets
  // that were left out of the file.
  if (m_secrets) m_secretsOutside = true;
  m_secretStates.resize(kSecretCount);
  if (m_secrets && m_document.has_keys()) readSecrets();
}

SecretStore::Item AppPreferences::secretItem(size_t index) {
  const Secret& secret = kSecrets[index];
  const std::string account = accountOf(m_document, secret);
  return SecretStore::Item{textOf(m_document.get_item(secret.section).get_item(secret.key)),
                           m_secrets->application() + " " + secret.what +
                               (account.empty() ? "" : " for " + account)};
}

// Settles for each secret whether the file or the store is right. A key present in the file wins
// and is queued for the store; for an absent one the store's text is put into the document. The
// file is rewritten only after the store has accepted the queue.
void AppPreferences::readSecrets() {
  if (!m_document.has_keys() || !m_secrets->open()) return;
  std::vector<std::string> names;
  for (const Secret& secret : kSecrets)
    names.push_back(secret.name);
  const std::optional<std::map<std::string, SecretStore::Item>> found = m_secrets->lookup(names);
  if (!found) return; // the file keeps what it holds
  // A clear secret in the file is newer than the store's: the file holds
  // one only when no store could be used when it was written. Removed from
  // the file only once the store has it.
  std::map<std::string, SecretStore::Item> moves;
  for (size_t i = 0; i < kSecretCount; ++i) {
    const Secret& secret = kSecrets[i];
    SecretState& state = m_secretStates[i];
    const auto stored = found->find(secret.name);
    if (state.inFile) {
      const SecretStore::Item item = secretItem(i);
      // An empty secret in the file also wins over one in the store, so a token cleared while no
      // store was in use does not come back.
      if (!item.secret.empty() || stored != found->end())
        moves[secret.name] = item;
      else
        state.kept = SecretStore::Item();
      continue;
    }
    const std::string text = stored == found->end() ? std::string() : stored->second.secret;
    value section = m_document.get_item(secret.section);
    if (section.has_keys())
      section.set_item(secret.key, value(aux::utf2w_n(text.data(), text.size())));
    // An entry the store lacks is recorded as empty, not as unknown, so storeSecrets leaves it
    // alone until the document has text for it.
    state.kept = stored == found->end() ? SecretStore::Item() : stored->second;
  }
  if (moves.empty() || !m_secrets->store(moves)) return;
  size_t moved = 0;
  for (size_t i = 0; i < kSecretCount; ++i) {
    const auto item = moves.find(kSecrets[i].name);
    if (item == moves.end()) continue;
    m_secretStates[i].kept = item->second;
    m_secretStates[i].elsewhere = true;
    if (!item->second.secret.empty()) ++moved;
  }
  // kept now equals what secretItem gives, so this save has nothing new for the store and just
  // rewrites the file.
  const bool saved = save();
  VXLOG(Log::INF, "Preferences: %zu secrets moved from the file to the Secret Service%s", moved,
        saved ? "" : "; the file could not be written, it still holds them");
}

void AppPreferences::storeSecrets() {
  std::map<std::string, SecretStore::Item> changes;
  for (size_t i = 0; i < kSecretCount; ++i) {
    const SecretStore::Item item = secretItem(i);
    const std::optional<SecretStore::Item>& kept = m_secretStates[i].kept;
    // The label of nothing stored does not matter.
    const bool same = kept && (item.secret.empty() ? kept->secret.empty() : *kept == item);
    if (!same) changes[kSecrets[i].name] = item;
  }
  // After a failed store kept is left as it was, so the next save finds the same difference and
  // tries again.
  if (changes.empty() || !m_secrets->store(changes)) return;
  for (size_t i = 0; i < kSecretCount; ++i) {
    const auto item = changes.find(kSecrets[i].name);
    if (item == changes.end()) continue;
    m_secretStates[i].kept = item->second;
    m_secretStates[i].elsewhere = true;
  }
}

value AppPreferences::fileForm() {
  // Without any store in this run the file is written as it always was.
  if (!m_secretsOutside) return m_document;
  const bool stored = m_secrets && m_secrets->usable();
  value out = m_document;
  bool copied = false;
  for (size_t i = 0; i < kSecretCount; ++i) {
    const Secret& secret = kSecrets[i];
    const SecretState& state = m_secretStates[i];
    const value v = m_document.get_item(secret.section).get_item(secret.key);
    if (v.is_undefined()) continue;
    // Without a usable store, a secret kept elsewhere stays out of the file
    // while the document holds what is kept (or, never read, nothing): the
    // next run with a store finds it there. A secret written since goes in.
    const std::string text = textOf(v);
    // The text is compared besides the flag because getProperty hands out shared maps: a token
    // changed there bypasses setProperty, which clears the flag. With "abc" kept and no usable
    // store, "abc" in the document is omitted and "xyz" is written.
    const bool omit =
        stored || (state.elsewhere && text == (state.kept ? state.kept->secret : std::string()));
    if (!omit) continue;
    if (!copied) {
      // Isolated once, at the first omission: the undefined values set below must not reach the
      // live document.
      out = m_document.isolate();
      copied = true;
    }
    out.get_item(secret.section).set_item(secret.key, value());
  }
  return out;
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

// Parent maps are not created: a missing one ends the call with a warning, nothing stored and no
// listener told.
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
    // The new value takes the user's side and the stored one the master's: fields v lacks keep
    // their stored values, and fields the stored map does not know are dropped. With nothing
    // stored yet, v goes in whole.
    value stored = merge(v, target->get_item(key));
    if (path == u"hostprofile" && stored.has_keys()) stored.set_item(u"password", value(u""));
    target->set_item(key, stored);
  } else {
    target->set_item(key, v);
  }
  // A secret written goes to the file when no store can keep it.
  m_secretStates.resize(kSecretCount);
  for (size_t i = 0; i < kSecretCount; ++i) {
    const std::u16string section = kSecrets[i].section;
    // A write to "identity" clears the flag of its three secrets, one to "identity.ws_token" just
    // that one, and one to "connection.host" none.
    if (path == section || path == section + u"." + kSecrets[i].key)
      m_secretStates[i].elsewhere = false;
  }
  notifyListeners(path, v);
}

// The pointer is not owned, so a listener has to be removed before it is destroyed. Registered
// twice under a path, it is called twice per write.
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
    // Looked up afresh before each call, since a listener may have changed the map; a removed one
    // is only compared by address, never dereferenced.
    auto now = m_listeners.equal_range(key);
    bool registered =
        std::any_of(now.first, now.second, [l](const auto& e) { return e.second == l; });
    if (registered) l->onPropertyChanged(path, v);
  }
}

std::string AppPreferences::installation_id() {
  return aux::w2utf(getProperty(kGuidPath).to_string(sciter::ConvertSimple));
}

// Works on the loaded document: without a personal_number map setProperty stores nothing. The id
// outlasts this run only if save is called afterwards.
void AppPreferences::ensure_installation_id() {
  value guid = getProperty(kGuidPath);
  if (guid.is_string() && !guid.get_chars().empty()) return;
  uint8_t b[16];
  readRandom(b, sizeof b);
  // Sets the version digit: 0xB7 & 0x4F is 0x07, and | 0x40 makes it 0x47, so the high digit is 4
  // for any byte.
  b[6] = static_cast<uint8_t>((b[6] & 0x4F) | 0x40);
  // Sets the variant bits: 0xC5 becomes 0x05 and then 0x85, so the high digit is 8, 9, a or b.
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
  m_secretStates.clear();
}
