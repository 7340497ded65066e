#pragma once

#include <sys/resource.h>

namespace testsupport {

// Files of this process may grow to `bytes` only while the object lives; a
// write past it fails (EFBIG) instead of raising SIGXFSZ. The limit is the
// whole process's: other threads writing files meanwhile see it too.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
  rlimit m_old;
  void (*m_oldHandler)(int);
};

} // namespace testsupport
