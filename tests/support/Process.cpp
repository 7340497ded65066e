#include "support/Process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

extern char** environ;

namespace testsupport {

namespace {

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The inherited environment with the given entries added or replaced.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  // Each name keeps the place where it first appeared while its latest entry wins: HOME=/root
  // followed by an extra HOME=/tmp/x leaves one entry, HOME=/tmp/x, in the old slot. A child thus
  // never sees two values for a name.
  auto put = [&](const std::string& entry) {
    std::string key = entry.substr(0, entry.find('='));
    if (!vars.count(key)) order.push_back(key);
    vars[key] = entry;
  };
  for (char** e = environ; e && *e; ++e)
    put(*e);
  for (const std::string& e : extra)
    put(e);
  std::vector<std::string> out;
  for (const std::string& k : order)
    out.push_back(vars[k]);
  return out;
}

int exitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Follows the shell's convention: a child ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

} // namespace

Process::~Process() {
  if (m_pid > 0 && !m_exited) stop(SIGTERM, std::chrono::seconds(3));
  closeFd(m_stdin);
  // Needed even when the child has already been reaped by wait(), because destroying a joinable
  // std::thread ends the program. After stop() it finds nothing left to do.
  joinReaders();
}

void Process::start(const std::vector<std::string>& argv, const Options& options) {
  if (m_pid > 0) throw std::runtime_error("Process::start: already started");
  if (argv.empty()) throw std::runtime_error("Process::start: no command");
  int in[2], out[2], err[2];
  // Close-on-exec keeps these descriptors out of other children that may be started meanwhile; the
  // dup2 actions below give this child copies without the flag.
  if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw std::runtime_error("pipe failed");
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    for (int fd : {in[0], in[1], out[0], out[1]})
      ::close(fd);
    throw std::runtime_error("pipe failed");
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // A peer holds nothing of the test's own: a socket it inherited would keep
  // a connection the test closed open from the peer's side.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  std::vector<std::string> env = mergedEnvironment(options.env);
  // These pointers reach into the strings of env, which must stay alive and unchanged until
  // posix_spawnp returns. The same holds for args and argp.
  std::vector<char*> envp;
  for (std::string& e : env)
    envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::vector<std::string> args(argv);
  std::vector<char*> argp;
  for (std::string& a : args)
    argp.push_back(&a[0]);
  argp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  // The parent must drop its copies of the child's ends: while it held a write end of stdout or
  // stderr, the reader of that pipe would never see the end of the stream.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    // posix_spawnp returns its error code instead of setting errno. m_pid is still -1 at this
    // point, so start() may be called again after this throw.
    throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(rc));
  }
  // A peer that exits early must not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  m_pid = pid;
  m_stdin = in[1];
  // Set before the reader threads exist, as they read it without the lock.
  m_stdoutSink = options.stdoutSink;
  m_channels[Stdout].fd = out[0];
  m_channels[Stderr].fd = err[0];
  m_channels[Stdout].reader = std::thread([this] { readerLoop(Stdout); });
  m_channels[Stderr].reader = std::thread([this] { readerLoop(Stderr); });
}

