#include "ResourcesManager.h"

#include "Log/Log.h"

#include <boost/filesystem/operations.hpp>

namespace kvx {

namespace {

const char kRingtones[] = "ringtones/";

std::string withSeparator(const std::string& path) {
  if (path.empty() || path.back() != '/') return path + "/";
  return path;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void logPath(const char* what, const std::string& path) {
  VXLOGS(Log::EVT, what << path);
}

} // namespace

void ResourcesManager::init(const std::string& path) {
  if (!path.empty()) {
    m_base = withSeparator(path);
    // Only a custom folder has a ringtones sub-folder: an empty one would make
    // it the file system's root, searched before the resources folder. A
    // service started again does not nest it twice.
    if (!m_custom.empty() && !endsWith(m_custom, kRingtones)) m_custom += kRingtones;
    m_prompts = m_base;
  }
  logPath(" - Resources path: ", m_base);
}

void ResourcesManager::setPromptsPath(const std::string& path) {
  m_prompts = withSeparator(path);
  logPath(" - Prompts path: ", path);
}

void ResourcesManager::setCustomPath(const std::string& path) {
  m_custom = withSeparator(path);
  logPath(" - Custom path: ", m_custom);
}

std::string ResourcesManager::getRingtonePath(const std::string& name) const {
  if (m_custom.empty()) return m_base + name;
  const std::string candidate = m_custom + name;
  boost::system::error_code ec;
  const boost::filesystem::file_status st = boost::filesystem::status(candidate, ec);
  if (ec || st.type() == boost::filesystem::file_not_found ||
      st.type() == boost::filesystem::status_error)
    return m_base + name;
  return candidate;
}

} // namespace kvx
