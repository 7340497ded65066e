#pragma once

// Writes lines to a file synchronously, in the logging thread. The
// application derives its filtering and rotating handlers from it.

#include "Log/Handler.h"

#include <fstream>

namespace Log {

class FileHandler : public Handler {
public:
  // The handler is named "FILE: " followed by nameSuffix (may be null).
  FileHandler(const char* nameSuffix, bool flushEveryLine);
  ~FileHandler() override;

  // Stores path and mask, then open(truncate).
  bool init(const char* path, int mask, bool truncate);
  // Opens the path for binary output, truncating or appending; throws
  // Exception "Can't open log file '%s'" when that fails.
  bool open(bool truncate);

  void pushMessage(unsigned level, const char* file, int line, const std::string& text) override;
  // Closes and opens the same path again for appending.
  void reopen() override;

  const std::string& path() const { return m_path; }

protected:
  std::string m_path;
  std::ofstream m_file;
  bool m_flush;
};

} // namespace Log
