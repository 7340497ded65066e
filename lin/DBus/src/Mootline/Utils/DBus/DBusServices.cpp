/*
 * Serves and calls the single-instance method "invoke" on the session bus, and talks to the login
 * manager, the screensaver and the time-and-date service as a client. DBusApplication either
 * claims its bus name and passes incoming command lines to a listener, or finds the name owned and
 * sends its own command line to the owner. Login signals take the same way to a listener, which
 * must outlive the object that calls it. The client calls catch DBus::Error and log a warning, and
 * the getters then return an empty or false value, so a service that fails doesn't stop the
 * program.
 */
#include "Mootline/Utils/DBus/DBusServices.h"

#include "Log/Log.h"

#include <unistd.h>

namespace {

// Used as destination and as interface in callBus, because the daemon has the same name for both.
const char* const kBusDaemon = "org.freedesktop.DBus";
const char* const kBusPath = "/org/freedesktop/DBus";

// A blocking call to the bus daemon itself.
DBus::Message callBus(DBus::Connection& connection, const char* method, const std::string& name,
                      uint32_t flags, bool withFlags) {
  DBus::CallMessage call(kBusDaemon, kBusPath, kBusDaemon, method);
  DBus::MessageIter writer = call.writer();
  writer << name;
  // The argument list must match the method's signature: GetConnectionUnixUser takes the name
  // alone, RequestName the name and a uint32 of flags. Without withFlags the flags value is
  // ignored.
  if (withFlags) writer << flags;
  return connection.send_blocking(call);
}

// The Unix user of the sender of a message, or -1 when the bus cannot say.
long senderUid(DBus::Connection& connection, const char* sender) {
  // A null pointer can't be turned into the std::string that callBus takes.
  if (!sender) return -1;
  try {
    DBus::Message reply = callBus(connection, "GetConnectionUnixUser", sender, 0, false);
    uint32_t uid = 0;
    DBus::MessageIter reader = reply.reader();
    reader >> uid;
    return static_cast<long>(uid);
  } catch (const DBus::Error& e) {
    VXLOGS(Log::WRN, "Can't get the sender's user: " << e.name() << " " << e.message());
    return -1;
  }
}

// The lists have no length; an entry of null pointers ends each one. "s" with true describes one
// string going in.
const DBus::IntrospectedArgument kInvokeArgs[] = {{"name", "s", true}, {nullptr, nullptr, false}};
const DBus::IntrospectedMethod kMethods[] = {{"invoke", kInvokeArgs}, {nullptr, nullptr}};
const DBus::IntrospectedMethod kNoSignals[] = {{nullptr, nullptr}};
const DBus::IntrospectedProperty kNoProperties[] = {{nullptr, nullptr, false, false}};

} // namespace

DBusApplicationInterfaceAdaptor::DBusApplicationInterfaceAdaptor(DBusApplicationIface* listener,
                                                                 const std::string& interfaceName)
    : DBus::InterfaceAdaptor(interfaceName), _listener(listener), _interfaceName(interfaceName) {
  // The name "invoke" has to agree with kMethods and with the member set in
  // DBusApplication::invoke, or callers won't reach the handler.
  register_method(DBusApplicationInterfaceAdaptor, invoke, onInvoke);
}

DBus::Message DBusApplicationInterfaceAdaptor::onInvoke(const DBus::CallMessage& call) {
  DBus::MessageIter reader = call.reader();
  std::string commandLine;
  // A wrong argument type throws the binding's InvalidArgs error, which it
  // sends back as the answer.
  reader >> commandLine;
  // The hand-over starts a meeting or changes what the program does: only a
  // process of our own user may make it.
  const long uid = senderUid(const_cast<DBus::ObjectAdaptor*>(object())->conn(), call.sender());
  // A failed lookup gives -1, which doesn't match our uid, so an unknown sender is refused too.
  // The match is exact: if we run as 1000, a call from user 0 is also turned away.
  if (uid != static_cast<long>(getuid())) {
    VXLOGS(Log::WRN,
           "Refused invoke from " << (call.sender() ? call.sender() : "?") << " of user " << uid);
    return DBus::ErrorMessage(call, "org.freedesktop.DBus.Error.AccessDenied",
                              "invoke is served to the same user only");
  }
  // The answer is built only after the listener returns, so a slow listener keeps the calling
  // process waiting.
  _listener->onInvoke(commandLine);
  return DBus::ReturnMessage(call);
}

DBus::IntrospectedInterface* DBusApplicationInterfaceAdaptor::introspect() const {
  // Static because the caller gets a pointer to it. The name inside points into _interfaceName, so
  // it holds only while this adaptor lives, and the next call on any adaptor overwrites it.
  static DBus::IntrospectedInterface description;
  description =
      DBus::IntrospectedInterface{_interfaceName.c_str(), kMethods, kNoSignals, kNoProperties};
  return &description;
}

