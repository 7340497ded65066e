#include "Utils/LogHandlers.h"

#include "Utils/LoggingSystem.h"

#include "Log/Levels.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// The dated name of `path`'s file, in `path`'s folder.
std::string datedPath(const std::string& path, long time) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return folder + datedLogName(name, time);
}

} // namespace

FilteredFileHandler::FilteredFileHandler(const char* path, unsigned level, bool truncate)
    : Log::FileHandler(path, true) {
  // Every line reaches the file at once: the lines before a crash matter.
  init(path, static_cast<int>(maskForLevel(level)), truncate);
}

unsigned FilteredFileHandler::maskForLevel(unsigned level) {
  unsigned mask = 0;
  while (mask < level && mask != 0xFFFFFFFFu)
    mask = (mask << 1) | 1u;
  return mask;
}

void FilteredFileHandler::addFilter(const Filter& filter) {
  m_filters.add(filter);
}

void FilteredFileHandler::pushMessage(unsigned level, const char* file, int line,
                                      const std::string& text) {
  std::string filtered;
  if (m_filters.apply(text, filtered))
    Log::FileHandler::pushMessage(level, file, line, filtered);
  else
    Log::FileHandler::pushMessage(level, file, line, text);
}

RotatableLogFilehandler::RotatableLogFilehandler(const char* path, unsigned level, bool truncate)
    : FilteredFileHandler(path, level, truncate), m_openedAt(LoggingSystem::now()),
      m_nextRotation(calcNextRotateTime(m_openedAt)) {}

long RotatableLogFilehandler::calcNextRotateTime(long now) {
  // The calendar's next day at 00:00, by the rules of that day: a fixed
  // offset taken now would be an hour off across a daylight-saving change.
  const time_t t = static_cast<time_t>(now);
  struct tm local;
  localtime_r(&t, &local);
  local.tm_mday += 1;
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;
  return static_cast<long>(mktime(&local));
}

void RotatableLogFilehandler::rotateIfNeeded() {
  const long now = LoggingSystem::now();
  if (now <= m_nextRotation) return;
  // The date of the day the file was opened.
  const std::string name = freeLogName(datedPath(m_path, m_openedAt));
  if (m_mask & Log::EVT)
    FilteredFileHandler::pushMessage(Log::EVT, __FILE__, __LINE__, "Rotate log to: " + name);
  m_file.close();
  std::string used;
  const bool renamed = renameKeepingExisting(m_path, name, &used);
  const int error = errno;
  try {
    open(false);
  } catch (const std::exception&) {
    // No file to write to: the lines are lost until the next rotation.
  }
  if (!renamed && (m_mask & Log::WRN))
    FilteredFileHandler::pushMessage(Log::WRN, __FILE__, __LINE__,
                                     std::string("Cannot rename log file: ") +
                                         std::strerror(error));
  m_openedAt = now;
  m_nextRotation = calcNextRotateTime(now);
}

void RotatableLogFilehandler::pushMessage(unsigned level, const char* file, int line,
                                          const std::string& text) {
  rotateIfNeeded();
  FilteredFileHandler::pushMessage(level, file, line, text);
}
