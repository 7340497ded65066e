/*
 * Runs a mock tray registry that logs to a file, and learns of registrations by searching that log
 * for the calls.
 */
#include "support/StatusNotifierWatcher.h"

#include "support/TempDir.h"

#include <regex>

namespace testsupport {

StatusNotifierWatcher::StatusNotifierWatcher(PrivateBuses& buses)
    : m_log(buses.file("status_notifier_watcher.log")) {
  buses.startMock({"--session", "-l", m_log, "-t",
                   VX_SOURCE_DIR "/tests/support/dbusmock/status_notifier_watcher.py"},
                  PrivateBuses::Session, "org.kde.StatusNotifierWatcher");
}

std::string StatusNotifierWatcher::registrations() const {
  // Read afresh on each call, so a test can ask repeatedly; repeated registrations stay, and none
  // gives an empty string.
  const std::string log = readFile(m_log);
  std::string out;
  static const std::regex call("RegisterStatusNotifierItem \"([^\"]*)\"");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), call); it != std::sregex_iterator();
       ++it)
    out += (*it)[1].str() + "\n";
  return out;
}

} // namespace testsupport
