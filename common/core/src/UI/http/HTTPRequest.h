#pragma once

// The scripts' HTTP requests: the proxy every later request goes through,
// and the tray window's container of the requests its scripts start.
// Declared here as the application core and the tray window use them;
// defined with the script HTTP requests.

#include <boost/shared_ptr.hpp>

#include <string>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

namespace sciter {
class value;
namespace engine {
struct DomNode;
}
} // namespace sciter
// As the UI engine names its elements.
using HELEMENT = sciter::engine::DomNode*;

namespace common {

class HTTPRequest {
public:
  // host:port, or empty for none; requests made afterwards use it.
  static void setProxy(const std::string& address);
};

// The requests of one tray document ("httpRequest", "httpWaitForAll",
// "httpCancelWaitForAll"); their network work runs on `io`. GTK main thread.
class HTTPRequestContainer {
public:
  explicit HTTPRequestContainer(const boost::shared_ptr<boost::asio::io_context>& io);
  virtual ~HTTPRequestContainer();
  HTTPRequestContainer(const HTTPRequestContainer&) = delete;
  HTTPRequestContainer& operator=(const HTTPRequestContainer&) = delete;

  virtual bool on_script_call(HELEMENT he, const char* name, unsigned argc,
                              const sciter::value* argv, sciter::value& result);
  // Each answers undefined.
  sciter::value UIHttpRequest(const sciter::value& params);
  sciter::value UIHttpWaitForAll(const sciter::value& callback);
  sciter::value UIHttpCancelWaitForAll();
};

} // namespace common
