#pragma once

// tinyproxy on 127.0.0.1 for a test: CONNECT allowed only to the given
// ports (403 otherwise) and, with credentials, Basic proxy authentication
// (407 without them).

#include "support/Process.h"

#include <string>
#include <vector>

namespace testsupport {

class TinyProxy {
public:
  struct Options {
    std::vector<unsigned> connectPorts;
    std::string user; // BasicAuth when not empty
    std::string password;
  };

  // dir: an existing folder for the config and the log.
  explicit TinyProxy(const std::string& dir);
  ~TinyProxy();
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;

  // Throws std::runtime_error when it does not come up.
  void start(const Options& options);
  void stop();
  unsigned port() const { return m_port; }
  std::string log() const;

private:
  std::string m_dir;
  unsigned m_port = 0;
  Process m_process;
};

} // namespace testsupport
