/*
 * Runs gnome-keyring-daemon on folders of its own and queries it with short Python scripts over
 * the session bus. start() returns once the service name is owned and stop() once it is free, so
 * the daemon can be restarted on the same data without the two runs overlapping. lock() and
 * items() need it running and not paused.
 */
#include "support/KeyringDaemon.h"

#include "support/PrivateBuses.h"
#include "support/Wait.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {

const char kDaemon[] = "/usr/bin/gnome-keyring-daemon";
const char kServiceName[] = "org.freedesktop.secrets";

// Python quoting of a plain text.
std::string quoted(const std::string& text) {
  // Backslashes and apostrophes are escaped, so it's becomes 'it\'s'. The text must not hold line
  // breaks, which this kind of Python literal can't span.
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

// The text of an x and hexadecimal digits.
std::string unhex(const std::string& hex) {
  std::string out;
  // Starts at 1 to pass over the x: "x4869" gives "Hi", and a lone "x" gives an empty text.
  for (size_t i = 1; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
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
    // A process halted by pause() wouldn't act on a termination signal until it is continued.
    resume();
    m_process->stop();
  }
}

void KeyringDaemon::start() {
  const std::string data = m_dir.file("data"), run = m_dir.file("run"), home = m_dir.file("home");
  // Existing folders are accepted, so a start after stop() finds the keyring of the earlier run.
  for (const std::string& folder : {data, run, home})
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::runtime_error("can't make " + folder);
  Process::Options options;
  options.env = {"XDG_DATA_HOME=" + data, "XDG_RUNTIME_DIR=" + run, "HOME=" + home,
                 "XDG_CONFIG_HOME=" + home + "/.config", "XDG_CACHE_HOME=" + home + "/.cache"};
  m_process.reset(new Process);
  // --unlock reads the login keyring's password from stdin, and makes that
  // keyring (the default collection) when it does not exist yet.
  m_process->start({kDaemon, "--foreground", "--components=secrets", "--unlock"}, options);
  // The password is the same on each start, so a keyring made earlier opens again. No line break
  // is sent; closing stdin ends the text.
  m_process->writeStdin("keyring test password");
  m_process->closeStdin();
  if (!waitFor(serviceOwned, kPeerStartLimit))
    throw std::runtime_error("gnome-keyring-daemon did not take the Secret Service: " +
                             m_process->output(Process::Stderr));
}

void KeyringDaemon::stop() {
  if (!m_process) return;
  resume();
  m_process->stop();
  // From here pause(), resume() and a second stop() do nothing.
  m_process.reset();
  if (!waitFor([] { return !serviceOwned(); }))
    throw std::runtime_error("the Secret Service's name stayed taken");
}

// Locks the collection behind the default alias. Afterwards items() throws for an application with
// items in it, since its script refuses locked ones.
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
  // SIGSTOP can't be caught or ignored. The daemon keeps its bus connection and name, but calls to
  // it get no answer until resume().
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
  // OpenSession wants its input as a variant, hence variant_level, and returns the session path
  // second. The value is the third field of a secret. Hexadecimal keeps blanks and line breaks in
  // labels or secrets from breaking up the output's words.
  const int status = PrivateBuses::python(
      "name = 'org.freedesktop.secrets'\n"
      "bus = dbus.SessionBus()\n"
      "service = dbus.Interface(bus.get_object(name, '/org/freedesktop/secrets'),"
      " 'org.freedesktop.Secret.Service')\n"
      "session = service.OpenSession('plain', dbus.String('', variant_level=1))[1]\n"
      "unlocked, locked = service.SearchItems({'application': " +
          quoted(application) +
          "})\n"
          "if locked: raise SystemExit('locked items')\n"
          "hexed = lambda t: 'x' + str(t).encode('utf-8').hex()\n"
          "for path in unlocked:\n"
          "    item = bus.get_object(name, path)\n"
          "    props = dbus.Interface(item, 'org.freedesktop.DBus.Properties')\n"
          "    get = lambda p: props.Get('org.freedesktop.Secret.Item', p)\n"
          "    secret = dbus.Interface(item, 'org.freedesktop.Secret.Item').GetSecret(session)\n"
          "    print('ITEM', hexed(get('Label')), 'x' + bytes(secret[2]).hex(),\n"
          "          *[hexed(k) + '=' + hexed(v) for k, v in get('Attributes').items()])\n"
          "print('END')\n",
      &output);
  if (status != 0 || output.find("END") == std::string::npos)
    throw std::runtime_error("can't read the keyring: " + output);
  // One line an item: ITEM label secret name=value..., each in hexadecimal
  // after an x (so that none is empty).
  std::map<std::string, Item> found;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string word, label, secret;
    // Passes over END and anything else printed among the items.
    if (!(words >> word) || word != "ITEM" || !(words >> label >> secret)) continue;
    Item item{unhex(label), unhex(secret), {}};
    while (words >> word) {
      const size_t eq = word.find('=');
      // Hexadecimal has no equals sign, so the first one is the separator:
      // x73657474696e67=x70726f7879 sets "setting" to "proxy".
      if (eq != std::string::npos)
        item.attributes[unhex(word.substr(0, eq))] = unhex(word.substr(eq + 1));
    }
    // Of items with the same setting the last one read stays. An item without that attribute is
    // stored under an empty key and gains it as an empty attribute.
    found[item.attributes["setting"]] = item;
  }
  return found;
}

} // namespace testsupport
