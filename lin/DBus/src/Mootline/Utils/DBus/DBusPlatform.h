#pragma once

// The process's D-Bus services: the single-instance name "com.<app>" with its
// method "invoke" on the session bus, the login manager's sleep and shutdown
// signals and the time-and-date service on the system bus, and screensaver
// inhibition on the session bus. One thread, "DBUS", dispatches every
// incoming call and signal; the listener operations run on it.

#include <boost/shared_ptr.hpp>

#include <memory>
#include <string>

namespace boost {
class thread;
}
namespace DBus {
class BusDispatcher;
class Connection;
} // namespace DBus

class DBusApplication;
class DBusLogin;
class DBusScreensaver;
class DBusTimedate;

class DBusApplicationIface {
public:
  virtual ~DBusApplicationIface() = default;
  // A command line handed over by a later start of the program.
  virtual void onInvoke(const std::string& commandLine) = 0;
};

class DBusLoginIface {
public:
  virtual ~DBusLoginIface() = default;
  virtual void onPrepareForSleep(bool start) = 0;
  virtual void onPrepareForShutdown(bool start) = 0;
};

class DBusPlatform : public DBusApplicationIface, public DBusLoginIface {
public:
  DBusPlatform();
  ~DBusPlatform() override;

  // Connects to both buses, takes or finds the single-instance name and
  // starts the dispatcher thread. Without either bus the platform stays off.
  void start(const std::string& appName);
  void stop();
  bool started() const { return _started; }

  // Another process owned the single-instance name at start.
  bool isAlreadyRunned() const;
  // Hands the command line to the running instance (when there is one).
  void invoke(const std::string& commandLine);
  void changePowerSave(bool inhibit);

  std::string getTimezone();
  void setTimezone(const std::string& zone);
  bool getNTP();
  void setNTP(bool use);
  void setTime(unsigned long secondsSinceEpoch);

  void onInvoke(const std::string&) override {}
  void onPrepareForShutdown(bool) override {}
  void onPrepareForSleep(bool) override {}

  // "com." + name and "/com/" + name, the name with blanks, dots and slashes
  // turned into underscores.
  static std::string sanitiseName(const std::string& appName);

  // Which optional services were found at start (diagnostics).
  bool hasLogin() const { return _login != nullptr; }
  bool hasScreensaver() const { return _screensaver != nullptr; }
  bool hasTimedate() const { return _timedate != nullptr; }

protected:
  void run();

private:
  DBusPlatform(const DBusPlatform&) = delete;
  DBusPlatform& operator=(const DBusPlatform&) = delete;

  std::string _appName;
  bool _started = false;
  std::unique_ptr<DBus::BusDispatcher> _dispatcher;
  boost::shared_ptr<boost::thread> _thread;
  std::unique_ptr<DBus::Connection> _systemBus;
  std::unique_ptr<DBus::Connection> _sessionBus;
  std::unique_ptr<DBusApplication> _application;
  std::unique_ptr<DBusLogin> _login;
  std::unique_ptr<DBusScreensaver> _screensaver;
  std::unique_ptr<DBusTimedate> _timedate;
};
