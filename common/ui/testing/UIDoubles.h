#pragma once

// Stand-ins for what later parts of the application define: a recorder of
// the window registry's opening and closing notices, the platform
// operations the script functions reach (recording every call, answering
// what the test sets) and the crash reports.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace uidoubles {

// "opened NAME", "closed NAME" as the registry tells its listeners, in call
// order (the recorder listens from the first call on).
std::vector<std::string>& windowCalls();

// The platform operations, one text each ("registerHotKey name 65 a ctrl 7
// 0", "setCursorLocation 1 2", ...), in call order.
std::vector<std::string>& platformCalls();

struct PlatformAnswers {
  std::set<int> activeHotKeys; // registerHotKey adds the id unless global
  int modifiers = 0;
  std::vector<uint8_t> icon; // empty: no icon
  std::string crashReport;
  // Where SubmitReport sends a report: the real handler program in its
  // upload mode when a handler is named, else nothing (false).
  std::string crashHandler, crashDatabase, crashUrl;
  std::map<std::string, std::string> crashAnnotations;
  bool crashUploads = false; // what SetUploadsEnabled was told last
  int mixerState = 0;        // LoadMixerState's answer
};
PlatformAnswers& platformAnswers();
void resetPlatform();

} // namespace uidoubles
