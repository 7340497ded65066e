#pragma once

// The application's log file handlers: one that cuts secrets and chat
// contents out of every line (LogFilters.h), and one that also moves the
// file to a dated name at the first line after each local midnight. The
// logger calls them one line at a time under its lock.

#include "Log/FileHandler.h"
#include "Utils/LogFilters.h"

#include <string>

class FilteredFileHandler : public Log::FileHandler {
public:
  typedef logfilters::Filter Filter;

  // Opens `path` (appending unless `truncate`) with the mask that admits
  // `level` and every lower level. Throws the logger's Exception when the
  // file cannot be opened.
  FilteredFileHandler(const char* path, unsigned level, bool truncate);

  void addFilter(const Filter& filter);
  void pushMessage(unsigned level, const char* file, int line, const std::string& text) override;

  // The smallest 2^k - 1 not below `level` (0 stays 0).
  static unsigned maskForLevel(unsigned level);

private:
  logfilters::Matcher m_filters;
};

class RotatableLogFilehandler : public FilteredFileHandler {
public:
  RotatableLogFilehandler(const char* path, unsigned level, bool truncate);

  // The next local midnight after `now` (seconds since the epoch), by the
  // time-zone rules of that day.
  static long calcNextRotateTime(long now);
  // Past the next rotation: moves the file to the dated name of the day it
  // was opened (never over an existing file) and starts a new one.
  void rotateIfNeeded();
  void pushMessage(unsigned level, const char* file, int line, const std::string& text) override;

  long openedAt() const { return m_openedAt; }
  long nextRotation() const { return m_nextRotation; }

private:
  long m_openedAt;
  long m_nextRotation;
};
