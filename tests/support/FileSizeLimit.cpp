/*
 * Sets the soft file size limit for the object's lifetime.
 */
#include "FileSizeLimit.h"

#include <csignal>

namespace testsupport {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  ::getrlimit(RLIMIT_FSIZE, &m_old);
  // Ignored before the limit changes, as the signal's default action ends the process.
  m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit l = m_old;
  l.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &l);
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &m_old);
  std::signal(SIGXFSZ, m_oldHandler);
}

} // namespace testsupport
