/*
 * Serves a file's bytes one at a time; construction only stores the name, and the file is first
 * touched in open.
 */
#include "XML/FileInputStream.h"

#include "Exception/Exception.h"

#include <cerrno>
#include <cstring>

namespace XML {

FileInputStream::FileInputStream(const char* fileName) : m_fileName(fileName ? fileName : "") {}
FileInputStream::FileInputStream(const std::string& fileName) : m_fileName(fileName) {}
FileInputStream::~FileInputStream() = default;

void FileInputStream::open() {
  // Keeps an earlier error from being reported as this one.
  errno = 0;
  m_in.open(m_fileName.c_str(), std::ios::in | std::ios::binary);
  if (!m_in.is_open()) {
    // Saved at once, before another call can change it.
    int err = errno;
    Exception::raisef("'%s' - %d:%s", m_fileName.c_str(), err, std::strerror(err));
  }
}

const char* FileInputStream::getStreamName() const {
  return m_fileName.c_str();
}

int FileInputStream::read(char* c) {
  if (!m_in.get(*c)) return 0;
  return 1;
}

} // namespace XML
