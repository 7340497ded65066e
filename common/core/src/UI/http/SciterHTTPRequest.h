#pragma once

// The UI engine's "http" resource loads: the proxy every later load goes
// through, and the tray window's container that loads them on the
// application core's main io_context and completes them on the GTK main
// thread. Declared here as the core and the tray window use them; defined
// with the engine's request container.

#include <boost/shared_ptr.hpp>

#include <string>

namespace boost {
namespace asio {
class io_context;
}
} // namespace boost

struct SCN_LOAD_DATA;

class SciterHTTPRequest {
public:
  // host:port, or empty for none; loads made afterwards use it.
  static void setGlobalProxy(const std::string& address);
};

class SciterHTTPRequestContainer {
public:
  explicit SciterHTTPRequestContainer(const boost::shared_ptr<boost::asio::io_context>& io);
  virtual ~SciterHTTPRequestContainer();
  SciterHTTPRequestContainer(const SciterHTTPRequestContainer&) = delete;
  SciterHTTPRequestContainer& operator=(const SciterHTTPRequestContainer&) = delete;

  // Takes over the engine's pending request (answered later through
  // SciterDataReady, or failed).
  void add(SCN_LOAD_DATA* request);
};
