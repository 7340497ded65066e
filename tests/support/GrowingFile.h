#pragma once

// A file that a program of its own writes as it runs (its log, a file its
// helper leaves), read as it grows and waited for by its text. A wait wakes
// when the file's folder changes (inotify), not on a timer, and reads only
// the bytes added since its last look; a file removed has no text, and one
// written anew (another file, shorter, other bytes where the text read so
// far begins or ends) is read again from its start.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <sys/types.h>

namespace testsupport {

class GrowingFile {
public:
  explicit GrowingFile(std::string path);
  ~GrowingFile();
  GrowingFile(const GrowingFile&) = delete;
  GrowingFile& operator=(const GrowingFile&) = delete;

  const std::string& path() const { return m_path; }
  // The text so far (read now).
  const std::string& text();

  // Waits until the text holds `needle` at offset `from` or later; where it
  // starts, or std::string::npos when the time ran out first.
  size_t waitFor(const std::string& needle, size_t from = 0,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Waits until `holds` is true of the text (asked at the start and each
  // time the file changes); false when the time ran out first.
  bool waitUntil(const std::function<bool(const std::string&)>& holds,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
  void readMore();
  void watch();

  std::string m_path;
  std::string m_text;
  ino_t m_inode = 0;
  uint64_t m_rewrites = 0; // times the file was found written anew
  int m_watch = -1;        // inotify descriptor, -1 without
  bool m_watching = false; // on the file's folder
};

} // namespace testsupport
