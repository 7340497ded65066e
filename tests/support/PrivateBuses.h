#pragma once

// A private D-Bus session bus and a second daemon standing in for the system
// bus, both announced through the environment (DBUS_SESSION_BUS_ADDRESS,
// DBUS_SYSTEM_BUS_ADDRESS) while the object lives, and python3-dbusmock
// services on them. Processes are stopped by their ids.

#include "support/Process.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class PrivateBuses {
public:
  enum Bus { Session, System };

  PrivateBuses() = default;
  ~PrivateBuses();
  PrivateBuses(const PrivateBuses&) = delete;
  PrivateBuses& operator=(const PrivateBuses&) = delete;

  // Throws std::runtime_error when a daemon does not come up. With
  // `otherUser` (a Unix user id), the session bus also admits that user, so
  // that a test can call in as someone else.
  void start(long otherUser = -1);
  // Starts `python3 -m dbusmock ARGS` and waits until it owns `name`.
  // Throws std::runtime_error when it does not.
  void startMock(const std::vector<std::string>& args, Bus bus, const std::string& name);
  // Stops the mocks started so far; the bus frees their names once it has
  // seen their connections close.
  void stopMocks();

  const std::string& session() const { return m_session; }
  const std::string& system() const { return m_system; }
  std::string file(const std::string& name) const { return m_dir.file(name); }

  // True when the name has an owner on the bus the environment names.
  static bool hasOwner(Bus bus, const std::string& name);
  // Runs a few lines of Python with the bus module imported; returns the
  // exit status (output, merged, in *output).
  static int python(const std::string& code, std::string* output = nullptr);

  // The tools the fixture needs that this machine lacks ("" when all are
  // there), for skip messages.
  static std::string missingTools();

private:
  std::string startDaemon(const std::string& name, const std::string& config = std::string());

  TempDir m_dir;
  std::vector<std::unique_ptr<Process>> m_daemons, m_mocks;
  std::string m_session, m_system;
  std::unique_ptr<ScopedEnv> m_sessionEnv, m_systemEnv;
};

} // namespace testsupport
