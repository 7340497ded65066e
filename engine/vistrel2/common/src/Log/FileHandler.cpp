/*
 * Writes each log line to its file at once, in the thread that logs. init() has to store the path
 * before open() uses it, and reopen() goes back to that stored path, appending so that existing
 * text is kept.
 */
#include "Log/FileHandler.h"

#include "Exception/Exception.h"
#include "Utils/functions.h"

namespace Log {

FileHandler::FileHandler(const char* nameSuffix, bool flushEveryLine)
    : Handler(std::string("FILE: ") + (nameSuffix ? nameSuffix : "")), m_flush(flushEveryLine) {}

FileHandler::~FileHandler() = default;

bool FileHandler::init(const char* path, int mask, bool truncate) {
  m_path = path ? path : "";
  // The conversion keeps the bit pattern, so a mask of -1 sets all the bits and lets every level
  // through.
  m_mask = static_cast<unsigned>(mask);
  return open(truncate);
}

bool FileHandler::open(bool truncate) {
  if (m_file.is_open()) m_file.close();
  m_file.clear();
  Utils::ofOpenUTF8(m_file, m_path.c_str(),
                    std::ios::binary | (truncate ? std::ios::trunc : std::ios::app));
  if (!m_file.is_open()) Exception::raisef("Can't open log file '%s'", m_path.c_str());
  return true;
}

void FileHandler::pushMessage(unsigned level, const char* file, int line, const std::string& text) {
  pushMessageToStream(&m_file, level, file, line, text);
  if (m_flush) m_file.flush();
}

void FileHandler::reopen() {
  m_file.close(); // a failed close sets the fail state
  m_file.clear();
  Utils::ofOpenUTF8(m_file, m_path.c_str(), std::ios::binary | std::ios::app);
}

} // namespace Log
