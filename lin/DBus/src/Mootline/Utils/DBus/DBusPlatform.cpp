#include "Mootline/Utils/DBus/DBusPlatform.h"

#include "Log/Log.h"
#include "Log/Logger.h"
#include "Mootline/Utils/DBus/DBusServices.h"

#include <boost/thread/thread.hpp>

#include <unistd.h>

#include <atomic>

namespace {

// Each bus gets four attempts, one straight after the other.
std::unique_ptr<DBus::Connection> connectBus(DBus::Connection (*open)()) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    try {
      return std::unique_ptr<DBus::Connection>(new DBus::Connection(open()));
    } catch (const DBus::Error& e) {
      VXLOGS(Log::INF, "DBus error: [" << e.name() << "](" << e.message() << ")");
    }
  }
  return nullptr;
}

} // namespace

// The binding's dispatcher closes its wake-up pipe in leave(), so a leave()
// that comes before the thread has entered the loop leaves it waiting for
// ever. This loop checks a flag of its own and only writes to that pipe to
// wake it, so stopping works whenever it comes.
class DBusLoop : public DBus::BusDispatcher {
public:
  ~DBusLoop() override {
    // Closes the binding's pipe; nothing waits on it any more.
    BusDispatcher::leave();
  }
  void enter() override {
    while (!_stop.load())
      do_iteration();
  }
  void leave() override {
    _stop = true;
    const char byte = 0;
    if (::write(_fdunlock[1], &byte, 1) != 1) VXLOG(Log::WRN, "Can't wake the D-Bus dispatcher");
  }

private:
  std::atomic<bool> _stop{false};
};

DBusPlatform::DBusPlatform() = default;

DBusPlatform::~DBusPlatform() {
  stop();
}

std::string DBusPlatform::sanitiseName(const std::string& appName) {
  std::string name = appName;
  for (char from : {' ', '.', '/'})
    for (char& c : name)
      if (c == from) c = '_';
  return name;
}

void DBusPlatform::start(const std::string& appName) {
  if (_started) return;
  _appName = sanitiseName(appName);

  DBus::_init_threading();
  _dispatcher.reset(new DBusLoop());
  DBus::default_dispatcher = _dispatcher.get();

  // One instance a session needs only the session bus: without a system
  // bus (a container, a bare X session) only the system's services (sleep,
  // time and date) are left out.
  _systemBus = connectBus(&DBus::Connection::SystemBus);
  if (!_systemBus) VXLOG(Log::WRN, "Can not connect to DBus System Bus");
  _sessionBus = connectBus(&DBus::Connection::SessionBus);
  if (!_sessionBus) {
    VXLOG(Log::INF, "Can not connect to DBus Session Bus");
    if (_systemBus) _systemBus->disconnect();
    _systemBus.reset();
    DBus::default_dispatcher = nullptr;
    _dispatcher.reset();
    return;
  }

  _application.reset(new DBusApplication(*_sessionBus, this, _appName));
  if (!_application->alreadyRunning()) {
    if (_systemBus && _systemBus->has_name("org.freedesktop.login1"))
      _login.reset(new DBusLogin(*_systemBus, this));
    if (_sessionBus->has_name("org.freedesktop.ScreenSaver"))
      _screensaver.reset(new DBusScreensaver(*_sessionBus, _appName));
    if (_systemBus) _timedate.reset(new DBusTimedate(*_systemBus));
  }

  _thread.reset(new boost::thread([this] { run(); }));
  _started = true;
}

void DBusPlatform::run() {
  Log::Logger::setThreadName("DBUS");
  _dispatcher->enter();
}

void DBusPlatform::stop() {
  if (!_started) return;
  _dispatcher->leave();
  _thread->join();
  _timedate.reset();
  _screensaver.reset();
  _login.reset();
  _application.reset();
  if (_systemBus) _systemBus->disconnect();
  _systemBus.reset();
  _sessionBus->disconnect();
  _sessionBus.reset();
  DBus::default_dispatcher = nullptr;
  _dispatcher.reset();
  _thread.reset();
  _started = false;
}

bool DBusPlatform::isAlreadyRunned() const {
  return _application && _application->alreadyRunning();
}

void DBusPlatform::invoke(const std::string& commandLine) {
  if (_application && _application->alreadyRunning()) _application->invoke(commandLine);
}

void DBusPlatform::changePowerSave(bool inhibit) {
  if (_screensaver) _screensaver->inhibit(inhibit);
}

std::string DBusPlatform::getTimezone() {
  return _timedate ? _timedate->getTimezone() : "";
}

void DBusPlatform::setTimezone(const std::string& zone) {
  if (_timedate) _timedate->setTimezone(zone);
}

bool DBusPlatform::getNTP() {
  return _timedate ? _timedate->getNTP() : false;
}

void DBusPlatform::setNTP(bool use) {
  if (_timedate) _timedate->setNTP(use);
}

void DBusPlatform::setTime(unsigned long secondsSinceEpoch) {
  if (_timedate) _timedate->setTime(secondsSinceEpoch);
}
