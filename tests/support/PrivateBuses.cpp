/*
 * Runs two dbus-daemon processes on sockets in a temporary folder and dbusmock services that
 * connect to them. start() brings up both daemons and then puts their addresses into the
 * environment, which is how the mocks, dbus-send and Python code started later find the buses. So
 * start() has to come before startMock(), hasOwner() and python() if they are to reach the private
 * buses.
 */
#include "support/PrivateBuses.h"

#include "support/Wait.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace testsupport {

namespace {

// Debian's interpreter: another python3 earlier on PATH may lack its modules.
const char* const kPython = "/usr/bin/python3";

} // namespace

// Mocks go first, while their buses still run; the daemons follow.
PrivateBuses::~PrivateBuses() {
  for (auto& m : m_mocks)
    m->stop();
  for (auto& d : m_daemons)
    d->stop();
}

std::string PrivateBuses::startDaemon(const std::string& name, const std::string& config) {
  m_daemons.emplace_back(new Process);
  // --nofork keeps the daemon under the pid that Process knows. The address it prints on stdout
  // doubles as the ready signal, and the whole printed line is returned.
  m_daemons.back()->start({"dbus-daemon", config.empty() ? "--session" : "--config-file=" + config,
                           "--nofork", "--print-address=1",
                           "--address=unix:path=" + m_dir.file(name)});
  const std::string address = m_daemons.back()->waitForLine("unix:path=", kPeerStartLimit);
  if (address.empty())
    throw std::runtime_error("dbus-daemon did not start: " +
                             m_daemons.back()->output(Process::Stderr));
  return address;
}

void PrivateBuses::start(long otherUser) {
  std::string config;
  // User id 0 counts as a user here; only a negative value keeps the stock session configuration.
  if (otherUser >= 0) {
    // The session configuration plus a rule that lets the user connect; the
    // user must also reach the socket through the folder.
    config = m_dir.file("session.conf");
    std::ofstream out(config);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <include>/usr/share/dbus-1/session.conf</include>\n"
           "  <policy context=\"default\"><allow user=\""
        << otherUser << "\"/></policy>\n</busconfig>\n";
    // Mode 0711 lets other users pass through the folder to the socket without listing its
    // contents.
    if (!out || ::chmod(m_dir.path().c_str(), 0711) != 0)
      throw std::runtime_error("can't write the bus configuration " + config);
  }
  m_session = startDaemon("session", config);
  // With no config given, this daemon runs with the session configuration too, though it takes the
  // system bus's place.
  m_system = startDaemon("system");
  // Set only after both daemons are up, so a failed start leaves the environment unchanged.
  m_sessionEnv.reset(new ScopedEnv("DBUS_SESSION_BUS_ADDRESS", m_session.c_str()));
  m_systemEnv.reset(new ScopedEnv("DBUS_SYSTEM_BUS_ADDRESS", m_system.c_str()));
}

void PrivateBuses::startMock(const std::vector<std::string>& args, Bus bus,
                             const std::string& name) {
  // Stored before the wait, so a mock that never takes its name is still stopped by stopMocks() or
  // the destructor after the throw.
  m_mocks.emplace_back(new Process);
  std::vector<std::string> argv = {kPython, "-m", "dbusmock"};
  argv.insert(argv.end(), args.begin(), args.end());
  m_mocks.back()->start(argv);
  if (!waitFor([&] { return hasOwner(bus, name); }))
    throw std::runtime_error("dbusmock did not take " + name + ": " +
                             m_mocks.back()->output(Process::Stderr));
}

void PrivateBuses::stopMocks() {
  for (auto& m : m_mocks)
    m->stop();
  m_mocks.clear();
}

bool PrivateBuses::hasOwner(Bus bus, const std::string& name) {
  std::string output;
  const int status =
      Process::run({"dbus-send", bus == System ? "--system" : "--session", "--print-reply",
                    "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus.NameHasOwner", "string:" + name},
                   &output, std::chrono::seconds(10));
  // A bus that can't be reached gives the same false as a name without an owner.
  return status == 0 && output.find("boolean true") != std::string::npos;
}

int PrivateBuses::python(const std::string& code, std::string* output) {
  return Process::run({kPython, "-c", "import dbus\n" + code}, output);
}

std::string PrivateBuses::missingTools() {
  std::string missing;
  for (const char* tool : {"/usr/bin/dbus-daemon", "/usr/bin/dbus-send", kPython})
    if (::access(tool, X_OK) != 0) missing += std::string(missing.empty() ? "" : ", ") + tool;
  // The module is tried only once the interpreter and the D-Bus tools are known to be there.
  if (missing.empty() && Process::run({kPython, "-c", "import dbusmock"}) != 0)
    missing = "python3-dbusmock";
  return missing;
}

} // namespace testsupport
