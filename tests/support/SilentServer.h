#pragma once

// A TCP listener on 127.0.0.1 that takes connections and never answers:
// a transfer to it stays under way until it is stopped. Closed with the
// object.

#include <string>

namespace testsupport {

class SilentServer {
public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  unsigned port() const { return m_port; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
  int m_fd = -1;
  unsigned m_port = 0;
};

} // namespace testsupport