DBusApplicationAdaptor::DBusApplicationAdaptor(DBus::Connection& connection,
                                               const std::string& path,
                                               DBusApplicationIface* listener,
                                               const std::string& interfaceName)
    : DBusApplicationInterfaceAdaptor(listener, interfaceName), DBus::ObjectAdaptor(connection,
                                                                                    path) {}

DBusApplicationInterfaceProxy::DBusApplicationInterfaceProxy(const std::string& interfaceName)
    : DBus::InterfaceProxy(interfaceName) {}

// busName is both the destination and the interface, matching the serving side, where
// DBusApplication gives the adaptor its bus name as interface name.
DBusApplicationProxy::DBusApplicationProxy(DBus::Connection& connection, const std::string& path,
                                           const std::string& busName)
    : DBusApplicationInterfaceProxy(busName), DBus::ObjectProxy(connection, path, busName.c_str()) {
}

// The name goes unchanged into a bus name and an object path, "Foo" giving "com.Foo" and
// "/com/Foo", so it must already be free of blanks, dots and slashes.
DBusApplication::DBusApplication(DBus::Connection& session, DBusApplicationIface* listener,
                                 const std::string& name)
    : _busName("com." + name), _objectPath("/com/" + name) {
  _alreadyRunning = session.has_name(_busName.c_str());
  if (!_alreadyRunning) {
    // The object is served before the name is taken, so that a start that
    // sees the name owned never calls a path that is not there yet.
    _adaptor.reset(new DBusApplicationAdaptor(session, _objectPath, listener, _busName));
    // Two starts at once can both find the name free: the daemon's answer
    // decides which one serves (1: primary owner, 4: already the owner).
    try {
      DBus::Message reply = callBus(session, "RequestName", _busName, 4 /* do not queue */, true);
      uint32_t result = 0;
      DBus::MessageIter reader = reply.reader();
      reader >> result;
      // As the request asks not to be queued, the loser of a race gets 3 (name exists). It then
      // withdraws its object and goes on as a client of the winner.
      if (result != 1 && result != 4) {
        VXLOGS(Log::INF, "Bus name " << _busName << " taken by another start");
        _adaptor.reset();
        _alreadyRunning = true;
      }
    } catch (const DBus::Error& e) {
      // _alreadyRunning stays false here, so the program carries on as a first instance instead of
      // giving up its start.
      VXLOGS(Log::WRN,
             "Can't request bus name " << _busName << ": " << e.name() << " " << e.message());
    }
  }
  if (_alreadyRunning) {
    _proxyConnection.reset(new DBus::Connection(session));
    _proxy.reset(new DBusApplicationProxy(*_proxyConnection, _objectPath, _busName));
  }
}

DBusApplication::~DBusApplication() = default;

void DBusApplication::invoke(const std::string& commandLine) {
  // The proxy exists only when another process owns the name; in the serving instance this call
  // does nothing.
  if (!_proxy) return;
  try {
    DBus::CallMessage call;
    DBus::MessageIter writer = call.writer();
    writer << commandLine;
    // Only member and argument are set here; the proxy adds destination, path and interface. A
    // refusal by the other side comes back as a DBus::Error and ends in the warning below.
    call.member("invoke");
    _proxy->DBusApplicationInterfaceProxy::invoke_method(call);
  } catch (const DBus::Error& e) {
    VXLOGS(Log::WRN, "Failed to call method invoke");
  }
}

DBusLogin::DBusLogin(DBus::Connection& system, DBusLoginIface* listener)
    : DBus::InterfaceProxy("org.freedesktop.login1.Manager"), DBus::ObjectProxy(
                                                                  system, "/org/freedesktop/login1",
                                                                  "org.freedesktop.login1"),
      _listener(listener) {
  // The handlers are bound by signal name within the Manager interface. Each signal carries one
  // boolean: true before the event, false once it is over or called off.
  connect_signal(DBusLogin, PrepareForShutdown, onPrepareForShutdown);
  connect_signal(DBusLogin, PrepareForSleep, onPrepareForSleep);
}

void DBusLogin::onPrepareForShutdown(const DBus::SignalMessage& signal) {
  bool start = false;
  try {
    DBus::MessageIter reader = signal.reader();
    reader >> start;
  } catch (const DBus::Error&) {
    return; // not the signature the login manager sends
  }
  // Called outside the try, so an error thrown by the listener isn't taken for a malformed signal.
  _listener->onPrepareForShutdown(start);
}

void DBusLogin::onPrepareForSleep(const DBus::SignalMessage& signal) {
  bool start = false;
  try {
    DBus::MessageIter reader = signal.reader();
    reader >> start;
  } catch (const DBus::Error&) {
    return;
  }
  _listener->onPrepareForSleep(start);
}

DBusScreensaverProxy::DBusScreensaverProxy(const std::string& appName)
    : DBus::InterfaceProxy("org.freedesktop.ScreenSaver"), _appName(appName) {}

