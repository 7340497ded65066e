/*
 * Finds the per-user folder under the home directory and reads or replaces the preferences text
 * kept there. Load and save both go through ensurePreferencesFileLocation, which asks getHomePath
 * and then mkpath, so either one may create the folder. Callers see UTF-16 while the disk holds
 * UTF-8, and both directions stop at the first NUL.
 */
#include "Mootline/UserFiles.h"

#include "Log/Log.h"
#include "UIValue/TextConvert.h"
#include "Utils/functions.h"

#include <boost/filesystem.hpp>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace os {

namespace {

const char* const kFolder = ".qzv";

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

} // namespace

std::string getHomePath() {
  if (const char* home = std::getenv("Home")) return home;
  if (const passwd* pw = ::getpwuid(::getuid()))
    if (pw->pw_dir) return pw->pw_dir;
  VXLOG(Log::WRN, "Can't get home directory location");
  return std::string();
}

bool mkpath(std::string path) {
  namespace fs = boost::filesystem;
  try {
    if (fs::exists(fs::status(path))) return true;
    if (fs::create_directories(path)) {
      // With remove_perms the listed bits are subtracted, not set: under umask 022 a new folder
      // goes from 0755 to 0700. Parents created on the way are not touched.
      fs::permissions(path, fs::remove_perms | fs::group_all | fs::others_all);
      return true;
    }
    VXLOGS(Log::WRN, "Error creating folder " << path);
    return false;
  } catch (const fs::filesystem_error&) {
    return false;
  }
}

std::pair<std::string, std::string> getLogFileDirAndName() {
  return {getHomePath() + "/" + kFolder, "QZV.log"};
}

bool ensurePreferencesFileLocation(std::string& path, bool json) {
  std::string home = getHomePath();
  if (home.empty()) return false;
  std::string folder = home + "/" + kFolder;
  bool ok = mkpath(folder);
  // On failure `path` keeps the caller's value.
  if (ok) path = folder + "/" + (json ? "QZV.json" : "QZV.xml");
  return ok;
}

std::u16string loadPreferences() {
  std::string path;
  if (!ensurePreferencesFileLocation(path, true)) return std::u16string();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    VXLOGS(Log::WRN, "Error opening preferences file " << path);
    return std::u16string();
  }
  std::string bytes;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal may interrupt the read before any data arrives; that is no error, so try again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && bytes.empty()) {
      // A folder, for one, opens but cannot be read.
      ::close(fd);
      VXLOGS(Log::WRN, "Error opening preferences file " << path);
      return std::u16string();
    }
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  std::u16string text = aux::utf2w_n(bytes.data(), bytes.size());
  size_t nul = text.find(u'\0');
  if (nul != std::u16string::npos) text.resize(nul);
  return text;
}

bool savePreferences(const std::u16string& text) {
  std::string path;
  if (!ensurePreferencesFileLocation(path, true)) return false;
  std::u16string_view upToNul(text);
  size_t nul = upToNul.find(u'\0');
  if (nul != std::u16string_view::npos) upToNul = upToNul.substr(0, nul);
  std::string utf8 = aux::w2utf(upToNul);

  std::string tmpl = path + ".XXXXXX";
  // mkostemp writes the chosen name over the X's, so it needs a writable, NUL-terminated buffer.
  // The name lies in the target's own folder because rename cannot cross file systems.
  std::vector<char> tmp(tmpl.begin(), tmpl.end());
  tmp.push_back('\0');
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC); // created 0600
  if (fd < 0) return false;
  bool ok = true;
  struct stat old;
  // The rename puts a new file in place of the old one, so the old mode must be copied first: 0640
  // stays 0640. With no old file the 0600 remains.
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
    ok = ::fchmod(fd, old.st_mode & 07777) == 0;
  // The size bound keeps the casts to unsigned and int exact. The fsync must come before the
  // rename, or a crash could leave the final name on incomplete content.
  ok = ok && utf8.size() < (1u << 31) &&
       Utils::writeBlock(fd, utf8.data(), static_cast<unsigned>(utf8.size())) ==
           static_cast<int>(utf8.size()) &&
       ::fsync(fd) == 0;
  // close stands first so that it runs even when an earlier step failed.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(tmp.data(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.data());
    return false;
  }
  // Make the rename itself durable.
  int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new content is already in place here, so a folder that can't be opened doesn't turn the
  // save into a failure.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

} // namespace os
