#pragma once

// A peer program started by a test: pipes to its stdin, stdout and stderr,
// reader threads that collect its output (so it never blocks on a full pipe),
// waiting for a ready line, and stopping it by its process id.

#include "support/Transcript.h"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// How long a peer's start-up may take before the test gives up on it. On a
// loaded two-core CI machine, Node or a sanitized helper can take many
// seconds to come up; a peer that never comes up still fails, only later.
constexpr std::chrono::seconds kPeerStartLimit{60};

class Process {
public:
  enum Stream { Stdout = 0, Stderr = 1 };

  struct Options {
    // "NAME=value" entries added to (or replacing in) the inherited environment.
    std::vector<std::string> env;
    // Working folder of the child; empty = the test's.
    std::string cwd;
    // When set, stdout bytes go here (on a reader thread) instead of being kept.
    std::function<void(const char* data, size_t size)> stdoutSink;
  };

  Process() = default;
  // Stops the process if it still runs.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts argv[0] (looked up in PATH). Throws std::runtime_error.
  void start(const std::vector<std::string>& argv, const Options& options);
  void start(const std::vector<std::string>& argv) { start(argv, Options()); }

  pid_t pid() const { return m_pid; }
  bool started() const { return m_pid > 0; }

  // Waits until a line of the stream contains `needle`; returns that line
  // (without its end), or "" when the time ran out or the stream ended.
  std::string waitForLine(const std::string& needle,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10),
                          Stream stream = Stdout);
  // Everything the stream delivered so far.
  std::string output(Stream stream = Stdout) const;
  // The stream's whole lines so far (without their ends), to look at and to
  // wait for: each wakes the waiters as it comes. Empty for a stdout given
  // to a sink. They are added under the output's lock: a predicate waited
  // for must not call this process.
  const Transcript& lines(Stream stream = Stdout) const { return m_channels[stream].lines; }
  // Waits until the stream has ended (the child closed it or exited).
  bool waitForEnd(Stream stream, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Writes to the child's stdin (blocking); false once the pipe is broken.
  bool writeStdin(const void* data, size_t size);
  bool writeStdin(const std::string& s) { return writeStdin(s.data(), s.size()); }
  void closeStdin();

  // Waits for the exit; returns the exit code, 128 + signal number when a
  // signal ended it, or -1 when the time ran out.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Sends `sig`, waits up to `grace`, then SIGKILL; returns as wait().
  int stop(int sig = 15, std::chrono::milliseconds grace = std::chrono::seconds(3));

  // Runs a command to its end; stdout and stderr go to *output (merged in
  // arrival order per stream: stdout first, then stderr). Returns the exit
  // code as wait(), -1 on time-out (the child is killed).
  static int run(const std::vector<std::string>& argv, std::string* output = nullptr,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
  struct Channel {
    std::string data;
    // Where the line not yet ended starts in data (the reader's own).
    size_t lineStart = 0;
    Transcript lines;
    bool ended = false;
    std::thread reader;
    int fd = -1;
  };

  void readerLoop(Stream stream);
  void joinReaders();

  pid_t m_pid = -1;
  int m_stdin = -1;
  bool m_exited = false;
  int m_status = -1;
  Channel m_channels[2];
  std::function<void(const char*, size_t)> m_stdoutSink;
  mutable std::mutex m_mutex;
  std::condition_variable m_cond;
};

// A TCP port on 127.0.0.1 that was free a moment ago (bind to port 0, read
// it, close). For peers that cannot report the port they chose.
unsigned freeLoopbackPort();
// True once something accepts TCP connections on 127.0.0.1:port.
bool waitForListener(unsigned port, std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace testsupport
