#pragma once

// The crash database folder: reports the handler writes ("reports") and
// its settings ("settings.json": whether reports may be uploaded).

#include <memory>
#include <string>

namespace crashlayer {

class Settings {
public:
  explicit Settings(const std::string& path) : m_path(path) {}
  // Written at once (temporary file, fsync, rename).
  bool SetUploadsEnabled(bool enabled);
  // False when the file is missing or unreadable.
  bool GetUploadsEnabled() const;

private:
  std::string m_path;
};

class Database {
public:
  // The database in `path` (made with its reports folder when missing);
  // null when `path` is not a usable folder.
  static std::unique_ptr<Database> Initialize(const std::string& path);
  Settings* GetSettings() { return &m_settings; }
  const std::string& path() const { return m_path; }
  std::string reportsPath() const { return m_path + "/reports"; }

private:
  explicit Database(const std::string& path) : m_path(path), m_settings(path + "/settings.json") {}
  std::string m_path;
  Settings m_settings;
};

// Writes `content` to `path` through a temporary file in the same folder,
// fsynced and renamed into place; false (nothing at `path`) on failure.
bool writeFileAtomically(const std::string& path, const std::string& content);

} // namespace crashlayer
