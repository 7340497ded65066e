#include "LocaleResources.h"

#include "ZipLib.h"

#include "Log/Log.h"

#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr off_t kSmallestPrompt = 10240;
}

bool LocaleResources::extractPackage(const std::string& package, const std::string& folder) {
  return ZipLib::unzipFile(package, folder);
}

bool LocaleResources::checkResourceFile(const std::string& path, bool checkSize) {
  VXLOGS(Log::EVT, "[locale_res] checking resource file: " << path << " " << int(checkSize));
  // Opened as for an update: a read-only file does not pass.
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    VXLOGS(Log::WRN, "[locale_res] Failed to open: " << path);
    return false;
  }
  off_t size = ::lseek(fd, 0, SEEK_END);
  ::close(fd);
  if (checkSize && size < kSmallestPrompt) {
    VXLOGS(Log::WRN, "[locale_res] File size " << size << " of " << path << " looks to be small.");
    return false;
  }
  return true;
}
