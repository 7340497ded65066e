#pragma once

#include <string>

namespace testsupport {

// A fresh folder under $TMPDIR (or /tmp), removed with its contents when the
// object goes (kept when VX_KEEP_TEMP is set, its path printed).
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }
  std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
  std::string m_path;
};

// Whole contents of a file ("" when it cannot be read).
std::string readFile(const std::string& path);

} // namespace testsupport
