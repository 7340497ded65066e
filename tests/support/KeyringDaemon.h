#pragma once

// A private gnome-keyring daemon serving the Secret Service on the session
// bus that the environment names: its keyrings, control socket and home in
// temporary folders of its own, its login keyring made and unlocked with a
// test password. What it holds is read back over D-Bus by Python, not
// through libsecret, so that a mistake shared by the store and its reader
// cannot hide.

#include "support/Process.h"
#include "support/TempDir.h"

#include <map>
#include <memory>
#include <string>

namespace testsupport {

class KeyringDaemon {
public:
  // One stored item as the service reports it.
  struct Item {
    std::string label;
    std::string secret;
    std::map<std::string, std::string> attributes;
  };

  KeyringDaemon() = default;
  ~KeyringDaemon();
  KeyringDaemon(const KeyringDaemon&) = delete;
  KeyringDaemon& operator=(const KeyringDaemon&) = delete;

  // Starts the daemon (again, over the same keyrings) and waits until it owns
  // the service's name. Throws std::runtime_error.
  void start();
  // Stops it and waits until the name is free.
  void stop();
  // Locks the login keyring, as the user or a screen lock would.
  void lock();
  // Stops and continues the process: a service that owns its name and never
  // answers.
  void pause();
  void resume();

  // The items with the attribute application=`application`, by their
  // "setting" attribute.
  std::map<std::string, Item> items(const std::string& application) const;

  // The tools the daemon needs that this machine lacks ("" when all are there).
  static std::string missingTools();

private:
  TempDir m_dir;
  std::unique_ptr<Process> m_process;
};

// True while something owns the Secret Service's name on the session bus.
bool serviceOwned();

} // namespace testsupport
