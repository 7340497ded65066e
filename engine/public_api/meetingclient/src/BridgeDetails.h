#pragma once

// What the conference bridge told about itself: its version text, as last
// reported (empty until then). Version rules compare it as dotted numbers.

#include <string>

namespace tvrq {

class BridgeDetails {
public:
  const std::string& version() const { return m_sVersion; }
  void setVersion(const std::string& v) { m_sVersion = v; }

  // Whether the version is at or above `threshold`, both read as dotted
  // decimal numbers (4.0.19 is below 4.0.188, 10.0.1 above both); an unknown
  // version is below every threshold. A part that is not a number compares
  // as text after the numeric parts before it.
  bool isAtLeast(const std::string& threshold) const;
  static int compareVersions(const std::string& a, const std::string& b);

private:
  std::string m_sVersion;
};

} // namespace tvrq
