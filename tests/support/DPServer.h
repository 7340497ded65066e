#pragma once

// The scripted data-distribution server (tests/peers/dp/dp-server.js) for a
// test: started with Node.js on 127.0.0.1 port 0, driven by JSON commands on
// its stdin, observed through the JSON events it prints (one a line). It
// drives any JSON-line peer the same way; one without a socket prints "ready"
// where the others print their port.
//
//   testsupport::DPServer srv;
//   srv.start();
//   ... connect a session to 127.0.0.1:srv.port() ...
//   std::string hello = srv.waitEvent("\"ev\":\"hello\"");
//   unsigned did = DPServer::uintField(hello, "did");
//   srv.command(R"({"cmd":"kick","did":101,"cnf":201})");

#include "support/Process.h"
#include "support/Transcript.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

class DPServer {
public:
  // script: path of dp-server.js; empty = the one in the source tree.
  explicit DPServer(std::string script = std::string());
  ~DPServer();
  DPServer(const DPServer&) = delete;
  DPServer& operator=(const DPServer&) = delete;

  // Starts the server with extra options ("--net", "42", ...) and waits for
  // its port. Throws std::runtime_error when it does not come up.
  void start(const std::vector<std::string>& args = {});
  // Ends it (closing its stdin makes it exit; a signal when it lingers).
  void stop();
  bool running() const { return m_port != 0 || m_ready; }
  unsigned port() const { return m_port; }
  // The server's process (stopped and continued by the stall cases).
  pid_t pid() const { return m_process.pid(); }

  // Sends one command (a JSON object) and waits for its answer; returns the
  // "ok" or "error" event line, "" on time-out. The answer is matched by a
  // sequence number added to the object.
  std::string command(const std::string& json,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // command() that answered "ok".
  bool commandOk(const std::string& json,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The first event (from index `from` on) that contains `needle` / that the
  // predicate accepts; "" when none came in time.
  std::string waitEvent(const std::string& needle,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10),
                        size_t from = 0) const;
  std::string waitEvent(const std::function<bool(const std::string&)>& pred,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10),
                        size_t from = 0) const;
  // Every event containing all the needles, from index `from` on.
  std::vector<std::string> findEvents(const std::vector<std::string>& needles,
                                      size_t from = 0) const;
  // Waits until at least `n` events from index `from` on contain all the
  // needles; false when the time ran out first. The limit is the polls'
  // it replaced (testsupport::waitFor's).
  bool waitForEvents(const std::vector<std::string>& needles, size_t n, size_t from = 0,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // All event lines so far, and their number (a mark for waitEvent's from).
  std::vector<std::string> events() const;
  size_t eventCount() const;
  // What the server wrote on stderr (its diagnostics).
  std::string log() const;

  // Tiny field readers for the flat event objects: the raw text of a field's
  // value (a number, true/false/null, or a string without its quotes and with
  // simple escapes undone); "" when absent.
  static std::string field(const std::string& line, const std::string& name);
  static bool hasField(const std::string& line, const std::string& name);
  static uint64_t uintField(const std::string& line, const std::string& name,
                            uint64_t fallback = 0);
  static int64_t intField(const std::string& line, const std::string& name, int64_t fallback = 0);
  // JSON text of a string (quotes and escapes), for building commands.
  static std::string quote(const std::string& text);
  // Bytes as lower-case hex (as the "packet" events and the "send" command use).
  static std::string hex(const void* data, size_t size);
  static std::string hex(const std::string& bytes) { return hex(bytes.data(), bytes.size()); }

private:
  void onStdout(const char* data, size_t size);
  static bool hasAll(const std::string& event, const std::vector<std::string>& needles);

  std::string m_script;
  unsigned m_port = 0;
  // A peer without a socket (the RT bridge) prints "ready" instead of its port.
  bool m_ready = false;
  uint64_t m_seq = 0;
  // Guards the start-up state and the partial line; the events have their
  // own lock in the transcript.
  mutable std::mutex m_mutex;
  std::condition_variable m_cond;
  std::string m_partial;
  Transcript m_events;
  // Last, so that its reader threads stop before the members they feed go.
  Process m_process;
};

} // namespace testsupport