void DBusScreensaverProxy::inhibit(bool on) {
  if (on) {
    try {
      DBus::CallMessage call;
      DBus::MessageIter writer = call.writer();
      writer << _appName << std::string("Conference in Progress");
      call.member("Inhibit");
      // The service answers with a cookie that names this inhibition, and UnInhibit needs the same
      // number to lift it.
      DBus::Message reply = invoke_method(call);
      DBus::MessageIter reader = reply.reader();
      uint32_t cookie = 0;
      // Read into a local first, so a reply of the wrong type leaves _cookie as it was.
      reader >> cookie;
      _cookie = cookie;
      VXLOG(Log::INF, "Screensaver inhibited");
    } catch (const DBus::Error&) {
      VXLOG(Log::WRN, "Failed to inhibit screensaver");
    }
    return;
  }
  // A cookie of 0 counts as no inhibition held, and the service isn't called.
  if (_cookie == 0) return;
  try {
    DBus::CallMessage call;
    DBus::MessageIter writer = call.writer();
    writer << _cookie;
    call.member("UnInhibit");
    invoke_method(call);
    VXLOG(Log::INF, "Screensaver uninhibited");
  } catch (const DBus::Error&) {
    VXLOG(Log::WRN, "Failed to uninhibit screensaver");
  }
}

DBusScreensaver::DBusScreensaver(DBus::Connection& session, const std::string& appName)
    : DBusScreensaverProxy(appName), DBus::ObjectProxy(session, "/org/freedesktop/ScreenSaver",
                                                       "org.freedesktop.ScreenSaver") {}

DBusTimedateProxy::DBusTimedateProxy()
    : DBus::InterfaceProxy("org.freedesktop.timedate1"),
      _propertiesInterface("org.freedesktop.timedate1") {}

DBus::Message DBusTimedateProxy::getProperty(const char* property) {
  DBus::CallMessage call;
  // Set by hand because the proxy would otherwise fill in timedate1, which has no Get. The
  // timedate1 name travels as the first argument instead, to say whose property is wanted.
  call.interface("org.freedesktop.DBus.Properties");
  call.member("Get");
  DBus::MessageIter writer = call.writer();
  writer << _propertiesInterface << std::string(property);
  return invoke_method(call);
}

namespace {

// The value a Properties.Get reply carries in its variant.
template <class T> T variantValue(const DBus::Message& reply) {
  // Two readers are needed: the outer one takes the variant from the reply, the inner one the
  // value inside it. T must fit the property's D-Bus type; a mismatch throws a DBus::Error, which
  // the getters catch.
  DBus::MessageIter reader = reply.reader();
  DBus::Variant value;
  reader >> value;
  DBus::MessageIter inner = value.reader();
  T result{};
  inner >> result;
  return result;
}

} // namespace

std::string DBusTimedateProxy::getTimezone() {
  try {
    return variantValue<std::string>(getProperty("Timezone"));
  } catch (const DBus::Error&) {
    VXLOG(Log::WRN, "Failed to get timezone");
    return std::string();
  }
}

// False means either that NTP is off or that the property couldn't be read; only the log tells
// them apart.
bool DBusTimedateProxy::getNTP() {
  try {
    return variantValue<bool>(getProperty("NTP"));
  } catch (const DBus::Error&) {
    VXLOG(Log::WRN, "Failed to get NTP");
    return false;
  }
}

void DBusTimedateProxy::setTimezone(const std::string& zone) {
  try {
    DBus::CallMessage call;
    DBus::MessageIter writer = call.writer();
    // The trailing false is the service's "interactive" flag: no password dialog is raised, so
    // without the needed rights the call fails and is logged.
    writer << zone << false;
    call.member("SetTimezone");
    invoke_method(call);
  } catch (const DBus::Error&) {
    VXLOG(Log::WRN, "Failed to set timezone");
  }
}

void DBusTimedateProxy::setNTP(bool use) {
  try {
    DBus::CallMessage call;
    DBus::MessageIter writer = call.writer();
    writer << use << false;
    call.member("SetNTP");
    invoke_method(call);
  } catch (const DBus::Error&) {
    VXLOG(Log::WRN, "Failed to set ntp");
  }
}

void DBusTimedateProxy::setTime(unsigned long secondsSinceEpoch) {
  try {
    DBus::CallMessage call;
    DBus::MessageIter writer = call.writer();
    // The service wants microseconds in a signed 64-bit integer: 1700000000 s becomes
    // 1700000000000000. The cast comes before the multiplication, which would overflow in a 32-bit
    // unsigned long. The first false makes the time absolute, not an offset, and the second again
    // rules out a dialog.
    writer << static_cast<int64_t>(secondsSinceEpoch) * 1000000 << false << false;
    call.member("SetTime");
    invoke_method(call);
  } catch (const DBus::Error& e) {
    VXLOGS(Log::WRN, "Failed to set time" << e.name() << " " << e.message());
  }
}

DBusTimedate::DBusTimedate(DBus::Connection& system)
    : DBus::ObjectProxy(system, "/org/freedesktop/timedate1", "org.freedesktop.timedate1") {}
