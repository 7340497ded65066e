#pragma once

// nginx on 127.0.0.1 for a test: a prefix folder of its own (config, logs,
// pid, temp paths, documents), a plain listener and optionally a TLS one,
// started in the foreground and stopped with SIGQUIT. Served files must be
// world-readable (the workers may run as nobody): writeDoc takes care of it.

#include "support/Process.h"

#include <string>

namespace testsupport {

class Nginx {
public:
  struct Options {
    // Directives added inside the server block (both listeners share it).
    std::string serverDirectives;
    // Directives added inside the http block (further server blocks, ...).
    std::string httpDirectives;
    // PEM files of a TLS listener; none when empty.
    std::string certFile;
    std::string keyFile;
  };

  // prefix: an existing folder (e.g. a TempDir) that nginx may use whole.
  explicit Nginx(const std::string& prefix);
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  // Writes the config and starts nginx; throws std::runtime_error when it
  // does not come up (with its error log).
  void start(const Options& options);
  void stop();

  unsigned port() const { return m_port; }
  unsigned tlsPort() const { return m_tlsPort; }
  // The document root and a file in it (created with its folders, mode 644).
  const std::string& docRoot() const { return m_docRoot; }
  std::string writeDoc(const std::string& relPath, const std::string& content);
  // A sparse or real file of `size` bytes in the document root.
  std::string makeDocOfSize(const std::string& relPath, unsigned long long size, char fill);
  std::string errorLog() const;

private:
  std::string m_prefix;
  std::string m_docRoot;
  unsigned m_port = 0;
  unsigned m_tlsPort = 0;
  Process m_process;
};

} // namespace testsupport
