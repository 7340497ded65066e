/*
 * Serves test documents over loopback with an nginx whose config, logs, pid file and temp folders
 * sit under one prefix. The constructor prepares the document root, and the document helpers write
 * into it with modes the workers can read. start() picks ports, writes the config and returns once
 * the listeners answer and the process still runs. stop() ends that process and is also what the
 * destructor calls.
 */
#include "support/Nginx.h"

#include "support/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace testsupport {

namespace {

// Creates one level per round, as mkdir makes only the last component: "/a/b" gives "/a", then
// "/a/b". The search starts at pos + 1, so a leading slash yields no empty name. Levels that exist
// make mkdir fail, which is ignored.
void makeDirs(const std::string& path) {
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    cur = path.substr(0, pos);
    if (!cur.empty()) {
      mkdir(cur.c_str(), 0755);
    }
  }
}

// The workers must reach the documents: open the folders on the way.
void openPath(const std::string& path) {
  std::string cur = path;
  // Climbs from the folder towards the root, adding 0755 to the mode bits already there. It ends
  // before "/" and "/tmp", which are left as they are.
  while (!cur.empty() && cur != "/" && cur != "/tmp") {
    struct stat st;
    if (stat(cur.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) chmod(cur.c_str(), st.st_mode | 0755);
    size_t slash = cur.rfind('/');
    if (slash == std::string::npos || slash == 0) break;
    cur = cur.substr(0, slash);
  }
}

} // namespace

Nginx::Nginx(const std::string& prefix) : m_prefix(prefix), m_docRoot(prefix + "/html") {
  makeDirs(m_docRoot);
  openPath(m_docRoot);
}

Nginx::~Nginx() {
  stop();
}

std::string Nginx::writeDoc(const std::string& relPath, const std::string& content) {
  const std::string path = m_docRoot + "/" + relPath;
  const size_t slash = path.rfind('/');
  makeDirs(path.substr(0, slash));
  openPath(path.substr(0, slash));
  std::ofstream(path, std::ios::binary) << content;
  // Sets the mode outright, since the umask may have removed read bits when the stream created the
  // file.
  chmod(path.c_str(), 0644);
  return path;
}

std::string Nginx::makeDocOfSize(const std::string& relPath, unsigned long long size, char fill) {
  // The empty writeDoc makes the folders and sets mode 644; reopening with "wb" truncates the file
  // but keeps that mode.
  const std::string path = writeDoc(relPath, "");
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("cannot write " + path);
  std::string block(1 << 20, fill);
  unsigned long long left = size;
  while (left > 0) {
    // The last block may be short: 2500000 bytes go out as 1048576, 1048576 and 402848.
    size_t n = left < block.size() ? size_t(left) : block.size();
    fwrite(block.data(), 1, n, f);
    left -= n;
  }
  fclose(f);
  return path;
}

std::string Nginx::errorLog() const {
  return readFile(m_prefix + "/error.log");
}

void Nginx::start(const Options& options) {
  // A port that was free a moment ago may be taken by the time nginx binds
  // it: try a few.
  for (int attempt = 0; attempt < 5; ++attempt) {
    m_port = freeLoopbackPort();
    // Port 0 stands for no TLS listener, both in the config below and in the wait for listeners.
    m_tlsPort = options.certFile.empty() ? 0 : freeLoopbackPort();
    std::string conf;
    conf += "worker_processes 1;\n";
    conf += "pid " + m_prefix + "/nginx.pid;\n";
    conf += "error_log " + m_prefix + "/error.log info;\n";
    conf += "events { worker_connections 64; }\n";
    conf += "http {\n";
    conf += "  access_log " + m_prefix + "/access.log;\n";
    for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
      conf += std::string("  ") + t + "_temp_path " + m_prefix + "/" + t + "_temp;\n";
    conf += "  default_type application/octet-stream;\n";
    conf += "  sendfile on;\n";
    conf += options.httpDirectives + "\n";
    conf += "  server {\n";
    conf += "    listen 127.0.0.1:" + std::to_string(m_port) + ";\n";
    if (m_tlsPort) {
      conf += "    listen 127.0.0.1:" + std::to_string(m_tlsPort) + " ssl;\n";
      conf += "    ssl_certificate " + options.certFile + ";\n";
      conf += "    ssl_certificate_key " + options.keyFile + ";\n";
    }
    conf += "    server_name localhost;\n";
    conf += "    root " + m_docRoot + ";\n";
    conf += options.serverDirectives + "\n";
    conf += "  }\n}\n";
    const std::string confFile = m_prefix + "/nginx.conf";
    std::ofstream(confFile) << conf;
    m_process.start({"nginx", "-p", m_prefix, "-c", confFile, "-e", m_prefix + "/error.log", "-g",
                     "daemon off;"});
    bool up = waitForListener(m_port, kPeerStartLimit) &&
              (!m_tlsPort || waitForListener(m_tlsPort, kPeerStartLimit));
    // wait() gives -1 while the process still runs, so an nginx that has already exited is not
    // taken as up because something else answers on its port.
    if (up && m_process.wait(std::chrono::milliseconds(50)) == -1) return;
    m_process.stop(9);
    if (errorLog().find("Address already in use") == std::string::npos)
      throw std::runtime_error("nginx did not start: " + errorLog() +
                               m_process.output(Process::Stderr));
  }
  throw std::runtime_error("nginx found no free port: " + errorLog());
}

void Nginx::stop() {
  // SIGQUIT lets nginx finish open requests; after five seconds Process::stop turns to SIGKILL.
  if (m_process.started()) m_process.stop(SIGQUIT, std::chrono::seconds(5));
}

} // namespace testsupport
