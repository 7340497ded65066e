#pragma once

// A status-notifier watcher (the desktop's registry of tray items) on the
// session bus of a PrivateBuses, served by dbusmock from
// tests/support/dbusmock/status_notifier_watcher.py: indicators register
// with it and publish their icon and menu over D-Bus, where a test reads
// them.

#include "support/PrivateBuses.h"

#include <string>

namespace testsupport {

class StatusNotifierWatcher {
public:
  // Starts the watcher on the buses' session bus; throws std::runtime_error
  // when it does not come up.
  explicit StatusNotifierWatcher(PrivateBuses& buses);

  // The object paths registered so far, in order, one a line.
  std::string registrations() const;

private:
  std::string m_log;
};

} // namespace testsupport
