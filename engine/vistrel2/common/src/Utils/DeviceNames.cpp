/*
 * Trims the wanted name once, then scans the list in order, returning early on a full match unless
 * the last one is asked for, and otherwise remembering the longest listed prefix.
 */
#include "Utils/DeviceNames.h"

#include <cctype>

namespace Utils {

namespace {
// The cast matters: isspace is undefined for negative values, which UTF-8 bytes become where char
// is signed.
bool isDeviceNameSpace(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}
} // namespace

std::string trimDeviceName(const std::string& name) {
  size_t begin = 0, end = name.size();
  while (begin < end && isDeviceNameSpace(name[begin]))
    ++begin;
  while (end > begin && isDeviceNameSpace(name[end - 1]))
    --end;
  return name.substr(begin, end - begin);
}

int matchDeviceName(const std::vector<std::string>& names, const std::string& wanted,
                    bool lastWins) {
  const std::string w = trimDeviceName(wanted);
  if (w.empty()) return -1;
  int exact = -1, best = -1;
  size_t bestLength = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string n = trimDeviceName(names[i]);
    if (n.empty() || n.size() > w.size()) continue;
    if (w.compare(0, n.size(), n) != 0) continue;
    const int index = static_cast<int>(i);
    if (n.size() == w.size()) {
      if (!lastWins) return index;
      // Scanning goes on, so a later equal name overwrites this index.
      exact = index;
    } else if (n.size() > bestLength || (n.size() == bestLength && lastWins)) {
      best = index;
      bestLength = n.size();
    }
  }
  return exact >= 0 ? exact : best;
}

} // namespace Utils
