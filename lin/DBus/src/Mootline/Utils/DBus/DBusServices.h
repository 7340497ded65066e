/*
 * Declares dbus-c++ classes for both directions of traffic: an adaptor exports this program's own
 * object, and proxies call objects that other processes own. Where a service has two classes, the
 * interface class holds the methods and the derived one adds introspection, a connection and an
 * object path. DBusApplication holds the adaptor and the proxy for the single-instance hand-over.
 * DBusLogin passes signals to its listener, while the screensaver and time classes make calls.
 */
#pragma once

// The adaptor and proxy classes behind DBusPlatform (dbus-c++).

#include "Mootline/Utils/DBus/DBusPlatform.h"

#include <dbus-c++/dbus.h>

#include <cstdint>
#include <memory>
#include <string>

class DBusApplicationInterfaceAdaptor : public DBus::InterfaceAdaptor {
public:
  DBusApplicationInterfaceAdaptor(DBusApplicationIface* listener, const std::string& interfaceName);
  // By the tests, an argument that is not a string is answered with InvalidArgs and a caller of
  // another user with AccessDenied; neither reaches the listener.
  DBus::Message onInvoke(const DBus::CallMessage& call);
  DBus::IntrospectedInterface* introspect() const override;

private:
  // A plain pointer that nothing in this class releases, so the listener has to outlive the
  // adaptor.
  DBusApplicationIface* _listener;
  std::string _interfaceName;
};

class DBusApplicationAdaptor : public DBusApplicationInterfaceAdaptor,
                               public DBus::IntrospectableAdaptor,
                               public DBus::ObjectAdaptor {
public:
  DBusApplicationAdaptor(DBus::Connection& connection, const std::string& path,
                         DBusApplicationIface* listener, const std::string& interfaceName);
};

class DBusApplicationInterfaceProxy : public DBus::InterfaceProxy {
public:
  explicit DBusApplicationInterfaceProxy(const std::string& interfaceName);
};

class DBusApplicationProxy : public DBusApplicationInterfaceProxy,
                             public DBus::IntrospectableProxy,
                             public DBus::ObjectProxy {
public:
  DBusApplicationProxy(DBus::Connection& connection, const std::string& path,
                       const std::string& busName);
};

class DBusApplication {
public:
  DBusApplication(DBus::Connection& session, DBusApplicationIface* listener,
                  const std::string& name);
  ~DBusApplication();
  bool alreadyRunning() const { return _alreadyRunning; }
  const std::string& busName() const { return _busName; }
  const std::string& objectPath() const { return _objectPath; }
  void invoke(const std::string& commandLine);

private:
  // For the name "Quorivox" the tests find the service at com.Quorivox with the object path
  // /com/Quorivox.
  std::string _busName;
  std::string _objectPath;
  bool _alreadyRunning = false;
  std::unique_ptr<DBusApplicationAdaptor> _adaptor;
  // Members are destroyed in reverse order: the proxy first, then this connection, then the
  // adaptor. Keep it declared ahead of _proxy, or the connection would go away first.
  std::unique_ptr<DBus::Connection> _proxyConnection;
  std::unique_ptr<DBusApplicationProxy> _proxy;
};

class DBusLogin : public DBus::InterfaceProxy, public DBus::ObjectProxy {
public:
  DBusLogin(DBus::Connection& system, DBusLoginIface* listener);
  void onPrepareForShutdown(const DBus::SignalMessage& signal);
  void onPrepareForSleep(const DBus::SignalMessage& signal);

private:
  DBusLoginIface* _listener;
};

class DBusScreensaverProxy : public DBus::InterfaceProxy {
public:
  explicit DBusScreensaverProxy(const std::string& appName);
  void inhibit(bool on);

private:
  std::string _appName;
  // The number that identifies a held inhibition: the tests' mock returns 42 from Inhibit and
  // expects UnInhibit 42.
  uint32_t _cookie = 0;
};

class DBusScreensaver : public DBusScreensaverProxy,
                        public DBus::IntrospectableProxy,
                        public DBus::ObjectProxy {
public:
  DBusScreensaver(DBus::Connection& session, const std::string& appName);
};

class DBusTimedateProxy : public DBus::InterfaceProxy {
public:
  DBusTimedateProxy();
  std::string getTimezone();
  bool getNTP();
  void setTimezone(const std::string& zone);
  void setNTP(bool use);
  // Takes seconds while the service is sent microseconds: 2 goes out as 2000000.
  void setTime(unsigned long secondsSinceEpoch);

private:
  DBus::Message getProperty(const char* property);
  std::string _propertiesInterface;
};

class DBusTimedate : public DBusTimedateProxy,
                     public DBus::IntrospectableProxy,
                     public DBus::ObjectProxy {
public:
  explicit DBusTimedate(DBus::Connection& system);
};
