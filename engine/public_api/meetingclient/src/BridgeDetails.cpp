/*
 * Orders two dotted version texts and tells whether the stored one reaches a threshold.
 * compareVersions takes one part from each text per round until a pair differs, comparing digit
 * runs by value and other parts as text. A text that runs out first continues with zeros, so 4.0
 * equals 4.0.0.
 */
#include "BridgeDetails.h"

#include <cctype>

namespace tvrq {

namespace {

// The next dot-separated part of `v` from `pos`.
std::string part(const std::string& v, size_t& pos) {
  const size_t dot = v.find('.', pos);
  std::string p = v.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
  // One past the size marks the text as used up; after a trailing dot, pos equals the size and
  // yields one more, empty part.
  pos = dot == std::string::npos ? v.size() + 1 : dot + 1;
  return p;
}

bool allDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Compares two decimal digit runs of any length without converting them.
int compareNumbers(std::string a, std::string b) {
  // For all zeros the search gives npos, so min erases the whole text and 0 equals 000.
  a.erase(0, std::min(a.find_first_not_of('0'), a.size()));
  b.erase(0, std::min(b.find_first_not_of('0'), b.size()));
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

} // namespace

int BridgeDetails::compareVersions(const std::string& a, const std::string& b) {
  size_t pa = 0, pb = 0;
  while (pa <= a.size() || pb <= b.size()) {
    const std::string x = pa <= a.size() ? part(a, pa) : std::string("0");
    const std::string y = pb <= b.size() ? part(b, pb) : std::string("0");
    int c;
    if (allDigits(x) && allDigits(y)) {
      c = compareNumbers(x, y);
    } else {
      const int t = x.compare(y);
      c = t < 0 ? -1 : t > 0 ? 1 : 0;
    }
    if (c) return c;
  }
  return 0;
}

bool BridgeDetails::isAtLeast(const std::string& threshold) const {
  return !m_sVersion.empty() && compareVersions(m_sVersion, threshold) >= 0;
}

} // namespace tvrq
