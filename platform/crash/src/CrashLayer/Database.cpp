/*
 * Keeps a crash database as a folder with a reports subfolder and a settings file. Initialize
 * makes the folders, while the settings file first appears when a choice is stored. Changes go
 * through writeFileAtomically, so a reader meets the old file or the whole new one. Settings keeps
 * no copy in memory, so a change by another process is seen at the next query.
 */
#include "CrashLayer/Database.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace crashlayer {
namespace {

bool ensureFolder(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Another process may make the folder after the stat, so EEXIST is success.
  return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

} // namespace

bool writeFileAtomically(const std::string& path, const std::string& content) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(&temp[0]);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  // The close comes first in the expression so that it also runs after a failed write.
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

bool Settings::SetUploadsEnabled(bool enabled) {
  return writeFileAtomically(m_path, enabled ? "{\"uploads_enabled\":true}\n"
                                             : "{\"uploads_enabled\":false}\n");
}

bool Settings::GetUploadsEnabled() const {
  std::ifstream in(m_path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str().find("\"uploads_enabled\":true") != std::string::npos;
}

std::unique_ptr<Database> Database::Initialize(const std::string& path) {
  if (path.empty() || !ensureFolder(path) || !ensureFolder(path + "/reports")) return nullptr;
  return std::unique_ptr<Database>(new Database(path));
}

} // namespace crashlayer
