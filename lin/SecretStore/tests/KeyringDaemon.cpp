/*
 * Runs a real gnome-keyring-daemon as a child process on the private session bus and lets a test
 * lock it, freeze it and read what it holds. Starting waits until the service name has an owner
 * and stopping waits until it has none, so each call returns with the bus in a known state. The
 * keyring's folders outlive the process, so a stop followed by a start acts as a new session over
 * the same secrets. Locking and reading go through Python scripts over D-Bus, independently of the
 * store under test.
 */
#include "KeyringDaemon.h"

#include "support/PrivateBuses.h"
#include "support/Wait.h"

#include "UIValue/TextConvert.h"
#include "UIValue/Value.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace secrettest {

namespace {

using testsupport::PrivateBuses;

const char kDaemon[] = "/usr/bin/gnome-keyring-daemon";
const char kServiceName[] = "org.freedesktop.secrets";

// Python quoting of a plain text.
std::string quoted(const std::string& text) {
  // Backslashes are escaped as well as quotes: a trailing one would otherwise swallow the closing
  // quote. For example, it's becomes 'it\'s'.
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string text(const sciter::value& v) {
  return aux::w2utf(v.to_string());
}

} // namespace

bool serviceOwned() {
  return PrivateBuses::hasOwner(PrivateBuses::Session, kServiceName);
}

std::string KeyringDaemon::missingTools() {
  std::string missing = PrivateBuses::missingTools();
  if (::access(kDaemon, X_OK) != 0) missing += std::string(missing.empty() ? "" : ", ") + kDaemon;
  return missing;
}

KeyringDaemon::~KeyringDaemon() {
  if (m_process) {
    // A process frozen by pause() runs no code until it is continued, so this comes before the
    // stop. Unlike stop(), the destructor does not wait for the name, since that wait can throw.
    resume();
    m_process->stop();
  }
}

void KeyringDaemon::start() {
  const std::string data = m_dir.file("data"), run = m_dir.file("run"), home = m_dir.file("home");
  // An existing folder is accepted because a second start() reuses the first one's keyring.
  for (const std::string& folder : {data, run, home})
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::runtime_error("can't make " + folder);
  testsupport::Process::Options options;
  options.env = {"XDG_DATA_HOME=" + data, "XDG_RUNTIME_DIR=" + run, "HOME=" + home,
                 "XDG_CONFIG_HOME=" + home + "/.config", "XDG_CACHE_HOME=" + home + "/.cache"};
  m_process.reset(new testsupport::Process);
  // --unlock reads the login keyring's password from stdin, and makes that
  // keyring (the default collection) when it does not exist yet.
  m_process->start({kDaemon, "--foreground", "--components=secrets", "--unlock"}, options);
  // The same password on every start: it creates the keyring the first time and has to unlock that
  // same keyring later.
  m_process->writeStdin("keyring test password");
  m_process->closeStdin();
  if (!testsupport::waitFor(serviceOwned, testsupport::kPeerStartLimit))
    throw std::runtime_error("gnome-keyring-daemon did not take the Secret Service: " +
                             m_process->output(testsupport::Process::Stderr));
}

void KeyringDaemon::stop() {
  if (!m_process) return;
  resume();
  m_process->stop();
  m_process.reset();
  // Without this wait, a start() right after could take the old owner for the new daemon and
  // return too early.
  if (!testsupport::waitFor([] { return !serviceOwned(); }))
    throw std::runtime_error("the Secret Service's name stayed taken");
}

void KeyringDaemon::lock() {
  std::string output;
  const int status =
      PrivateBuses::python("bus = dbus.SessionBus()\n"
                           "service = dbus.Interface(bus.get_object('org.freedesktop.secrets',"
                           " '/org/freedesktop/secrets'), 'org.freedesktop.Secret.Service')\n"
                           "service.Lock([service.ReadAlias('default')])\n",
                           &output);
  if (status != 0) throw std::runtime_error("can't lock the keyring: " + output);
}

void KeyringDaemon::pause() {
  // The frozen process keeps its bus connection and so its name: callers find a service that never
  // answers, not a missing one.
  if (m_process) ::kill(m_process->pid(), SIGSTOP);
}

void KeyringDaemon::resume() {
  if (m_process) ::kill(m_process->pid(), SIGCONT);
}

std::map<std::string, KeyringDaemon::Item>
KeyringDaemon::items(const std::string& application) const {
  // The plain session: the secrets cross the private bus in clear, to this
  // reader only.
  std::string output;
  // A locked item ends the script with an error, so the caller never gets a partial list.
  const int status = PrivateBuses::python(
      "import json\n"
      "name = 'org.freedesktop.secrets'\n"
      "bus = dbus.SessionBus()\n"
      "service = dbus.Interface(bus.get_object(name, '/org/freedesktop/secrets'),"
      " 'org.freedesktop.Secret.Service')\n"
      "session = service.OpenSession('plain', dbus.String('', variant_level=1))[1]\n"
      "unlocked, locked = service.SearchItems({'application': " +
          quoted(application) +
          "})\n"
          "if locked: raise SystemExit('locked items')\n"
          "out = []\n"
          "for path in unlocked:\n"
          "    item = bus.get_object(name, path)\n"
          "    props = dbus.Interface(item, 'org.freedesktop.DBus.Properties')\n"
          "    get = lambda p: props.Get('org.freedesktop.Secret.Item', p)\n"
          "    secret = dbus.Interface(item, 'org.freedesktop.Secret.Item').GetSecret(session)\n"
          "    out.append({'label': str(get('Label')),\n"
          "                'attributes': {str(k): str(v) for k, v in get('Attributes').items()},\n"
          "                'secret': bytes(secret[2]).decode('utf-8')})\n"
          "print('ITEMS ' + json.dumps(out))\n",
      &output);
  const size_t at = output.find("ITEMS ");
  if (status != 0 || at == std::string::npos)
    throw std::runtime_error("can't read the keyring: " + output);
  // json.dumps escapes line breaks inside strings, so the first one after the marker ends the
  // list. With "ITEMS []" and a line break at 8, at is 0 and two characters are parsed.
  const size_t end = output.find('\n', at);
  const sciter::value list =
      sciter::parse_json_literal(aux::utf2w(output.substr(at + 6, end - at - 6).c_str()));
  std::map<std::string, Item> found;
  for (size_t i = 0; i < list.length(); ++i) {
    const sciter::value entry = list.get_item(i);
    const sciter::value attributes = entry.get_item("attributes");
    Item item{text(entry.get_item("label")), text(entry.get_item("secret")), {}};
    for (size_t k = 0; k < attributes.length(); ++k)
      item.attributes[text(attributes.key(k))] = text(attributes.get_item(k));
    // Keyed by the setting's name, such as identity.access_token; of two items with the same
    // setting, the later one wins.
    found[item.attributes["setting"]] = item;
  }
  return found;
}

} // namespace secrettest
