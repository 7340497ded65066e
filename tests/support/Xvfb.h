#pragma once

// A private X server for a test: Xvfb on a display it picks itself
// (-displayfd), TCP off, optionally with openbox as window manager. Both are
// stopped by their process ids. No X11 header here: their macros clash.

#include "support/Process.h"
#include "support/TempDir.h"

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class Xvfb {
public:
  struct Options {
    unsigned width = 1920;
    unsigned height = 1080;
    unsigned depth = 24;
    // Starts the server with "-extension MIT-SHM" (no shared-memory images).
    bool disableShm = false;
    // Starts openbox and waits until it announces itself on the root window
    // (_NET_SUPPORTING_WM_CHECK) and manages a probe window.
    bool windowManager = false;
    // Further server arguments.
    std::vector<std::string> extraArgs;
  };

  Xvfb() = default;
  // Stops what still runs.
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // Throws std::runtime_error when the server or the window manager does not
  // come up.
  void start(const Options& options);
  void start() { start(Options()); }
  // Stops the window manager, then the server. Safe to call twice.
  void stop();
  // Kills the server at once (SIGKILL), as a crash would; the window manager
  // is left to notice.
  void killServer();

  // ":N"
  const std::string& display() const { return m_display; }
  pid_t serverPid() const { return m_server ? m_server->pid() : -1; }
  pid_t windowManagerPid() const { return m_wm ? m_wm->pid() : -1; }
  bool running() const { return m_running; }

  // The tools on this machine that the fixture needs ("" when all are there),
  // for skip messages.
  static std::string missingTools(bool windowManager);

private:
  void startWindowManager();

  TempDir m_home;
  std::unique_ptr<Process> m_server;
  std::unique_ptr<Process> m_wm;
  std::string m_display;
  bool m_running = false;
};

} // namespace testsupport
