#include "support/GrowingFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace testsupport {

GrowingFile::GrowingFile(std::string path) : m_path(std::move(path)) {
  m_watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  watch();
}

void GrowingFile::watch() {
  if (m_watching || m_watch < 0) return;
  const size_t slash = m_path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : m_path.substr(0, slash + 1);
  // The folder, so that a file not yet made (or made anew) is seen too; a
  // folder the program has not made yet is watched once it is there.
  m_watching = inotify_add_watch(m_watch, folder.c_str(),
                                 IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO) >= 0;
}

GrowingFile::~GrowingFile() {
  if (m_watch >= 0) ::close(m_watch);
}

// Whether the file holds the text's `n` bytes at `at`.
static bool holdsAt(int fd, const std::string& text, size_t at, size_t n) {
  char bytes[64];
  return ::pread(fd, bytes, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n) &&
         text.compare(at, n, bytes, n) == 0;
}

void GrowingFile::readMore() {
  const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    // Gone (removed for the next run): no text until it is made again.
    if (fd >= 0) ::close(fd);
    if (!m_text.empty()) {
      m_text.clear();
      ++m_rewrites;
    }
    return;
  }
  // Written anew (another file, shorter, or other bytes where the text read
  // so far begins or ends): read from the start.
  bool same = st.st_ino == m_inode && static_cast<size_t>(st.st_size) >= m_text.size();
  if (same && !m_text.empty()) {
    const size_t n = std::min<size_t>(m_text.size(), 64);
    same = holdsAt(fd, m_text, 0, n) && holdsAt(fd, m_text, m_text.size() - n, n);
  }
  if (!same && !m_text.empty()) {
    m_text.clear();
    ++m_rewrites;
  }
  m_inode = st.st_ino;
  char buf[65536];
  ssize_t n;
  off_t at = static_cast<off_t>(m_text.size());
  while ((n = ::pread(fd, buf, sizeof buf, at)) > 0) {
    m_text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  ::close(fd);
}

const std::string& GrowingFile::text() {
  readMore();
  return m_text;
}

bool GrowingFile::waitUntil(const std::function<bool(const std::string&)>& holds,
                            std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Events first, then the read: a change after the read wakes the poll.
    if (m_watch >= 0) {
      char events[4096];
      while (::read(m_watch, events, sizeof events) > 0) {
      }
    }
    readMore();
    if (holds(m_text)) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end) return false;
    // Rounded up, so that the wait never ends before its limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now);
    const bool watched = m_watching;
    watch();
    // A change before the watch began is told to nobody: look again now.
    if (m_watching && !watched) continue;
    if (!m_watching) {
      // No folder to watch yet (or no inotify): look again as
      // testsupport::waitFor does.
      ::usleep(2000);
      continue;
    }
    struct pollfd p {
      m_watch, POLLIN, 0
    };
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
  }
}

size_t GrowingFile::waitFor(const std::string& needle, size_t from,
                            std::chrono::milliseconds timeout) {
  size_t at = std::string::npos;
  // Each look starts where a match could still begin; from `from` again
  // when the file was written anew.
  size_t look = from;
  uint64_t rewrites = m_rewrites;
  waitUntil(
      [&](const std::string& text) {
        if (m_rewrites != rewrites) look = from;
        rewrites = m_rewrites;
        at = text.find(needle, look);
        if (at == std::string::npos && text.size() >= needle.size())
          look = std::max(look, text.size() - needle.size() + 1);
        return at != std::string::npos;
      },
      timeout);
  return at;
}

} // namespace testsupport
