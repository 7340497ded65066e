/*
 * Constructing an Nginx makes a temporary folder, picks a port, writes the configuration and
 * spawns the server, then polls the port until a connection succeeds. Files placed under html()
 * are served at the addresses url() builds. The destructor uses the pid kept from the spawn to
 * stop the server before it deletes the folder.
 */
#pragma once

// nginx on loopback for benchmarks (they do not link the test support):
// its own prefix folder with a document root, started with the given
// directives inside its server block, stopped and removed at the end.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace bench {

// Binding with port 0 lets the kernel choose an unused port, which getsockname reads back; the
// socket is closed so that nginx can bind the number.
inline unsigned freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

inline bool listening(unsigned port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  close(fd);
  return ok;
}

struct Nginx {
  std::string dir;
  unsigned port = 0;
  pid_t pid = -1;

  explicit Nginx(const std::string& serverDirectives = std::string(), int workers = 1) {
    char tmpl[] = "/tmp/vxbench.XXXXXX";
    dir = mkdtemp(tmpl);
    // mkdtemp makes the folder with mode 0700, which workers running as another user could not
    // pass through to the document root.
    chmod(dir.c_str(), 0755);
    mkdir(html().c_str(), 0755);
    port = freeLoopbackPort();
    std::ofstream(dir + "/nginx.conf")
        << "worker_processes " << workers << ";\npid " << dir << "/nginx.pid;\nerror_log " << dir
        << "/error.log;\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n"
        << "  client_body_temp_path " << dir << "/cb;\n  proxy_temp_path " << dir << "/p;\n"
        << "  fastcgi_temp_path " << dir << "/f;\n  uwsgi_temp_path " << dir << "/u;\n"
        << "  scgi_temp_path " << dir
        << "/s;\n  sendfile on;\n  server {\n    listen 127.0.0.1:" << port << ";\n    root "
        << html() << ";\n    " << serverDirectives << "\n  }\n}\n";
    const std::string conf = dir + "/nginx.conf", err = dir + "/error.log";
    // With "daemon off;" the spawned process stays the nginx master, so pid is the process to
    // signal and reap.
    const char* argv[] = {"nginx", "-p",        dir.c_str(), "-c",          conf.c_str(),
                          "-e",    err.c_str(), "-g",        "daemon off;", nullptr};
    if (posix_spawnp(&pid, "nginx", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
      pid = -1;
    // At most 500 sleeps of 10 ms, about 5 seconds; the constructor then returns even if nothing
    // accepts.
    for (int i = 0; i < 500 && !listening(port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~Nginx() {
    if (pid > 0) {
      // SIGQUIT is nginx's graceful stop; waiting for the exit keeps the folder in place until the
      // master is gone.
      kill(pid, SIGQUIT);
      waitpid(pid, nullptr, 0);
    }
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", dir.c_str());
  }
  // A copy's destructor would signal the same process and remove the same folder again.
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  std::string html() const { return dir + "/html"; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
};

} // namespace bench
