#include "support/TinyProxy.h"

#include "support/TempDir.h"

#include <csignal>
#include <fstream>
#include <stdexcept>

namespace testsupport {

TinyProxy::TinyProxy(const std::string& dir) : m_dir(dir) {}

TinyProxy::~TinyProxy() {
  stop();
}

std::string TinyProxy::log() const {
  return readFile(m_dir + "/tinyproxy.log") + m_process.output(Process::Stderr) +
         m_process.output(Process::Stdout);
}

void TinyProxy::start(const Options& options) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    m_port = freeLoopbackPort();
    std::string conf;
    conf += "Port " + std::to_string(m_port) + "\n";
    conf += "Listen 127.0.0.1\n";
    conf += "Allow 127.0.0.1\n";
    conf += "Timeout 30\n";
    conf += "MaxClients 20\n";
    conf += "LogLevel Info\n";
    conf += "LogFile \"" + m_dir + "/tinyproxy.log\"\n";
    conf += "DisableViaHeader Yes\n";
    for (unsigned p : options.connectPorts)
      conf += "ConnectPort " + std::to_string(p) + "\n";
    if (!options.user.empty()) conf += "BasicAuth " + options.user + " " + options.password + "\n";
    const std::string confFile = m_dir + "/tinyproxy.conf";
    std::ofstream(confFile) << conf;
    m_process.start({"tinyproxy", "-d", "-c", confFile});
    if (waitForListener(m_port, kPeerStartLimit) &&
        m_process.wait(std::chrono::milliseconds(20)) == -1)
      return;
    m_process.stop(9);
  }
  throw std::runtime_error("tinyproxy did not start: " + log());
}

void TinyProxy::stop() {
  if (m_process.started()) m_process.stop(SIGTERM, std::chrono::seconds(3));
}

} // namespace testsupport