void Process::readerLoop(Stream stream) {
  Channel& ch = m_channels[stream];
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(ch.fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (stream == Stdout && m_stdoutSink) {
      m_stdoutSink(buf, static_cast<size_t>(n));
      continue;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t from = ch.data.size();
    ch.data.append(buf, static_cast<size_t>(n));
    // Under the output's lock, so that a line waited for in either form is
    // in the other too.
    for (size_t end = ch.data.find('\n', from); end != std::string::npos;
         end = ch.data.find('\n', end + 1)) {
      std::string line = ch.data.substr(ch.lineStart, end - ch.lineStart);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      ch.lines.add(line);
      ch.lineStart = end + 1;
    }
    m_cond.notify_all();
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  ch.ended = true;
  m_cond.notify_all();
}

void Process::joinReaders() {
  for (Channel& ch : m_channels) {
    // Join before closing: the reader still uses the descriptor until it sees the end of the
    // stream.
    if (ch.reader.joinable()) ch.reader.join();
    closeFd(ch.fd);
  }
}

std::string Process::waitForLine(const std::string& needle, std::chrono::milliseconds timeout,
                                 Stream stream) {
  std::unique_lock<std::mutex> lock(m_mutex);
  const Channel& ch = m_channels[stream];
  std::string found;
  // Scans from the start of the buffer at each wake-up, so a line that came before the call also
  // counts and the earliest match wins. Only lines ended by a newline are looked at: in
  // "ready\r\nlis" just "ready" is tested, and "lis" has to wait for its end.
  auto hasLine = [&] {
    size_t start = 0;
    while (true) {
      size_t end = ch.data.find('\n', start);
      if (end == std::string::npos) return false;
      std::string line = ch.data.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.find(needle) != std::string::npos) {
        found = line;
        return true;
      }
      start = end + 1;
    }
  };
  m_cond.wait_for(lock, timeout, [&] { return hasLine() || ch.ended; });
  if (found.empty() && ch.ended) hasLine();
  return found;
}

std::string Process::output(Stream stream) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_channels[stream].data;
}

bool Process::waitForEnd(Stream stream, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cond.wait_for(lock, timeout, [&] { return m_channels[stream].ended; });
}

bool Process::writeStdin(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  // A pipe may take only part of the data, so the rest is sent in further rounds. With stdin
  // closed the loop is skipped, and the result is false unless size was 0.
  while (size > 0 && m_stdin >= 0) {
    ssize_t n = ::write(m_stdin, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return size == 0;
}

void Process::closeStdin() {
  closeFd(m_stdin);
}

int Process::wait(std::chrono::milliseconds timeout) {
  if (m_pid <= 0) return -1;
  // A child can be reaped only once, so later calls answer from the stored status.
  if (m_exited) return m_status;
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // WNOHANG makes this a poll every 2 ms, which allows a time limit. The check comes before the
    // clock, so even a zero timeout notices a child that has already ended.
    pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
      m_exited = true;
      m_status = exitCode(status);
      return m_status;
    }
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

int Process::stop(int sig, std::chrono::milliseconds grace) {
  if (m_pid <= 0) return -1;
  // No signal goes to a reaped child, whose pid the system may have given to another process.
  if (!m_exited) {
    kill(m_pid, sig);
    if (wait(grace) < 0 && !m_exited) {
      kill(m_pid, SIGKILL);
      // Collects the killed child, so that m_status holds its result, 137 for SIGKILL.
      wait(std::chrono::seconds(10));
    }
  }
  closeFd(m_stdin);
  joinReaders();
  return m_status;
}

int Process::run(const std::vector<std::string>& argv, std::string* output,
                 std::chrono::milliseconds timeout) {
  Process p;
  p.start(argv);
  // A command that reads its stdin gets end of file at once instead of waiting for input.
  p.closeStdin();
  // On a time-out rc stays -1 although stop() then records a status. Either branch joins the
  // readers, so the output below is complete.
  int rc = p.wait(timeout);
  if (rc < 0)
    p.stop(SIGKILL, std::chrono::seconds(1));
  else
    p.joinReaders();
  if (output) *output = p.output(Stdout) + p.output(Stderr);
  return rc;
}

unsigned freeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  unsigned port = 0;
  socklen_t len = sizeof(a);
  // Binding to port 0 makes the kernel choose; getsockname then writes the chosen port into a. If
  // either call fails, the result is 0.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

bool waitForListener(unsigned port, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Uses a fresh socket for each try, since one whose connect failed can't portably be used
    // again. The peer sees the successful probe as a connection that closes without sending
    // anything.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(fd);
    if (ok) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

} // namespace testsupport
