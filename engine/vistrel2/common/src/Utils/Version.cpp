/*
 * Parses, prints and compares three-part version numbers, and keeps the list of named modules an
 * application is built from. Parsing splits the text at the dots before any conversion, so a wrong
 * number of parts throws with no digits read. Modules are found by a linear search, which
 * addModule also uses to keep names unique.
 */
#include "Utils/Version.h"

#include "Utils/strutils.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace Utils {

Version::Version(const std::string& text) : m_iMajor(0), m_iMinor(0), m_uBuild(0) {
  if (text.empty()) throw std::runtime_error("Wrong format of version string");
  std::vector<std::string> pieces;
  size_t pos = 0;
  // A single trailing '.' ends the splitting without a piece of its own.
  while (pos < text.size()) {
    size_t dot = text.find('.', pos);
    size_t end = dot == std::string::npos ? text.size() : dot;
    // An empty piece means a leading or doubled dot. In "1..2" pos is 2 after the first piece, and
    // the next dot is at 2 as well.
    if (end == pos) throw std::runtime_error("Version string is malformed");
    pieces.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  if (pieces.size() != 3) throw std::runtime_error("Wrong format of version string");
  m_iMajor = static_cast<int>(std::strtol(pieces[0].c_str(), nullptr, 10));
  m_iMinor = static_cast<int>(std::strtol(pieces[1].c_str(), nullptr, 10));
  m_uBuild = static_cast<unsigned>(std::strtol(pieces[2].c_str(), nullptr, 10));
}

std::string Version::toString() const {
  std::string s;
  return strcatf(s, "%d.%d.%u", m_iMajor, m_iMinor, m_uBuild);
}

bool Version::operator<(const Version& o) const {
  if (m_iMajor != o.m_iMajor) return m_iMajor < o.m_iMajor;
  if (m_iMinor != o.m_iMinor) return m_iMinor < o.m_iMinor;
  return m_uBuild < o.m_uBuild;
}

AppVersion::AppVersion(const char* name, int major, int minor, int build)
    : Version(major, minor, build), m_name(name ? name : "") {}

// The pointer refers into m_modules, so a later addModule may invalidate it by reallocating.
const Version* AppVersion::findModule(const char* name) const {
  if (!name) return nullptr;
  for (const Module& m : m_modules)
    if (m.first == name) return &m.second;
  return nullptr;
}

void AppVersion::addModule(const char* name, const Version& v) {
  if (!name || findModule(name)) return;
  m_modules.emplace_back(name, v);
}

} // namespace Utils

const Utils::Version CommonLibVersion(1, 41, 0);

void CommonLib_DeclareModule(Utils::AppVersion* app) {
  // Not CommonLibVersion itself: this may run from another unit's static
  // initialiser, before CommonLibVersion is constructed.
  if (app) app->addModule("Lib common", Utils::Version(1, 41, 0));
}
